// The duplicate search's reading without its window: grouping in the table's order against comparing in
// the fields' order, stopping, and the marks written.
#include "tests/list/tools_fixture.h"

#include <QSet>

#include <algorithm>

#include "list/Doppioni.h"
#include "platform/db/transaction.h"
#include "platform/runtime/vb.h"

namespace {

using Doppioni::Esito;

struct Lettura {
    Esito esito;
    Doppioni::Marche marche;
};

}  // namespace

class DoppioniTest : public ArchivioFixture
{
protected:
    void SetUp() override
    {
        ArchivioFixture::SetUp();
        d = db::openDatabase(archivio);
    }
    void TearDown() override
    {
        if (d.isOpen())
            d.close();
        ArchivioFixture::TearDown();
    }

    // Groups the cards in the table's order; `passo` as the window would hand it.
    Lettura raggruppa(const QStringList &campi, std::function<bool(int)> passo = {}, const bool *fermo = nullptr)
    {
        static const bool mai = false;
        Doppioni::Avanzamento a{fermo ? fermo : &mai, std::move(passo)};
        Lettura l;
        db::Statement s(d, Doppioni::scelta(campi));
        l.esito = Doppioni::raggruppa(s, int(campi.size()), 4, l.marche, a);
        return l;
    }
    // Compares the cards in the fields' order.
    Lettura confronta(const QStringList &campi)
    {
        Doppioni::Avanzamento a;
        Lettura l;
        db::Statement s(d, Doppioni::scelta(campi) + QStringLiteral(" order by ") + campi.join(QStringLiteral(", ")));
        l.esito = Doppioni::confronta(s, int(campi.size()), l.marche, a) ? Esito::Finita : Esito::Interrotta;
        return l;
    }
    // The cards found, sorted.
    static QList<qint64> trovate(const Doppioni::Marche &m)
    {
        QList<qint64> t(m.trovate.begin(), m.trovate.end());
        std::sort(t.begin(), t.end());
        return t;
    }
    // The cards a reading writes as marked: found and not marked before are added, others removed.
    void scrivi(Doppioni::Marche &m, bool finita)
    {
        db::WriteTransaction t(d);
        Doppioni::scriviMarche(d, m, finita);
        t.commit();
    }
    QList<qint64> segnate() const { return ids(QStringLiteral("select id from schedap where doppio = -1 order by id")); }

    db::Database d;
};

// The marks of comparing each card with the one before it in the order of the chosen fields, worked out
// here (neither Null, the same length, equal under LCase); grouping in the table's order finds the same
// cards over letter case, accents, blanks, empty texts, Null and years. Letters that only Unicode
// lowers (Greek, Polish, the Kelvin sign), which the order holds equal to their small letters while the
// comparison does not, and a year with a fraction, make the grouping hand over to the comparison.
TEST_F(DoppioniTest, GroupingFindsWhatTheComparisonInTheFieldsOrderFinds)
{
    const auto attese = [this](const QStringList &campi) {
        db::Statement s(d, QStringLiteral("select id, %1 from schedap order by %1").arg(campi.join(QStringLiteral(", "))));
        QList<qint64> ordine;
        QList<QList<QByteArray>> valori;  // a null QByteArray for Null
        while (s.next()) {
            ordine << s.value(0).toLongLong();
            QList<QByteArray> v;
            for (int k = 1; k <= campi.size(); ++k)
                v << (s.isNull(k) ? QByteArray() : s.utf8(k).toByteArray());
            valori << v;
        }
        QSet<qint64> segnate;
        for (qsizetype i = 1; i < ordine.size(); ++i) {
            bool uguali = true;
            for (qsizetype k = 0; k < campi.size() && uguali; ++k) {
                const QByteArray &a = valori[i - 1][k], &b = valori[i][k];
                uguali = !a.isNull() && !b.isNull() && a.size() == b.size()
                    && vb::LCase(QString::fromUtf8(a)) == vb::LCase(QString::fromUtf8(b));
            }
            if (uguali)
                segnate << ordine[i - 1] << ordine[i];
        }
        QList<qint64> out(segnate.begin(), segnate.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Old marks on every third card: those of cards found stay, the others go.
    const auto prova = [&](const QStringList &campi, Esito atteso) {
        SCOPED_TRACE(campi.join(QStringLiteral(", ")).toStdString());
        const QList<qint64> giuste = attese(campi);
        const Lettura c = confronta(campi);
        ASSERT_EQ(c.esito, Esito::Finita);
        EXPECT_EQ(trovate(c.marche), giuste);
        Lettura g = raggruppa(campi);
        ASSERT_EQ(g.esito, atteso);
        if (atteso != Esito::Finita)
            return;
        EXPECT_EQ(trovate(g.marche), giuste);
        EXPECT_EQ(g.marche.confronti, c.marche.confronti);
        d.execute(QStringLiteral("update schedap set doppio = -1 where id mod 3 = 0"));
        Lettura nuova = raggruppa(campi);
        scrivi(nuova.marche, true);
        EXPECT_EQ(segnate(), giuste);
    };

    const struct {
        const char *cognome, *nome;
        int anno;
        const char *tel;
    } schede[] = {
        {"Rossi", "Mario", 1950, "061"},    {"ROSSI", "MARIO", 1950, "061"}, {"rossi", "mario", 1951, "061"},
        {"Rossi ", "Mario", 1950, "061"},   {" Rossi", "Mario", 1950, "061"}, {"Ros si", "Mario", 1950, "061"},
        {"Nicolò", "Àldo", 1960, ""},       {"NICOLÒ", "àldo", 1960, ""},     {"Nicolo", "Aldo", 1960, ""},
        {"nicolo", "ALDO", 1960, nullptr},  {"Œuvre", "Ÿves", 1970, "1"},     {"œuvre", "ÿves", 1970, "1"},
        {"ß", "x", 1980, "2"},              {"SS", "x", 1980, "2"},           {"ss", "x", 1980, "2"},
        {"", "", 1990, ""},                 {"", "", 1990, ""},               {nullptr, "Mario", 1950, "061"},
        {nullptr, "Mario", 1950, "061"},    {"Verdi", nullptr, 1950, "061"},  {"Verdi", nullptr, 1950, "061"},
        {"Bianchi", "Anna", 0, "0"},        {"bianchi", "anna", 0, "0"},      {"Zeta", "Uno", 2000, "9"},
    };
    for (const auto &s : schede) {
        testutil::Campi c;
        c.append({QStringLiteral("cognome"), s.cognome ? QVariant(QString::fromUtf8(s.cognome)) : QVariant()});
        c.append({QStringLiteral("nome"), s.nome ? QVariant(QString::fromUtf8(s.nome)) : QVariant()});
        c.append({QStringLiteral("annon"), s.anno});
        c.append({QStringLiteral("tel"), s.tel ? QVariant(QString::fromUtf8(s.tel)) : QVariant()});
        testutil::aggiungiRiga(d, QStringLiteral("schedap"), c);
    }
    const QStringList cognome{QStringLiteral("cognome")};
    const QStringList tutti{QStringLiteral("nome"), QStringLiteral("cognome"), QStringLiteral("annon"), QStringLiteral("tel")};
    prova(cognome, Esito::Finita);
    prova({QStringLiteral("nome"), QStringLiteral("cognome")}, Esito::Finita);
    prova({QStringLiteral("cognome"), QStringLiteral("annon")}, Esito::Finita);
    prova(tutti, Esito::Finita);
    ASSERT_GE(segnate().size(), 2);

    // Letters beyond the code page: equal in the order, not in the comparison, whatever the cards' order.
    for (const char *t : {"ΑΛΦΑ", "αλφα", "ΑΛΦΑ", "Łukasz", "łukasz", "Łukasz", "\xE2\x84\xAA" "appa", "kappa",
                          "\xE2\x84\xAA" "appa", "Ωmega", "ωmega", "ωmega"})
        testutil::aggiungiRiga(d, QStringLiteral("schedap"),
                               {{QStringLiteral("cognome"), QString::fromUtf8(t)}, {QStringLiteral("nome"), QStringLiteral("Uno")},
                                {QStringLiteral("annon"), 1990}, {QStringLiteral("tel"), QStringLiteral("5")}});
    prova(cognome, Esito::DaOrdinare);
    prova(tutti, Esito::DaOrdinare);
    prova({QStringLiteral("annon")}, Esito::Finita);

    // A year with a fraction beside the whole years.
    const qint64 frazione = testutil::aggiungiRiga(d, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
    grezzo(QStringLiteral("update schedap set annon = 1950.5 where id = %1").arg(frazione));
    prova({QStringLiteral("cognome"), QStringLiteral("annon")}, Esito::DaOrdinare);
    prova({QStringLiteral("annon")}, Esito::DaOrdinare);
    prova(cognome, Esito::DaOrdinare);
}

// A stop seen before the next card keeps the card read last; a reading told to end at once (its window
// went) keeps only what it had put together. Cards that went meanwhile: nothing to read.
TEST_F(DoppioniTest, StoppingKeepsTheCardsFoundSoFar)
{
    const QStringList cognome{QStringLiteral("cognome")};
    EXPECT_EQ(raggruppa(cognome).esito, Esito::Interrotta);  // no card at all
    QList<qint64> rossi;
    for (int i = 0; i < 5; ++i)
        rossi << testutil::aggiungiRiga(d, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});

    bool fermo = false;
    Lettura l = raggruppa(cognome, [&](int confronti) {
        fermo = confronti == 1;
        return true;
    }, &fermo);
    EXPECT_EQ(l.esito, Esito::Interrotta);
    EXPECT_EQ(trovate(l.marche), (QList<qint64>{rossi[0], rossi[1]}));

    l = raggruppa(cognome, [](int confronti) { return confronti < 2; });
    EXPECT_EQ(l.esito, Esito::Interrotta);
    EXPECT_EQ(trovate(l.marche), (QList<qint64>{rossi[0], rossi[1]}));

    // A stopped reading removes every old mark and marks what it found.
    const qint64 zeta = testutil::aggiungiRiga(d, QStringLiteral("schedap"),
                                               {{QStringLiteral("cognome"), QStringLiteral("Zeta")}, {QStringLiteral("doppio"), true}});
    scrivi(l.marche, false);
    EXPECT_EQ(segnate(), (QList<qint64>{rossi[0], rossi[1]}));
    EXPECT_EQ(valore(zeta, QStringLiteral("doppio")).toBool(), false);
}

// Marks written by groups of ids and one by one: a few hundred cards found all get their mark, and a
// card marked otherwise than -1 loses it.
TEST_F(DoppioniTest, ManyCardsFoundAreAllMarked)
{
    {
        db::WriteTransaction t(d);
        for (int i = 0; i < 300; ++i)
            testutil::aggiungiRiga(d, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Rossi")}});
        t.commit();
    }
    const qint64 altra = testutil::aggiungiRiga(d, QStringLiteral("schedap"), {{QStringLiteral("cognome"), QStringLiteral("Solo")}});
    d.execute(QStringLiteral("update schedap set doppio = 1 where id = %1").arg(altra));
    Lettura l = raggruppa({QStringLiteral("cognome")});
    ASSERT_EQ(l.esito, Esito::Finita);
    EXPECT_EQ(l.marche.daSegnare.size(), 300u);
    EXPECT_EQ(l.marche.daTogliere, std::vector<qint64>{altra});
    scrivi(l.marche, true);
    EXPECT_EQ(segnate().size(), 300);
    EXPECT_EQ(valore(altra, QStringLiteral("doppio")).toInt(), 0);
}
