// The duplicate search window: marks, results, stop, close during the search, delete, print, criteria.
#include "tests/list/tools_fixture.h"

#include <QSet>
#include <QTest>

#include <algorithm>

#include "platform/forms/forms_util.h"
#include "platform/runtime/vb.h"

namespace {

enum Criterio { Nome = 0, Cognome = 1, Anno = 2, Indirizzo = 3, Telefono = 4 };

void spunta(CercaDoppi &f, std::initializer_list<int> criteri)
{
    for (int i : criteri)
        f.List1->item(i)->setCheckState(Qt::Checked);
}

void attiva(CercaDoppi &f) { QTest::mouseClick(f.Command1, Qt::LeftButton); }

CercaDoppi &finestra()
{
    CercaDoppi &f = CercaDoppi::instance();
    f.Show();
    return f;
}

}  // namespace

using CercaDoppiTest = ArchivioFixture;

// Case and Null as the search compares them, through the menu's road (a modal window).
TEST_F(CercaDoppiTest, MarksCardsThatAgreeWithoutRegardToCaseAndNeverOnNull)
{
    const int rossi1 = scheda({{"cognome", "Rossi"}, {"tel", "061"}});
    const int zeta = scheda({{"cognome", "Zeta"}, {"tel", "1"}, {"doppio", true}});  // an old mark
    const int rossi2 = scheda({{"cognome", "ROSSI"}, {"tel", "061"}});
    scheda({{"cognome", "Verdi"}});  // two Null telephones of one surname
    const int rossi3 = scheda({{"cognome", "rossi"}, {"tel", "061"}});
    scheda({{"cognome", "Verdi"}});
    const int blank = scheda({{"cognome", "Rossi "}, {"tel", "061"}});  // a trailing blank
    const int neri1 = scheda({{"cognome", "Neri"}, {"tel", ""}});  // two empty texts agree
    const int neri2 = scheda({{"cognome", "NERI"}, {"tel", ""}});

    bool visto = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto &f = static_cast<CercaDoppi &>(w);
        visto = true;
        ASSERT_EQ(f.List1->count(), 5);
        EXPECT_EQ(f.List1->item(Anno)->text(), QStringLiteral("Anno di Nascita"));
        spunta(f, {Telefono, Cognome});  // taken top to bottom whatever the order of ticking
        attiva(f);
        EXPECT_EQ(f.Data1->recordSource(), QStringLiteral("select * from SCHEDAP where doppio = -1 order By cognome, tel"));
        EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 5"));
        EXPECT_EQ(f.TDBGrid1->ApproxCount(), 5);
        EXPECT_TRUE(f.Command2->isEnabled());
        EXPECT_TRUE(f.Command1->isEnabled());
        EXPECT_TRUE(f.InterrompiBB->isHidden());
        EXPECT_EQ(f.vai->value(), 8);  // eight comparisons over nine cards
        QTest::mouseClick(f.Command3, Qt::LeftButton);
    });
    CercaDoppi::instance().Show(vb::vbModal);
    flush();
    EXPECT_TRUE(visto);
    EXPECT_FALSE(CercaDoppi::isLoaded());
    EXPECT_EQ(marcate(), (QList<int>{rossi1, rossi2, rossi3, neri1, neri2}));
    EXPECT_EQ(campo(zeta, "doppio").toBool(), false);
    EXPECT_EQ(campo(blank, "doppio").toBool(), false);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_TRUE(vb::ModalScript::log().contains(QStringLiteral("CercaDoppi")));
}

TEST_F(CercaDoppiTest, RunsOfEqualCardsAreMarkedWholeAndOneCardFindsNothing)
{
    const int solo = scheda({{"cognome", "Solo"}, {"nome", "Uno"}, {"doppio", true}});
    CercaDoppi &f = finestra();
    spunta(f, {Cognome});
    attiva(f);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 0"));
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    EXPECT_FALSE(f.Command2->isEnabled());
    EXPECT_EQ(campo(solo, "doppio").toBool(), false);

    // No criterion: nothing happens at all.
    esegui(QStringLiteral("update schedap set doppio = -1"));
    f.List1->item(Cognome)->setCheckState(Qt::Unchecked);
    f.Label3->setText(QStringLiteral("prima"));
    attiva(f);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("prima"));
    EXPECT_EQ(marcate(), QList<int>{solo});

    // Three equal years of birth in a row: all three, the total counts them all.
    QList<int> anni;
    for (int i = 0; i < 3; ++i)
        anni << scheda({{"cognome", QStringLiteral("X%1").arg(i)}, {"annon", 1950}});
    scheda({{"cognome", "Y"}, {"annon", 1951}});
    spunta(f, {Anno});
    attiva(f);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 3"));
    EXPECT_EQ(marcate(), anni);
}

// "Interrompi", and the window's close box, during the search: what was written so far stays, the
// window closes only once the search has stopped.
TEST_F(CercaDoppiTest, StoppingKeepsTheMarksSoFarAndClosingStopsFirst)
{
    for (int chiudi = 0; chiudi < 2; ++chiudi) {
        SCOPED_TRACE(chiudi ? "close box" : "Interrompi");
        esegui(QStringLiteral("delete * from schedap"));
        for (int i = 0; i < 10; ++i)
            scheda({{"cognome", "Rossi"}});
        const int zeta = scheda({{"cognome", "Zeta"}, {"doppio", true}});

        CercaDoppi &f = finestra();
        QPointer<CercaDoppi> io(&f);
        spunta(f, {Cognome});
        int passi = 0;
        auto conta = QObject::connect(f.vai, &QProgressBar::valueChanged, &f, [&passi] { ++passi; });
        attiva(f);  // a first search shows its results
        QObject::disconnect(conta);
        ASSERT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 10"));
        // The bar moves at the first card, at most every 50 ms after it, and at the end: not per card.
        EXPECT_LE(passi, 4);
        esegui(QStringLiteral("update schedap set doppio = -1 where id = %1").arg(zeta));

        QObject::connect(f.vai, &QProgressBar::valueChanged, &f, [&f, chiudi](int v) {
            if (v != 1)
                return;
            if (chiudi)
                f.close();
            else
                QTest::mouseClick(f.InterrompiBB, Qt::LeftButton);
        });
        attiva(f);
        flush();
        // The stop is seen at the first yield, after one comparison: the first two cards; the old mark
        // is gone.
        EXPECT_EQ(marcate().size(), 2);
        EXPECT_EQ(campo(zeta, "doppio").toBool(), false);
        EXPECT_TRUE(scrivibile());
        if (chiudi) {
            EXPECT_TRUE(io.isNull());
            EXPECT_FALSE(CercaDoppi::isLoaded());
        } else {
            ASSERT_FALSE(io.isNull());
            EXPECT_EQ(f.Label3->text(), QStringLiteral("Inizio Scansione DB..."));
            EXPECT_EQ(f.TDBGrid1->ApproxCount(), 10);  // the grid stays as it was
            EXPECT_FALSE(f.Command2->isEnabled());
            EXPECT_TRUE(f.Command1->isEnabled());
            EXPECT_TRUE(f.InterrompiBB->isHidden());
            CercaDoppi::unload();
            flush();
        }
    }
}

// A card that cannot be written: the search stops, the archive keeps the marks it had, and the error is
// shown with its description.
TEST_F(CercaDoppiTest, AFailingWriteLeavesTheOldMarksAndIsReported)
{
    const int zeta = scheda({{"cognome", "Zeta"}, {"doppio", true}});
    scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Rossi"}});
    blocca(scheda({{"cognome", "Rossi"}}));

    CercaDoppi &f = finestra();
    spunta(f, {Cognome});
    attiva(f);
    EXPECT_EQ(marcate(), QList<int>{zeta});
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(messaggi().at(0).contains(QStringLiteral("scheda bloccata")));
    EXPECT_TRUE(f.Command1->isEnabled());
    EXPECT_TRUE(f.InterrompiBB->isHidden());
    EXPECT_TRUE(scrivibile());

    // A missing archive is reported the same way.
    Globali::PercorsoDB = dir.filePath(QStringLiteral("manca.mdb"));
    attiva(f);
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 2);
}

// The results: deleting from them without a question, another choice of criteria, the print window.
TEST_F(CercaDoppiTest, ResultsDeleteAndCriteriaChange)
{
    scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Rossi"}});
    scheda({{"cognome", "Bianchi"}});
    scheda({{"cognome", "Bianchi"}});
    scheda({{"cognome", "Verdi"}});
    CercaDoppi &f = finestra();
    spunta(f, {Cognome});
    attiva(f);
    ASSERT_EQ(f.TDBGrid1->ApproxCount(), 4);

    // Print: the print window over the search's results.
    QString flag;
    bool sorgente = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto &stampa = static_cast<Xstampa &>(w);
        flag = stampa.bidprg->text();
        sorgente = stampa.sorgenteDoppi == f.Data1;
        stampa.Unload();
    });
    QTest::mouseClick(f.SSCommand6, Qt::LeftButton);
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("Xstampa")});
    EXPECT_NE(vb::Val(flag), 0);
    EXPECT_TRUE(sorgente);

    // The current card (the first Bianchi) goes at once, no question.
    const int primo = f.Data1->recordset().value(QStringLiteral("id")).toInt();
    QTest::mouseClick(f.Command2, Qt::LeftButton);
    EXPECT_TRUE(campo(primo, "id").isNull());
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")).size(), 4);
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 3);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 4"));  // not recounted
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(f.Command2, Qt::LeftButton);
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")).size(), 1);
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    QTest::mouseClick(f.Command2, Qt::LeftButton);  // nothing left: nothing happens
    EXPECT_EQ(ids(QStringLiteral("select id from schedap")).size(), 1);

    // Another criterion: the grid empties, the marks stay.
    scheda({{"cognome", "Verdi"}, {"doppio", true}});
    attiva(f);
    ASSERT_EQ(f.TDBGrid1->ApproxCount(), 2);
    f.List1->item(Nome)->setCheckState(Qt::Checked);
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    EXPECT_FALSE(f.Command2->isEnabled());
    EXPECT_EQ(marcate().size(), 2);
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 2"));
}

// Letters beyond ASCII: an accented capital agrees with its small letter, not with the letter without
// its accent; a year agrees by its digits.
TEST_F(CercaDoppiTest, AccentedLettersAgreeOnlyWithTheirOwnCase)
{
    const int a = scheda({{"cognome", QStringLiteral("Nicolò")}, {"annon", 1950}});
    const int b = scheda({{"cognome", QStringLiteral("NICOLÒ")}, {"annon", 1950}});
    scheda({{"cognome", QStringLiteral("Nicolo")}, {"annon", 1950}});
    const int c = scheda({{"cognome", QStringLiteral("ŒUVRE")}, {"annon", 1960}});
    const int d = scheda({{"cognome", QStringLiteral("œuvre")}, {"annon", 1960}});
    scheda({{"cognome", QStringLiteral("œuvre")}, {"annon", 1961}});
    CercaDoppi &f = finestra();
    spunta(f, {Cognome, Anno});
    attiva(f);
    EXPECT_EQ(marcate(), (QList<int>{a, b, c, d}));
    EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: 4"));
}

// The search marks what comparing each card with the one before it in the order of the chosen fields
// marks: letter case, accents, blanks, empty texts, Null and years; then letters that only Unicode
// lowers (Greek, Polish, the Kelvin sign), which the order holds equal to their small letters while the
// comparison does not, and a year with a fraction.
TEST_F(CercaDoppiTest, MarksWhatTheComparisonInTheFieldsOrderMarks)
{
    // The marks of the comparison: the cards read in the fields' order, each compared with the one
    // before it (neither Null, the same length, equal under LCase).
    const auto attese = [this](const QStringList &campi) {
        db::Database d = db::openDatabase(archivio);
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
        d.close();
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
        QList<int> out;
        for (qint64 id : segnate)
            out << int(id);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto prova = [&](std::initializer_list<int> criteri, const QStringList &campi) {
        CercaDoppi &f = finestra();
        for (int i = 0; i < f.List1->count(); ++i)
            f.List1->item(i)->setCheckState(Qt::Unchecked);
        spunta(f, criteri);
        esegui(QStringLiteral("update schedap set doppio = -1 where id mod 3 = 0"));  // old marks
        attiva(f);
        const QList<int> segnate = attese(campi);
        EXPECT_EQ(marcate(), segnate) << campi.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(f.Label3->text(), QStringLiteral("Totale Doppioni: %1").arg(segnate.size()));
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
        scheda(c);
    }
    const QStringList cognome{QStringLiteral("cognome")};
    const QStringList tutti{QStringLiteral("nome"), QStringLiteral("cognome"), QStringLiteral("annon"), QStringLiteral("tel")};
    prova({Cognome}, cognome);
    prova({Nome, Cognome}, {QStringLiteral("nome"), QStringLiteral("cognome")});
    prova({Cognome, Anno}, {QStringLiteral("cognome"), QStringLiteral("annon")});
    prova({Nome, Cognome, Anno, Telefono}, tutti);
    ASSERT_GE(marcate().size(), 2);

    // Letters beyond the code page: equal in the order, not in the comparison, whatever the cards' order.
    for (const char *t : {"ΑΛΦΑ", "αλφα", "ΑΛΦΑ", "Łukasz", "łukasz", "Łukasz", "\xE2\x84\xAA" "appa", "kappa",
                          "\xE2\x84\xAA" "appa", "Ωmega", "ωmega", "ωmega"})
        scheda({{"cognome", QString::fromUtf8(t)}, {"nome", "Uno"}, {"annon", 1990}, {"tel", "5"}});
    prova({Cognome}, cognome);
    prova({Nome, Cognome, Anno, Telefono}, tutti);

    // A year with a fraction beside the whole years.
    const int frazione = scheda({{"cognome", "Rossi"}, {"nome", "Mario"}, {"tel", "061"}});
    esegui(QStringLiteral("update schedap set annon = 1950.5 where id = %1").arg(frazione));
    prova({Cognome, Anno}, {QStringLiteral("cognome"), QStringLiteral("annon")});
    prova({Anno}, {QStringLiteral("annon")});
}
