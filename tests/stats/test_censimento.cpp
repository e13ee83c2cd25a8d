// The structure census from the list's button on a small archive counted by hand (counting date
// 15/01/2026): the category rows, the counts per level and category, the percentage texts, the view
// with its drill-down, "Fine" and the workbook, and the runs that end without a view.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QRegularExpression>

#include <QHeaderView>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "list/Lista.h"
#include "platform/db/db.h"
#include "platform/db/native.h"
#include "platform/forms/forms.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/swapfile.h"
#include "platform/xlsx/xlsx.h"
#include "shell/ChedataX.h"
#include "shell/Main.h"
#include "common/Globali.h"
#include "stats/Censimento.h"
#include "stats/GenSTAT_p.h"
#include "stats/Temporanei.h"
#include "stats/Vdati.h"
#include "tests/common/archive_fixture.h"

using namespace Globali;

namespace {

using testutil::Campi;

// One card: kind, level, sex, origin, occupation, sector, birth year (0 none), entry date (none when empty).
struct Scheda {
    const char *nome;
    int tipo, livello;
    const char *sesso;
    int provenienza, occupazione, settore, annon;
    const char *dataing;
};

// Counting date 15/01/2026.
const Scheda kSchede[] = {
    {"A", 1, 3, "H", 1, 1, 1, 2008, "2025-10-31"},  // 3 months back over the new year; 18 years
    {"B", 1, 3, "M", 2, 1, 2, 2009, "2025-09-01"},  // 4 months; 17 years
    {"C", 1, 4, "H", 1, 2, 1, 1960, "2025-01-20"},  // 12 month boundaries in under a year; 66 years
    {"D", 1, 5, "M", 1, 3, 3, 1959, "2026-01-15"},  // entered on the counting date; 67 years
    {"E", 1, 3, "H", 1, 1, 1, 1990, "2026-01-16"},  // entered the day after: counted nowhere
    {"F", 1, 1, "H", 1, 1, 1, 1990, "2020-01-01"},  // level 1: only in the structure total
    {"G", 2, 3, "H", 1, 1, 1, 2000, "2020-01-01"},  // adherent: nowhere
    {"H", 1, 7, "H", 6, 9, 3, 0, ""},               // no entry date, no birth year
    {"I", 1, 3, "H", 1, 2, 2, 1980, "2024-01-15"},  // 24 months; 46 years
};

class CensimentoTest : public testutil::WorkbookTest
{
protected:
    void TearDown() override
    {
        Vdati::unload();
        ChedataX::unload();
        flush();
        WorkbookTest::TearDown();
    }

    void aggiungiSchede()
    {
        db::Database d = db::openDatabase(archivio);
        for (const Scheda &s : kSchede) {
            Campi c = {{QStringLiteral("cognome"), QString::fromLatin1(s.nome)},
                       {QStringLiteral("tipo"), s.tipo},
                       {QStringLiteral("livello"), s.livello},
                       {QStringLiteral("sesso"), QString::fromLatin1(s.sesso)},
                       {QStringLiteral("provenienza"), s.provenienza},
                       {QStringLiteral("occupazione"), s.occupazione},
                       {QStringLiteral("settore"), s.settore}};
            if (s.annon)
                c << std::pair{QStringLiteral("annon"), QVariant(s.annon)};
            if (*s.dataing)
                c << std::pair{QStringLiteral("dataing"), QVariant(QDate::fromString(QString::fromLatin1(s.dataing), Qt::ISODate))};
            ids[QString::fromLatin1(s.nome)] = testutil::aggiungiRiga(d, QStringLiteral("schedap"), c);
        }
        d.close();
    }

    Lista &apri()
    {
        Lista &l = Lista::instance();
        l.Show();
        return l;
    }

    // Clicks the census button, confirming this counting date in the date dialog.
    static void censimento(Lista &l, const QString &data = QStringLiteral("15/01/2026"))
    {
        vb::ModalScript::push([data](QWidget &w) {
            auto &d = dynamic_cast<ChedataX &>(w);
            d.sidtEdit1->setText(data);
            QTest::mouseClick(d.Command1, Qt::LeftButton);
        });
        QTest::mouseClick(l.SSCommand7, Qt::LeftButton);
    }

    QString tempz() const { return file(QStringLiteral("tempz.mdb")); }

    // Runs the census in a process of its own that is killed half-way through writing its file (the
    // limit of a file's size, there at half the size of the whole census in tempz.mdb).
    void censimentoUccisoAMeta(Lista &l)
    {
        const qint64 intero = QFileInfo(tempz()).size();
        const QString vuoto = file(QStringLiteral("vuoto.mdb"));
        Temporanei::crea_tempz(vuoto);
        const qint64 limite = (QFileInfo(vuoto).size() + intero) / 2;
        ASSERT_LT(QFileInfo(vuoto).size(), limite);
        QFile::remove(vuoto);

        ChedataX::instance();
        const pid_t figlio = ::fork();
        ASSERT_GE(figlio, 0);
        if (figlio == 0) {
            nienteDipinto();
            struct rlimit r {};
            r.rlim_cur = r.rlim_max = 0;
            ::setrlimit(RLIMIT_CORE, &r);
            r.rlim_cur = r.rlim_max = rlim_t(limite);
            if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
                ::_exit(99);
            censimento(l);
            ::_exit(3);
        }
        int stato = 0;
        ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
        ASSERT_TRUE(WIFSIGNALED(stato)) << (WIFEXITED(stato) ? WEXITSTATUS(stato) : -1);
        EXPECT_EQ(WTERMSIG(stato), SIGXFSZ);
    }

    // In a process of this one's: nothing is painted there, as the painter's threads stayed in the parent.
    static void nienteDipinto()
    {
        for (QWidget *w : QApplication::allWidgets())
            w->setUpdatesEnabled(false);
    }

    // The rows of tempz.mdb in their order: testo, l3..l7, to, xl3..xto, tipo (filtro left out).
    QList<QStringList> census() const
    {
        QList<QStringList> out;
        db::Database d = db::openDatabase(tempz(), true);
        for (db::Recordset rs = d.openRecordset(QStringLiteral("select * from dati")); !rs.eof(); rs.moveNext()) {
            QStringList r;
            for (int i = 0; i < 14; ++i)
                r << (rs.value(i).isNull() ? QStringLiteral("<null>") : rs.value(i).toString());
            out << r;
        }
        d.close();
        return out;
    }

    static QStringList rigaDi(const QList<QStringList> &righe, const QString &testo)
    {
        for (const QStringList &r : righe)
            if (r.at(0) == testo)
                return r;
        ADD_FAILURE() << "no row " << testo.toStdString();
        return {};
    }

    // Double-clicks the view's row with this label, as the user does (the drill-down is posted).
    static void doppioClic(Vdati &v, const QString &testo)
    {
        db::Recordset rs = v.Data1->recordset();
        rs.moveFirst();
        rs.findFirst(QStringLiteral("testo = \"") + testo + QStringLiteral("\""));
        ASSERT_FALSE(rs.noMatch());
        const QRect cella = v.TDBGrid1->visualRect(v.TDBGrid1->model()->index(rs.absolutePosition(), 1));
        QTest::mouseDClick(v.TDBGrid1->viewport(), Qt::LeftButton, {}, cella.center());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QMap<QString, qint64> ids;
};

// ---- category rows ----------------------------------------------------------------------------------

TEST_F(CensimentoTest, CategoryRowsCarryTheCountingDateAndTheListsCodes)
{
    Lista &l = apri();
    DataConteggio = QDate(2026, 1, 15);
    l.carica_ZZ();
    ASSERT_EQ(NumCategorie, 44);
    const QList<std::pair<int, std::pair<QString, QString>>> attese = {
        {1, {QStringLiteral("Livello"), QString()}},
        {2, {QStringLiteral("*SESSO"), QString()}},
        {3, {QStringLiteral("Maschio"), QStringLiteral(" and  sesso = \"H\"")}},
        {6, {QStringLiteral("AFRICA"), QStringLiteral(" and  provenienza = 1")}},
        {21, {QStringLiteral("Professionista"), QStringLiteral(" and  occupazione = 9")}},
        {22, {QStringLiteral("*ANZIANITA'"), QString()}},
        {23, {QStringLiteral("-3 Mesi "), QStringLiteral(" and datediff(\"m\", dataing, datevalue(\"15/01/2026\")) <= 3")}},
        {28, {QStringLiteral("+2 Anno "), QStringLiteral(" and datediff(\"m\", dataing, datevalue(\"15/01/2026\")) >= 24"
                                                         " and datediff(\"m\", dataing, datevalue(\"15/01/2026\")) < 36 ")}},
        {32, {QStringLiteral("-18 Anni "), QStringLiteral(" and (( 2026 - annon) <18) ")}},
        {33, {QStringLiteral("18/24 Anni "), QStringLiteral(" and (( 2026 - annon) >=18)  and (( 2026 - annon) <=24) ")}},
        {40, {QStringLiteral("+66 Anni "), QStringLiteral(" and (( 2026 - annon) >66) ")}},
        {41, {QStringLiteral("*SETTORI"), QString()}},
        {44, {QStringLiteral("Strutturale"), QStringLiteral(" and SETTORE = 3")}},
    };
    for (const auto &[i, riga] : attese) {
        EXPECT_EQ(Categorie[i][1], riga.first) << i;
        EXPECT_EQ(Categorie[i][2], riga.second) << i;
    }
    int teste = 0;
    for (int i = 1; i <= NumCategorie; ++i)
        teste += Categorie[i][1].startsWith(u'*') ? 1 : 0;
    EXPECT_EQ(teste, 6);
}

TEST(CensimentoPercentuali, RoundedToTwoDecimalsWithLeadingBlank)
{
    const struct {
        double conta, totale;
        const char *atteso;
    } casi[] = {{1, 3, " 33.33%"}, {2, 3, " 66.67%"}, {1, 8, " 12.5%"}, {3, 3, " 100%"},
                {0, 0, " 0%"},      {5, 0, " 0%"},     {0, 7, " 0%"},    {1, 200000, " 0%"},
                {1, 16, " 6.25%"},  {5, 8, " 62.5%"}};
    for (const auto &c : casi)
        EXPECT_EQ(Censimento::percentuale(c.conta, c.totale), QString::fromLatin1(c.atteso)) << c.conta << "/" << c.totale;
}

// ---- the run ------------------------------------------------------------------------------------------

TEST_F(CensimentoTest, CountsPerLevelAndCategoryMatchTheHandCount)
{
    aggiungiSchede();
    Lista &l = apri();
    l.TAscheda->setChecked(true);
    censimento(l);
    EXPECT_FALSE(l.TAscheda->isChecked());
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("ChedataX")});
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(DataConteggio, QDate(2026, 1, 15));
    ASSERT_TRUE(Vdati::isLoaded());
    EXPECT_TRUE(Vdati::instance().isVisible());
    EXPECT_EQ(l.vAI->maximum(), 44);
    EXPECT_EQ(l.vAI->value(), 44);

    const QList<QStringList> righe = census();
    ASSERT_EQ(righe.size(), 44);
    // Structure total 8 (A B C D E F H I); counted by the counting date at levels 3-7: A B I, C, D.
    // label, l3 l4 l5 l6 l7, to, xl3 .. xto, tipo
    const QList<QStringList> attese = {
        {"Livello", "3", "1", "1", "0", "0", "5", " 100%", " 100%", " 100%", " 0%", " 0%", " 62.5%", "1"},
        {"Maschio", "2", "1", "0", "0", "0", "3", " 66.67%", " 100%", " 0%", " 0%", " 0%", " 37.5%", "1"},
        {"Femmina", "1", "0", "1", "0", "0", "2", " 33.33%", " 0%", " 100%", " 0%", " 0%", " 25%", "1"},
        {"AFRICA", "2", "1", "1", "0", "0", "4", " 66.67%", " 100%", " 100%", " 0%", " 0%", " 50%", "1"},
        {"ASIA", "1", "0", "0", "0", "0", "1", " 33.33%", " 0%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"ALTRO", "0", "0", "0", "0", "0", "0", " 0%", " 0%", " 0%", " 0%", " 0%", " 0%", "1"},
        {"-3 Mesi ", "1", "0", "1", "0", "0", "2", " 33.33%", " 0%", " 100%", " 0%", " 0%", " 25%", "1"},
        {"+3 Mesi ", "1", "0", "0", "0", "0", "1", " 33.33%", " 0%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"+1 Anno ", "0", "1", "0", "0", "0", "1", " 0%", " 100%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"+2 Anno ", "1", "0", "0", "0", "0", "1", " 33.33%", " 0%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"+4 Anno ", "0", "0", "0", "0", "0", "0", " 0%", " 0%", " 0%", " 0%", " 0%", " 0%", "1"},
        {"-18 Anni ", "1", "0", "0", "0", "0", "1", " 33.33%", " 0%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"18/24 Anni ", "1", "0", "0", "0", "0", "1", " 33.33%", " 0%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"46/52 Anni ", "1", "0", "0", "0", "0", "1", " 33.33%", " 0%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"60/66 Anni ", "0", "1", "0", "0", "0", "1", " 0%", " 100%", " 0%", " 0%", " 0%", " 12.5%", "1"},
        {"+66 Anni ", "0", "0", "1", "0", "0", "1", " 0%", " 0%", " 100%", " 0%", " 0%", " 12.5%", "1"},
        {"Strutturale", "0", "0", "1", "0", "0", "1", " 0%", " 0%", " 100%", " 0%", " 0%", " 12.5%", "1"},
    };
    for (const QStringList &a : attese)
        EXPECT_EQ(rigaDi(righe, a.at(0)), a);
    // Section heads: the label without its "*", tipo 2, nothing else.
    EXPECT_EQ(righe.at(1).at(0), QStringLiteral("SESSO"));
    EXPECT_EQ(righe.at(1).at(13), QStringLiteral("2"));
    EXPECT_EQ(righe.at(1).mid(1, 12), QStringList(12, QStringLiteral("<null>")));
    EXPECT_EQ(righe.at(21).at(0), QStringLiteral("ANZIANITA'"));
}

// The counts of one read of the cards are those of the query of every row and level, on cards whose
// values another program stored in other forms: Null, another letter case, accents, numbers as texts
// or with a fraction or beyond their field's range, dates as texts of another form, as numbers or as
// bytes, a sex as bytes, a level as a text or bytes, no entry date or one after the counting date; cards of one level
// sharing a value in one field and not in the others; with no filter and with the list's kinds of
// filter (a code, a council with its units, a custom condition).
TEST_F(CensimentoTest, OneReadCountsWhatTheQueryOfEveryRowAndLevelCounts)
{
    aggiungiSchede();
    {
        db::Database d = db::openDatabase(archivio);
        const char *righe[] = {
            "(1, 3, 'h', 1, 1, 1, 2008, '2025-10-31', 'ROMA')",
            "(1, 3, NULL, NULL, NULL, NULL, NULL, '2025-12-01', 'roma')",
            "(1, '4', 'M', '2', 1.0, 2, '1990', '2024-06-30', '1-ROMA')",
            "(1, 4.5, 'H', 1, 1, 1, 1990, '2024-06-30', 'ROMA')",
            "(1, 3.0, 'É', 1, 2, 3, 1970.5, '2025-01-15', 'MILANO')",
            "(1, 5, 'ĥ', 3, 9, 1, 1950, '2025-01-15 10:30:00', NULL)",
            "(1, 6, 'm', 1, 1, 1, 2030, '15/01/2025', 'ROMA')",
            "(1, 7, 'H', 'x', 1, 1, 1980, 'non una data', 'ROMA')",
            "(1, NULL, 'H', 1, 1, 1, 1980, '2020-01-01', 'ROMA')",
            "(NULL, 3, 'H', 1, 1, 1, 1980, '2020-01-01', 'ROMA')",
            "(1, 3, 'H ', 1, 4, 2, 2025, '2026-01-15', 'ROMA')",
            "(1, 3, X'48', 1, 4, 2, 1990.0, 46000, 'ROMA')",
            "(1, 4, 'H', 1, 4, 2, '1990', 46000.25, 'ROMA')",
            "(1, 'tre', 'H', 1, 4, 2, 1990, '2025-10-31', 'ROMA')",
            "(1, X'03', 'M', 1, 4, 2, 1990, '2025-10-31', 'ROMA')",
            "(1, 5, 'M', 1, 4, 2, 1990, NULL, 'ROMA')",
            "(1, 5, 'M', 1, 4, 2, 1990, '2026-02-01', 'ROMA')",
            "(1, 4, 'M', 1, 4, 2, 1990, '2025-10-31', 'ROMA')",
            "(1, 3, 'H', 1, 4, 2, 1e20, '2025-10-31', 'ROMA')",
            "(1, 3, 'H', 1, 4, 2, 2000, X'00ff', 'ROMA')",
        };
        for (const char *r : righe) {
            const QByteArray sql = QByteArray("INSERT INTO schedap (tipo, livello, sesso, provenienza, occupazione, settore, "
                                              "annon, dataing, consiglio) VALUES ") + r;
            char *errore = nullptr;
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), sql.constData(), nullptr, nullptr, &errore), SQLITE_OK)
                << errore;
        }
        d.close();
    }
    apri();
    DataConteggio = QDate(2026, 1, 15);
    Lista::instance().carica_ZZ();
    QStringList condizioni;
    for (int i = 1; i <= NumCategorie; ++i)
        if (!Categorie[i][1].startsWith(u'*'))
            condizioni << Categorie[i][2];
    ASSERT_EQ(condizioni.size(), 38);
    // Tests of other forms: through a call giving texts, through a call of its own, reading a field both
    // through a call and directly, through two calls, through a call of a number field.
    condizioni << QStringLiteral(" and mid(sesso, 1, 1) = \"H\"")
               << QStringLiteral(" and datediff(\"yyyy\", dataing, datevalue(\"15/01/2026\")) >= 1")
               << QStringLiteral(" and datediff(\"m\", dataing, datevalue(\"15/01/2026\")) > 3 and dataing > datevalue(\"01/01/2025\")")
               << QStringLiteral(" and len(consiglio) > 4 and instr(consiglio, \"O\") > 0")
               << QStringLiteral(" and abs(annon - 1990) <= 5");

    db::Database d = db::openDatabase(archivio, true);
    const QStringList filtri = {
        QString(),
        QStringLiteral(" and SESSO =\"H\""),
        QStringLiteral(" and (right(consiglio,5) = \"-ROMA\" or consiglio = \"ROMA\" )"),
        QStringLiteral(" and(annon > 1960 or sesso is null)"),
    };
    qint64 contati = 0;
    const auto confronta = [&](const QString &filtro) {
        qint64 strutture = -1;
        const std::vector<std::array<qint64, 5>> conti = Censimento::conteggi(d, filtro, condizioni, &strutture);
        ASSERT_EQ(conti.size(), size_t(condizioni.size()));
        EXPECT_EQ(strutture, genstat::contaRighe(d, QStringLiteral("select * from schedap where tipo = 1") + filtro))
            << qPrintable(filtro);
        for (qsizetype k = 0; k < condizioni.size(); ++k)
            for (int l = 0; l < 5; ++l) {
                const qint64 atteso = genstat::contaRighe(d, Censimento::query_livello(filtro, condizioni[k], l + 3));
                EXPECT_EQ(conti[size_t(k)][size_t(l)], atteso) << qPrintable(filtro + condizioni[k]) << " livello " << l + 3;
                contati += atteso;
            }
    };
    for (const QString &filtro : filtri)
        confronta(filtro);
    EXPECT_GT(contati, 40);
    d.close();

    // A card of a level no row counts, holding an entry date the month tests cannot read: the rows'
    // queries never test it, and neither does the census.
    d = db::openDatabase(archivio);
    ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d),
                           "INSERT INTO schedap (tipo, livello, sesso, annon, dataing) VALUES (1, 4.5, 'H', 1990, '2001-13-45')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    d.close();
    d = db::openDatabase(archivio, true);
    confronta(QString());
    d.close();
}

TEST_F(CensimentoTest, DrillDownShowsTheRowsCardsAtEveryLevelAndFineGivesTheFilterBack)
{
    aggiungiSchede();
    Lista &l = apri();
    l.Combo1[1].setCurrentIndex(1);  // Struttura
    const QString fonteLista = l.Data1->recordSource();
    const QString cond = CondFiltro;
    ASSERT_FALSE(cond.isEmpty());
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    Vdati &v = Vdati::instance();
    EXPECT_EQ(v.Detto->text(), DescrFiltro);
    EXPECT_TRUE(v.baseX->isVisibleTo(&v));

    doppioClic(v, QStringLiteral("Maschio"));
    EXPECT_EQ(l.Data1->recordSource(), QStringLiteral("select * from SCHEDAP where tipo = 1") + cond +
                                           QStringLiteral(" and  sesso = \"H\" and dataing <= datevalue(\"15/01/2026\")"));
    // Level 1 (F) shows too; E entered after the date and H without a date do not.
    EXPECT_EQ(idsLista(l), (QList<qint64>{ids["A"], ids["C"], ids["F"], ids["I"]}));
    EXPECT_EQ(CondFiltro, cond);

    doppioClic(v, QStringLiteral("SESSO"));  // a section head changes nothing
    EXPECT_EQ(idsLista(l), (QList<qint64>{ids["A"], ids["C"], ids["F"], ids["I"]}));

    doppioClic(v, QStringLiteral("-3 Mesi "));
    EXPECT_EQ(idsLista(l), (QList<qint64>{ids["A"], ids["D"]}));

    QTest::mouseClick(v.Command2, Qt::LeftButton);
    flush();
    EXPECT_EQ(Vdati::existing(), nullptr);
    EXPECT_EQ(l.Data1->recordSource(), fonteLista);
    EXPECT_EQ(idsLista(l).size(), 8);
}

TEST_F(CensimentoTest, EscAfterADrillDownIsFine)
{
    aggiungiSchede();
    Lista &l = apri();
    l.filtro(QString());
    const QString fonteLista = l.Data1->recordSource();
    const auto schede = idsLista(l);
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    Vdati &v = Vdati::instance();
    doppioClic(v, QStringLiteral("Maschio"));
    ASSERT_NE(l.Data1->recordSource(), fonteLista);
    v.TDBGrid1->setFocus();
    QTest::keyClick(v.TDBGrid1, Qt::Key_Escape);
    flush();
    EXPECT_EQ(Vdati::existing(), nullptr);
    EXPECT_EQ(l.Data1->recordSource(), fonteLista);
    EXPECT_EQ(idsLista(l), schede);
}

TEST_F(CensimentoTest, TheDrillDownSourceWithoutAFilterIsTheRowsOwnWhereClause)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    Vdati &v = Vdati::instance();
    EXPECT_FALSE(v.baseX->isVisibleTo(&v));
    doppioClic(v, QStringLiteral("+1 Anno "));
    EXPECT_EQ(l.Data1->recordSource(),
              QStringLiteral("select * from SCHEDAP where tipo = 1 and datediff(\"m\", dataing, datevalue(\"15/01/2026\")) >= 12"
                             " and datediff(\"m\", dataing, datevalue(\"15/01/2026\")) < 24 and dataing <= datevalue(\"15/01/2026\")"));
    EXPECT_EQ(idsLista(l), QList<qint64>{ids["C"]});
}

TEST_F(CensimentoTest, HeadRowsAreDrawnInTheirOwnStyle)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    Vdati &v = Vdati::instance();
    QAbstractItemModel *m = v.TDBGrid1->model();
    const QVariant testa = m->data(m->index(1, 0), Qt::BackgroundRole);
    const QVariant contata = m->data(m->index(2, 0), Qt::BackgroundRole);
    EXPECT_EQ(testa.value<QBrush>().color(), QColor(255, 255, 0));
    EXPECT_NE(contata.value<QBrush>().color(), QColor(255, 255, 0));
    EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("SESSO"));
    EXPECT_EQ(m->data(m->index(0, 12), Qt::DisplayRole).toString(), QStringLiteral(" 62.5%"));
}

TEST_F(CensimentoTest, LabelsAndHeadingWordsFitTheirColumns)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    Vdati &v = Vdati::instance();
    QAbstractItemModel *m = v.TDBGrid1->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, 0);
        QFont f = i.data(Qt::FontRole).isValid() ? i.data(Qt::FontRole).value<QFont>() : v.TDBGrid1->font();
        const QString testo = i.data().toString();
        EXPECT_LE(QFontMetrics(f).horizontalAdvance(testo), v.TDBGrid1->columnWidth(0)) << testo.toStdString();
    }
    const QFontMetrics testata(v.TDBGrid1->horizontalHeader()->font());
    for (int c = 1; c < m->columnCount(); ++c)
        for (const QString &parola : m->headerData(c, Qt::Horizontal).toString().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            EXPECT_LE(testata.horizontalAdvance(parola), v.TDBGrid1->columnWidth(c)) << parola.toStdString();
}

TEST_F(CensimentoTest, ResizingKeepsTheGridsMarginsEqual)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    Vdati &v = Vdati::instance();
    for (int larghezza : {900, 500, 10}) {
        v.resize(larghezza, v.height());
        EXPECT_EQ(v.TDBGrid1->width(), std::max(0, v.width() - 2 * v.TDBGrid1->x())) << larghezza;
    }
}

TEST_F(CensimentoTest, WorkbookHoldsTheCensusAsNumbersAndShares)
{
    aggiungiSchede();
    Lista &l = apri();
    l.Combo1[1].setCurrentIndex(1);
    censimento(l);
    Vdati &v = Vdati::instance();
    QTest::mouseClick(v.Command1, Qt::LeftButton);
    ASSERT_EQ(aperti.size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    xl::Workbook c = xl::Workbook::open(aperti.at(0));
    xl::Worksheet &f = c.activeSheet();
    EXPECT_EQ(f.value(1, 1).toString(), DescrFiltro);
    EXPECT_EQ(f.value(2, 2).toString(), QStringLiteral("Deleg."));
    EXPECT_EQ(f.value(3, 2).toString(), QStringLiteral("Gruppo"));
    EXPECT_FALSE(f.value(3, 5).isValid() && !f.value(3, 5).toString().isEmpty());
    EXPECT_EQ(f.value(2, 13).toString(), QStringLiteral("Totale"));
    EXPECT_EQ(f.style(2, 2).fillIndex.value_or(0), 6);
    // Row 4 "Livello": counts, then shares.
    EXPECT_EQ(f.value(4, 1).toString(), QStringLiteral("Livello"));
    EXPECT_DOUBLE_EQ(f.value(4, 2).toDouble(), 3);
    EXPECT_DOUBLE_EQ(f.value(4, 7).toDouble(), 5);
    EXPECT_DOUBLE_EQ(f.value(4, 8).toDouble(), 1);
    EXPECT_DOUBLE_EQ(f.value(4, 13).toDouble(), 0.625);
    EXPECT_EQ(f.style(4, 13).numberFormat.value_or(QString()), QStringLiteral("0%"));
    // Row 5, the head "SESSO": its label alone, in the band.
    EXPECT_EQ(f.value(5, 1).toString(), QStringLiteral("SESSO"));
    EXPECT_FALSE(f.value(5, 2).isValid());
    EXPECT_EQ(f.style(5, 1).fillIndex.value_or(0), 6);
    EXPECT_EQ(f.style(5, 13).fillIndex.value_or(0), 6);
    EXPECT_TRUE(f.style(5, 1).bold.value_or(false));
    // Row 6 "Maschio" 2 of 3 at level 3.
    EXPECT_DOUBLE_EQ(f.value(6, 8).toDouble(), 0.6667);
    EXPECT_EQ(f.lastRow(), 47);
    EXPECT_EQ(f.lastColumn(), 13);
}

TEST_F(CensimentoTest, AWorkbookThatCannotBeWrittenIsReported)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    testutil::writeFile(dir.filePath(QStringLiteral("bloccato")), "x");
    xl::setReportsFolder(dir.filePath(QStringLiteral("bloccato/rapporti")));
    QTest::mouseClick(Vdati::instance().Command1, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log().at(0).prompt.startsWith(QStringLiteral("Impossibile scrivere il foglio di lavoro:\n")));
    EXPECT_TRUE(aperti.isEmpty());
}

TEST_F(CensimentoTest, AProgramFolderThatCannotBeWrittenIsNamedWithTheReason)
{
    aggiungiSchede();
    Lista &l = apri();
    // The program installed by another user: its folder cannot be written, the old census stays.
    testutil::writeFile(tempz(), "vecchio");
    const testutil::ScritturaDaUtente utente;
    const QFile::Permissions prima = QFile::permissions(dir.path());
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    vb::MsgBoxScript::reset();
    censimento(l);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log().at(0).prompt.startsWith(
        QStringLiteral("Impossibile creare il file di lavoro 'tempz.mdb': non si può scrivere nella cartella '")
        + QDir::toNativeSeparators(QFileInfo(dir.path()).absoluteFilePath()) + QStringLiteral("' (permesso negato).")))
        << vb::MsgBoxScript::log().at(0).prompt.toStdString();
    EXPECT_EQ(testutil::readFile(tempz()), QByteArray("vecchio"));
    EXPECT_EQ(Vdati::existing(), nullptr);
    ASSERT_TRUE(QFile::setPermissions(dir.path(), prima));
}

// ---- runs without a view ----------------------------------------------------------------------------

TEST_F(CensimentoTest, OnlyAdherentsGiveTheMessageAfterTheDateAndLeaveNoCensusFile)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("X")}, {QStringLiteral("tipo"), 2}});
    testutil::writeFile(tempz(), "vecchio");
    Lista &l = apri();
    censimento(l);
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("ChedataX")});
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Non Ci sono Dati!?"));
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("ATTENZIONE"));
    EXPECT_FALSE(vb::FileExists(tempz()));
    EXPECT_EQ(Vdati::existing(), nullptr);
}

TEST_F(CensimentoTest, CardsAllEnteredAfterTheDateCountNothing)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l, QStringLiteral("01/01/2000"));
    ASSERT_TRUE(Vdati::isLoaded());
    for (const QStringList &r : census()) {
        if (r.at(13) == QStringLiteral("1"))
            EXPECT_EQ(r.mid(1, 12), (QStringList{"0", "0", "0", "0", "0", "0", " 0%", " 0%", " 0%", " 0%", " 0%", " 0%"}))
                << r.at(0).toStdString();
    }
}

TEST_F(CensimentoTest, AnErrorWhileCountingIsReportedAndShowsNoHalfCensus)
{
    aggiungiSchede();
    Lista &l = apri();
    l.Combo1[4].setItemText(3, QString(21, u'S'));  // an occupation label longer than the field
    censimento(l);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_FALSE(vb::MsgBoxScript::log().at(0).prompt.isEmpty());
    EXPECT_EQ(Vdati::existing(), nullptr);
    EXPECT_FALSE(vb::FileExists(tempz()));

    // A query the database refuses ends the same way.
    l.Combo1[4].setItemText(3, QStringLiteral("Studente"));
    vb::MsgBoxScript::reset();
    CondFiltro = QStringLiteral(" and nessuncampo = 1");
    censimento(l);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(Vdati::existing(), nullptr);
    EXPECT_FALSE(vb::FileExists(tempz()));
}

TEST_F(CensimentoTest, ASecondRunWithTheViewOpenBringsItForwardUnchanged)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    Vdati *prima = &Vdati::instance();
    const QList<QStringList> righe = census();
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("Z")}, {QStringLiteral("tipo"), 1},
              {QStringLiteral("livello"), 3}, {QStringLiteral("dataing"), QDate(2020, 1, 1)}});
    censimento(l);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(&Vdati::instance(), prima);
    EXPECT_TRUE(prima->isVisible());
    EXPECT_EQ(census(), righe);

    // Once closed, the next run counts again.
    QTest::mouseClick(prima->Command2, Qt::LeftButton);
    flush();
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    EXPECT_EQ(rigaDi(census(), QStringLiteral("Livello")).at(1), QStringLiteral("4"));
}

// The census is built beside tempz.mdb and swapped in whole: killed while its file is written (here by
// the limit of a file's size, in the middle of its rows), it leaves no census cut short to be shown, and
// the next start removes its work file and lock.
TEST_F(CensimentoTest, ACensusKilledWhileItsFileIsWrittenLeavesNoCutCensus)
{
    aggiungiSchede();
    Lista &l = apri();
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    const QList<QStringList> righe = census();
    QTest::mouseClick(Vdati::instance().Command2, Qt::LeftButton);
    flush();
    ASSERT_NO_FATAL_FAILURE(censimentoUccisoAMeta(l));
    EXPECT_FALSE(QFile::exists(tempz()));
    const QString lavoro = vb::SwapFile::workPathFor(tempz());
    EXPECT_TRUE(QFile::exists(lavoro));
    EXPECT_TRUE(QFile::exists(lavoro + QStringLiteral("-lock")));

    vb::SwapFile::removeRememberedLeftovers();  // the next start
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*tempz*")}, QDir::Files | QDir::Hidden), QStringList());
    censimento(l);
    ASSERT_TRUE(Vdati::isLoaded());
    EXPECT_EQ(census(), righe);
}

// With a settings store that cannot be written the census goes on unnoted. Killed while its file is
// written, it leaves its work file and lock, which the next start removes all the same, by tempz.mdb's
// fixed name in the program folder; the census of another copy of the program, still making its file
// (held at its swap) while this copy starts, keeps them and swaps its file in.
TEST_F(CensimentoTest, WithoutANoteTheNextStartRemovesAKilledCensussWorkButNotALiveOnes)
{
    aggiungiSchede();
    censimento(apri());
    ASSERT_TRUE(Vdati::isLoaded());
    const QList<QStringList> righe = census();
    Vdati::unload();
    flush();
    const QString lavoro = vb::SwapFile::workPathFor(tempz());
    const auto nomi = [this] { return QDir(dir.path()).entryList({QStringLiteral("*tempz*")}, QDir::Files | QDir::Hidden); };
    // A store whose folder is a file cannot be written, by the administrator either.
    const QString nonCartella = profilo.filePath(QStringLiteral("cartella"));
    testutil::writeFile(nonCartella, "un file, non una cartella");
    vb::setSettingsFile(nonCartella + QStringLiteral("/settings.ini"));
    const auto prossimoAvvio = [] {
        EXPECT_TRUE(Main::unload());
        flush();
        Main::instance().Show();
    };

    {
        SCOPED_TRACE("a census killed");
        ASSERT_NO_FATAL_FAILURE(censimentoUccisoAMeta(apri()));
        EXPECT_EQ(nomi(), (QStringList{".tempz.mdb.nuovo", ".tempz.mdb.nuovo-lock"}));
        prossimoAvvio();
        EXPECT_EQ(nomi(), QStringList());
    }
    {
        SCOPED_TRACE("a census still making its file");
        Lista &l = apri();
        int tenuto[2];
        int via[2];
        ASSERT_EQ(::pipe(tenuto), 0);
        ASSERT_EQ(::pipe(via), 0);
        ChedataX::instance();
        const pid_t figlio = ::fork();
        ASSERT_GE(figlio, 0);
        if (figlio == 0) {
            nienteDipinto();
            ::close(tenuto[0]);
            ::close(via[1]);
            // Held with its file made, before the swap; it ends once its file took the name.
            vb::SwapFile::setStepHookForTests([&](int passo) {
                char c = 'T';
                if (passo == 1 && (::write(tenuto[1], &c, 1) != 1 || ::read(via[0], &c, 1) < 0))
                    ::_exit(4);
                if (passo == 4)
                    ::_exit(0);
            });
            censimento(l);
            ::_exit(3);
        }
        ::close(tenuto[1]);
        ::close(via[0]);
        char c = 0;
        EXPECT_EQ(::read(tenuto[0], &c, 1), 1);
        ::close(tenuto[0]);
        const QByteArray fatto = testutil::readFile(lavoro);
        EXPECT_EQ(nomi(), (QStringList{".tempz.mdb.nuovo", ".tempz.mdb.nuovo-lock"}));
        prossimoAvvio();
        EXPECT_EQ(nomi(), (QStringList{".tempz.mdb.nuovo", ".tempz.mdb.nuovo-lock"}));
        EXPECT_EQ(testutil::readFile(lavoro), fatto);
        ::close(via[1]);
        int stato = 0;
        ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
        ASSERT_TRUE(WIFEXITED(stato));
        EXPECT_EQ(WEXITSTATUS(stato), 0);
        EXPECT_EQ(nomi(), QStringList{"tempz.mdb"});
        EXPECT_EQ(census(), righe);
    }
}

}  // namespace
