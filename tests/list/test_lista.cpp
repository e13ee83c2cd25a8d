// The list window on small archives copied from the model: the record source of its filter, the council
// term, the box types, sorting, the operator cycle, clearing, the card-kind rule, the card hand-off,
// deletions, the toolbar, config.cfg, the record count and the column fit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSet>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <sqlite3.h>

#include "cards/Scheda.h"
#include "platform/db/native.h"
#include "list/Lista.h"
#include "list/ModificaCAMPI.h"
#include "platform/runtime/dates.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"
#include "shell/Main.h"
#include "stats/Vdati.h"
#include "tests/common/archive_fixture.h"

using namespace Globali;

namespace {

using testutil::Campi;

// Fixture over an open archive whose helpers add cards, open the list, read ids straight from the
// archive and drive the grid's selection and the council combo; each test adds its cards before
// calling apri.
class ListaTest : public testutil::OpenArchiveTest
{
protected:
    // n cards: cognome C1..Cn, tipo 1.
    QList<qint64> aggiungiSchede(int n)
    {
        // Ids come back in insertion order, so ids[k] is the card with cognome C(k+1) and nome
        // N(k+1).
        QList<qint64> ids;
        for (int i = 1; i <= n; ++i)
            ids << aggiungi({{QStringLiteral("cognome"), QStringLiteral("C%1").arg(i)},
                             {QStringLiteral("nome"), QStringLiteral("N%1").arg(i)},
                             {QStringLiteral("tipo"), 1}});
        return ids;
    }

    Lista &apri()
    {
        // Show() is called on each call; the same instance is returned, so a test can call apri()
        // again after Lista::unload().
        Lista &l = Lista::instance();
        l.Show();
        return l;
    }

    QList<qint64> idsArchivio(const QString &condizione = QStringLiteral("id <> 0")) const
    {
        // Reads schedap directly, ignoring the list's filter; condizione is spliced into the SQL
        // unchanged, and the rows come ordered by id, so comparisons with a QList are
        // order-sensitive.
        return ids(QStringLiteral("select id from schedap where ") + condizione + QStringLiteral(" order by id"));
    }

    // Selects the rows of these ids in the grid.
    static void seleziona(Lista &l, const QList<qint64> &ids)
    {
        // A clone is walked so the grid's current record does not move; ids not shown in the list
        // are skipped without error, and each match adds its bookmark to the grid's selection.
        db::Recordset c = l.Data1->recordset().clone();
        while (!c.eof()) {
            if (ids.contains(c.value(QStringLiteral("id")).toLongLong()))
                l.TDBGrid1->SelBookmarks().Add(c.bookmark());
            c.moveNext();
        }
    }

    static void scegliConsiglio(Lista &l, const QString &codice)
    {
        const int k = l.TEXT17->findText(codice);
        // Index 0 is the "(Tutti)" entry, so a real council code must be found past it; the ASSERT
        // only leaves this helper, not the calling test.
        ASSERT_GT(k, 0) << codice.toStdString();
        l.TEXT17->setCurrentIndex(k);
    }
};

// ---- record source ---------------------------------------------------------------------------------

TEST_F(ListaTest, NothingSetGivesTheBareRecordSource)
{
    aggiungiSchede(2);
    Lista &l = apri();
    // With no box, combo, date or custom filter set, filtro() leaves only the fixed "id <> 0" term
    // and empties the three filter globals.
    l.filtro();
    EXPECT_EQ(l.Data1->recordSource(), QStringLiteral("select * from SCHEDAP where (id <> 0)"));
    EXPECT_TRUE(CondFiltro.isEmpty());
    EXPECT_TRUE(DescrFiltro.isEmpty());
    EXPECT_TRUE(FiltroCons.isEmpty());
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Disattivo"));
    // The red caption "Filtro Disattivo" on Command3 is how the list shows that no filter is
    // active.
    EXPECT_EQ(l.Command3->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_EQ(idsLista(l).size(), 2);
}

TEST_F(ListaTest, BeginsWithBoxSexAndDescendingSortGiveTheFirstWorkedRecordSource)
{
    const qint64 rossi = aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}, {QStringLiteral("sesso"), QStringLiteral("H")}});
    const qint64 rosa = aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSA")}, {QStringLiteral("sesso"), QStringLiteral("H")}});
    // ROSSINI fails the sex term and BROSIO fails the begins-with term, leaving only ROSSI and
    // ROSA.
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSINI")}, {QStringLiteral("sesso"), QStringLiteral("M")}});
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("BROSIO")}, {QStringLiteral("sesso"), QStringLiteral("H")}});
    Lista &l = apri();
    ASSERT_EQ(l.TDBGrid1->Columns(1).DataField(), QStringLiteral("Cognome"));

    // Text1[k] is the box over column k, here Cognome; a plain box gives a begins-with LIKE with
    // the * wildcard.
    l.Text1[1].setText(QStringLiteral("ROS"));
    l.Combo1[0].setCurrentIndex(1);
    // The first click sorts Cognome ascending and the second descending, so ROSSI comes before
    // ROSA.
    l.TDBGrid1_HeadClick(1);
    l.TDBGrid1_HeadClick(1);

    EXPECT_EQ(l.Data1->recordSource(),
              QStringLiteral("select * from SCHEDAP where (id <> 0 and Cognome LIKE \"ROS*\" and SESSO =\"H\") "
                             "Order By Cognome desc"));
    EXPECT_EQ(CondFiltro, QStringLiteral(" and Cognome LIKE \"ROS*\" and SESSO =\"H\""));
    EXPECT_EQ(DescrFiltro, QStringLiteral(" Cognome: ROS - Sesso: Masch."));
    EXPECT_TRUE(FiltroCons.isEmpty());
    EXPECT_EQ(idsLista(l), (QList<qint64>{rossi, rosa}));
}

TEST_F(ListaTest, NegatedContainsBoxEntryDateCouncilLevelAndCardTailGiveTheSecondWorkedRecordSource)
{
    // The cognome joins city and council only to keep the seven cards apart; the card type is
    // always 1.
    const auto scheda = [&](const QString &citta, const QString &consiglio, int livello, const QDate &ingresso) {
        return aggiungi({{QStringLiteral("cognome"), citta + consiglio},
                         {QStringLiteral("tipo"), 1},
                         {QStringLiteral("citta"), citta},
                         {QStringLiteral("consiglio"), consiglio},
                         {QStringLiteral("livello"), livello},
                         {QStringLiteral("dataing"), ingresso}});
    };
    const QDate dopo(1995, 3, 1), prima(1980, 1, 1);
    const qint64 buona = scheda(QStringLiteral("TORINO"), QStringLiteral("ROMA"), 4, dopo);
    const qint64 unita = scheda(QStringLiteral("NAPOLI"), QStringLiteral("3-ROMA"), 4, dopo);
    // Each commented card fails exactly one term of the filter below and must be missing from the
    // result.
    scheda(QStringLiteral("NUOVA MILANO"), QStringLiteral("ROMA"), 4, dopo);   // the negated box
    scheda(QStringLiteral("TORINO"), QStringLiteral("ROMA"), 4, prima);        // the entry date
    scheda(QStringLiteral("TORINO"), QStringLiteral("B-ROMA"), 4, dopo);       // the council
    scheda(QStringLiteral("TORINO"), QStringLiteral("ROMA"), 3, dopo);         // the level
    const qint64 salvata = scheda(QStringLiteral("MILANO"), QStringLiteral("PARIGI"), 1, prima);
    Lista &l = apri();
    ASSERT_EQ(l.TDBGrid1->Columns(8).DataField(), QStringLiteral("Citta"));

    // With SSCheck1 down the box matches anywhere in the field (*MILANO*), which is why NUOVA
    // MILANO is left out as well.
    l.SSCheck1->setChecked(true);
    // Text1[100 + k] is the negated box over column k, here Citta in column 8, and gives a NOT
    // LIKE term.
    l.Text1[108].setText(QStringLiteral("MILANO"));
    l.Bdata->setText(QStringLiteral("01/01/1990"));
    // One click moves the operator from its initial ">" to ">=", so the 1980 card fails the date
    // term.
    QTest::mouseClick(l.SegnoX, Qt::LeftButton);
    ASSERT_EQ(l.SegnoX->text(), QStringLiteral(">="));
    scegliConsiglio(l, QStringLiteral("ROMA"));
    // Level index 4 gives LIVELLO = 4 and also adds TIPO = 1, described as D.Equipe; the level-3
    // card fails it.
    l.Combo1[2].setCurrentIndex(4);
    // The argument is appended after the closing parenthesis, so the card with that id is kept
    // even though it fails every term.
    l.filtro(QStringLiteral(" or id =") + vb::Str(salvata));

    const QString sorgente = QStringLiteral(
                                 "select * from SCHEDAP where (id <> 0 and NOT Citta LIKE \"*MILANO*\"and dataing >= "
                                 "datevalue(\"01/01/1990\") and tipo = 1 and (consiglio = \"ROMA\" or (InStr(UCase(consiglio), "
                                 "\"ROMA\") <> 0 and right(consiglio,5)= \"-ROMA\" and ASC(LEFT(RIGHT(LEFT(consiglio,abs(LEN("
                                 "consiglio) - 4)),2),1)) <= 57)) and LIVELLO = 4 AND TIPO = 1) or id =") +
                             vb::Str(salvata);
    EXPECT_EQ(l.Data1->recordSource(), sorgente);
    EXPECT_EQ(DescrFiltro, QStringLiteral(" Citta: MILANO - Cons.:ROMA - Livello: D.Equipe"));
    // No message box: the query was accepted as built.
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    const QList<qint64> righe = idsLista(l);
    EXPECT_EQ(QSet<qint64>(righe.begin(), righe.end()), (QSet<qint64>{buona, unita, salvata}));
}

// The three forms of the council term and the rows each takes.
TEST_F(ListaTest, CouncilTermInItsThreeForms)
{
    // The codes cover the exact name, a digit or letter before the dash, nested prefixes, and
    // look-alikes that do not end in "-ROMA".
    const QStringList codici = {QStringLiteral("ROMA"),     QStringLiteral("1-ROMA"),  QStringLiteral("A-ROMA"),
                                QStringLiteral("12-ROMA"),  QStringLiteral("2-12-ROMA"), QStringLiteral("XROMA"),
                                QStringLiteral("ROMA-X"),   QStringLiteral("AB-ROMA"),  QStringLiteral("0-ROMA"),
                                QStringLiteral("3-0-ROMA"), QStringLiteral("X-0-ROMA")};
    for (const QString &c : codici)
        aggiungi({{QStringLiteral("cognome"), c}, {QStringLiteral("consiglio"), c}});
    Lista &l = apri();

    struct Caso {
        QString codice;
        bool tutto;
        // presi lists the council values of the rows the filter must return, compared as a set.
        QString termine;  // empty: not checked
        QStringList presi;
    };
    // Whole council: any code ending in "-ROMA" or equal to ROMA, so A-ROMA and AB-ROMA are in
    // while XROMA and ROMA-X are out.
    const QList<Caso> casi = {
        {QStringLiteral("ROMA"), true,
         QStringLiteral(" and (right(consiglio,5) = \"-ROMA\" or consiglio = \"ROMA\" )"),
         {QStringLiteral("ROMA"), QStringLiteral("1-ROMA"), QStringLiteral("A-ROMA"), QStringLiteral("12-ROMA"),
          QStringLiteral("2-12-ROMA"), QStringLiteral("AB-ROMA"), QStringLiteral("0-ROMA"), QStringLiteral("3-0-ROMA"),
          QStringLiteral("X-0-ROMA")}},
        {QStringLiteral("12-ROMA"), false, QStringLiteral(" and consiglio = \"12-ROMA\""), {QStringLiteral("12-ROMA")}},
        {QStringLiteral("ROMA"), false,
         QStringLiteral(" and (consiglio = \"ROMA\" or (InStr(UCase(consiglio), \"ROMA\") <> 0 and right(consiglio,5)= "
                        "\"-ROMA\" and ASC(LEFT(RIGHT(LEFT(consiglio,abs(LEN(consiglio) - 4)),2),1)) <= 57))"),
         {QStringLiteral("ROMA"), QStringLiteral("1-ROMA"), QStringLiteral("12-ROMA"), QStringLiteral("2-12-ROMA"),
          QStringLiteral("0-ROMA"), QStringLiteral("3-0-ROMA"), QStringLiteral("X-0-ROMA")}},
        // A code beginning with 0 takes the letter form.
        {QStringLiteral("0-ROMA"), false, QString(), {QStringLiteral("0-ROMA"), QStringLiteral("3-0-ROMA")}},
    };
    for (const Caso &caso : casi) {
        SCOPED_TRACE(caso.codice.toStdString() + (caso.tutto ? " tutto" : ""));
        // The switch and the combo are set before filtro(), which rebuilds the council term from
        // both.
        l.SSCheck2->setChecked(caso.tutto);
        scegliConsiglio(l, caso.codice);
        l.filtro();
        if (!caso.termine.isEmpty())
            EXPECT_EQ(FiltroCons, caso.termine);
        // The council is the only term set, so the whole condition is the council term.
        EXPECT_EQ(CondFiltro, FiltroCons);
        EXPECT_EQ(DescrFiltro, QStringLiteral(" Cons.:") + caso.codice);
        QStringList presi;
        // A clone reads the filtered rows without moving the grid's current record.
        db::Recordset c = l.Data1->recordset().clone();
        for (; !c.eof(); c.moveNext())
            presi << c.value(QStringLiteral("consiglio")).toString();
        EXPECT_EQ(QSet<QString>(presi.begin(), presi.end()), QSet<QString>(caso.presi.begin(), caso.presi.end()));
    }
    // "Tutto il Consiglio" with "(Tutti)": no council term.
    l.SSCheck2->setChecked(true);
    // Choosing "(Tutti)" refilters by itself, with no filtro() call, and with the switch down it
    // drops the council term so every card returns.
    l.TEXT17->setCurrentIndex(0);
    EXPECT_TRUE(FiltroCons.isEmpty());
    EXPECT_EQ(idsLista(l).size(), codici.size());
}

// Boxes over Long, Date and Text columns, negated or not, and a pasted quote.
TEST_F(ListaTest, FilterBoxesByFieldType)
{
    const qint64 a1950 = aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}, {QStringLiteral("annon"), 1950},
                                   {QStringLiteral("dataing"), QDate(1990, 1, 1)}});
    const qint64 a12 = aggiungi({{QStringLiteral("cognome"), QStringLiteral("O\"BRIEN")}, {QStringLiteral("annon"), 12}});
    const qint64 a0 = aggiungi({{QStringLiteral("cognome"), QStringLiteral("BIANCHI")}, {QStringLiteral("annon"), 0}});
    Lista &l = apri();
    // Column 13 is bound to the Long field ANNOn, so its box compares with = instead of LIKE.
    ASSERT_EQ(l.TDBGrid1->Columns(13).DataField(), QStringLiteral("ANNOn"));
    // The list has no date column of its own: one column shows the entry date for this test.
    l.TDBGrid1->Columns(18).setDataField(QStringLiteral("dataing"));
    l.TDBGrid1->Columns(18).setCaption(QStringLiteral("Ingresso:"));

    struct Caso {
        int box;
        QString testo;
        QString cond;
        QString descr;
        QList<qint64> righe;
    };
    // Each case gives the box, the text put in it, and the condition, description and rows that
    // must follow.
    const QList<Caso> casi = {
        {13, QStringLiteral("1950"), QStringLiteral(" and ANNOn =  1950"), QStringLiteral(" Anno: 1950"), {a1950}},
        {13, QStringLiteral("12ab"), QStringLiteral(" and ANNOn =  12"), QStringLiteral(" Anno: 12ab"), {a12}},
        {13, QStringLiteral("abc"), QStringLiteral(" and ANNOn =  0"), QStringLiteral(" Anno: abc"), {a0}},
        {113, QStringLiteral("12"), QStringLiteral(" and NOT ANNOn =  12"), QStringLiteral(" Anno: 12"), {a1950, a0}},
        {18, QStringLiteral("1/1/90"), QString(), QStringLiteral(" Ingresso: 1/1/90"), {a1950, a12, a0}},
        {18, QStringLiteral("01/01/1990"), QStringLiteral(" and dataing = datevalue(\"01/01/1990\")"),
         QStringLiteral(" Ingresso: 01/01/1990"), {a1950}},
        {101, QStringLiteral("ROS"), QStringLiteral(" and NOT Cognome LIKE \"ROS*\""), QStringLiteral(" Cognome: ROS"),
         {a12, a0}},
        // Pasted text keeps its quote; it reaches the query doubled.
        {1, QStringLiteral("O\"B"), QStringLiteral(" and Cognome LIKE \"O\"\"B*\""), QStringLiteral(" Cognome: O\"B"),
         {a12}},
        // Pattern characters typed in a box match only themselves.
        {1, QStringLiteral("["), QStringLiteral(" and Cognome LIKE \"[[]*\""), QStringLiteral(" Cognome: ["), {}},
        {1, QStringLiteral("*"), QStringLiteral(" and Cognome LIKE \"[*]*\""), QStringLiteral(" Cognome: *"), {}},
    };
    // Each case sets one box and clears it afterwards, so the condition holds that box's term
    // alone; setting the text refilters by itself.
    for (const Caso &caso : casi) {
        SCOPED_TRACE(caso.testo.toStdString());
        l.Text1[caso.box].setText(caso.testo);
        EXPECT_EQ(CondFiltro, caso.cond);
        EXPECT_EQ(DescrFiltro, caso.descr);
        EXPECT_EQ(idsLista(l), caso.righe);
        l.Text1[caso.box].clear();
    }
    // None of the odd entries above, such as letters in a number box or a short date, raised a
    // message.
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());

    // A typed quote never reaches the box.
    l.Text1[1].setFocus();
    QTest::keyClicks(&l.Text1[1], QStringLiteral("O\"B"));
    EXPECT_EQ(l.Text1[1].text(), QStringLiteral("OB"));
}

TEST_F(ListaTest, RefusedQueryIsReportedAndTheFilterTextsStayWithTheGrid)
{
    aggiungiSchede(3);
    Lista &l = apri();
    l.Text1[1].setText(QStringLiteral("C1"));
    const QString sorgente = l.Data1->recordSource();
    ASSERT_EQ(idsLista(l).size(), 1);

    // A custom filter the database refuses is added on top of the working box filter.
    FiltroPers = QStringLiteral("cognome = = (");
    l.filtro();
    // The refusal is reported once, and the list keeps its last good record source and rows.
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("ATTENZIONE"));
    EXPECT_EQ(l.Data1->recordSource(), sorgente);
    // The filter texts still describe the grid on screen, not the refused query.
    EXPECT_EQ(CondFiltro, QStringLiteral(" and Cognome LIKE \"C1*\""));
    EXPECT_EQ(DescrFiltro, QStringLiteral(" Cognome: C1"));
    EXPECT_EQ(idsLista(l).size(), 1);
    // The active caption is not shown, since the refused query never replaced the grid's rows.
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Disattivo"));
}

// ---- sort, operator, clearing, card kind ----------------------------------------------------------

TEST_F(ListaTest, HeaderClicksCycleAscendingDescendingUnsorted)
{
    const qint64 b = aggiungi({{QStringLiteral("cognome"), QStringLiteral("B")}, {QStringLiteral("nome"), QStringLiteral("Z")}});
    const qint64 c = aggiungi({{QStringLiteral("cognome"), QStringLiteral("C")}, {QStringLiteral("nome"), QStringLiteral("X")}});
    // Cards are inserted B, C, A, so with no sort the list shows them in that order.
    const qint64 a = aggiungi({{QStringLiteral("cognome"), QStringLiteral("A")}, {QStringLiteral("nome"), QStringLiteral("Y")}});
    Lista &l = apri();
    struct Passo {
        int colonna;
        int ColOrdine, VersoOrdine;
        QString coda;
        QList<qint64> righe;
    };
    // Each step gives the clicked column, the expected sort column and direction (1 ascending, 2
    // descending, 0 none with column -1), the Order By tail and the rows.
    const QList<Passo> passi = {
        {1, 1, 1, QStringLiteral(" Order By Cognome"), {a, b, c}},
        {1, 1, 2, QStringLiteral(" Order By Cognome desc"), {c, b, a}},
        {1, -1, 0, QString(), {b, c, a}},
        {1, 1, 1, QStringLiteral(" Order By Cognome"), {a, b, c}},
        {2, 2, 1, QStringLiteral(" Order By Nome"), {c, a, b}},
    };
    for (const Passo &p : passi) {
        l.TDBGrid1_HeadClick(p.colonna);
        EXPECT_EQ(l.ColOrdine, p.ColOrdine);
        EXPECT_EQ(l.VersoOrdine, p.VersoOrdine);
        EXPECT_EQ(l.Data1->recordSource(), QStringLiteral("select * from SCHEDAP where (id <> 0)") + p.coda);
        EXPECT_EQ(idsLista(l), p.righe);
    }
}

TEST_F(ListaTest, OperatorCycleRefiltersOnlyWithAValidDate)
{
    const qint64 vecchia = aggiungi({{QStringLiteral("tipo"), 1}, {QStringLiteral("dataing"), QDate(1980, 5, 5)}});
    const qint64 pari = aggiungi({{QStringLiteral("tipo"), 1}, {QStringLiteral("dataing"), QDate(1990, 1, 1)}});
    const qint64 nuova = aggiungi({{QStringLiteral("tipo"), 1}, {QStringLiteral("dataing"), QDate(2000, 1, 1)}});
    // The type-2 card has a matching date but fails the tipo = 1 term that the date adds.
    aggiungi({{QStringLiteral("tipo"), 2}, {QStringLiteral("dataing"), QDate(2000, 1, 1)}});
    Lista &l = apri();
    // The operator starts at ">".
    ASSERT_EQ(l.SegnoX->text(), QStringLiteral(">"));

    // Without a date only the caption moves.
    CondFiltro = QStringLiteral("sentinel");
    QTest::mouseClick(l.SegnoX, Qt::LeftButton);
    EXPECT_EQ(l.SegnoX->text(), QStringLiteral(">="));
    EXPECT_EQ(CondFiltro, QStringLiteral("sentinel"));

    l.Bdata->setText(QStringLiteral("01/01/1990"));
    // From ">=" the cycle goes "=", "<", "<=", ">", ">=", and each step refilters with the new
    // operator on the same date.
    const QList<std::pair<QString, QList<qint64>>> ciclo = {
        {QStringLiteral("="), {pari}},          {QStringLiteral("<"), {vecchia}}, {QStringLiteral("<="), {vecchia, pari}},
        {QStringLiteral(">"), {nuova}},         {QStringLiteral(">="), {pari, nuova}},
    };
    for (const auto &[segno, righe] : ciclo) {
        QTest::mouseClick(l.SegnoX, Qt::LeftButton);
        EXPECT_EQ(l.SegnoX->text(), segno);
        EXPECT_EQ(CondFiltro, QStringLiteral("and dataing ") + segno + QStringLiteral(" datevalue(\"01/01/1990\") and tipo = 1"));
        EXPECT_EQ(idsLista(l), righe);
    }
    // A caption outside the cycle is left as it is by a click.
    l.SegnoX->setText(QStringLiteral("?"));
    QTest::mouseClick(l.SegnoX, Qt::LeftButton);
    EXPECT_EQ(l.SegnoX->text(), QStringLiteral("?"));
}

TEST_F(ListaTest, ClearingEmptiesTheBarButKeepsSwitchesOperatorAndSort)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("ROSSI")}, {QStringLiteral("consiglio"), QStringLiteral("ROMA")}});
    aggiungiSchede(2);
    Lista &l = apri();
    // A sort, both switches, an operator, plain and negated boxes, occupation, type, council and a
    // custom filter are set, so the clear below has each kind of state to handle.
    l.TDBGrid1_HeadClick(1);
    l.SSCheck1->setChecked(true);
    l.SSCheck2->setChecked(true);
    l.SegnoX->setText(QStringLiteral("<"));
    l.Text1[1].setText(QStringLiteral("R"));
    l.Text1[108].setText(QStringLiteral("X"));
    l.Combo1[4].setCurrentIndex(2);
    l.Combo1[1].setCurrentIndex(2);
    scegliConsiglio(l, QStringLiteral("ROMA"));
    FiltroPers = QStringLiteral("nome <> \"\"");
    DescrFiltroPers = QStringLiteral("Nome <> ''");
    l.filtro();
    ASSERT_EQ(l.Command3->text(), QStringLiteral("Filtro Attivo"));
    // Label3 is shown by hand so the test can see the clear hide it again.
    l.Label3->show();

    // Command1 clears the filter bar.
    QTest::mouseClick(l.Command1, Qt::LeftButton);

    for (int i : l.Text1.indices())
        EXPECT_TRUE(l.Text1[i].text().isEmpty()) << i;
    for (int j = 0; j <= 6; ++j)
        EXPECT_EQ(l.Combo1[j].currentIndex(), 0) << j;
    // The type combo goes back to its first entry, so the level combo disabled by Aderente becomes
    // usable again.
    EXPECT_TRUE(l.Combo1[2].isEnabled());
    EXPECT_EQ(l.TEXT17->currentIndex(), 0);
    // The date box may keep its slashes, but what is left is not a number, so no date remains.
    EXPECT_FALSE(vb::IsNumeric(l.Bdata->text().remove(u'/')));
    EXPECT_TRUE(FiltroPers.isEmpty());
    EXPECT_TRUE(DescrFiltroPers.isEmpty());
    EXPECT_EQ(l.Command3->text(), QStringLiteral("Filtro Disattivo"));
    EXPECT_TRUE(l.Label3->isHidden());
    EXPECT_FALSE(l.NUVEp->isHidden());
    // The switches, the operator and the sort outlive the clear, so the new record source keeps
    // the Order By.
    EXPECT_TRUE(l.SSCheck1->isChecked());
    EXPECT_TRUE(l.SSCheck2->isChecked());
    EXPECT_EQ(l.SegnoX->text(), QStringLiteral("<"));
    EXPECT_EQ(l.ColOrdine, 1);
    EXPECT_EQ(l.Data1->recordSource(), QStringLiteral("select * from SCHEDAP where (id <> 0) Order By Cognome"));
    EXPECT_TRUE(CondFiltro.isEmpty());
    EXPECT_TRUE(DescrFiltro.isEmpty());
    EXPECT_EQ(idsLista(l).size(), 3);
}

TEST_F(ListaTest, AdherentsAreOfferedNoLevelSectorOrEntryDate)
{
    aggiungiSchede(1);
    Lista &l = apri();
    // Level, sector and a date are set while the card kind still allows them.
    l.Combo1[2].setCurrentIndex(3);
    l.Combo1[3].setCurrentIndex(2);
    l.Bdata->setText(QStringLiteral("01/01/1990"));

    // Type index 2 (Aderente) resets level and sector to their first entry, clears the date and
    // disables all three.
    l.Combo1[1].setCurrentIndex(2);
    EXPECT_EQ(l.Combo1[2].currentIndex(), 0);
    EXPECT_EQ(l.Combo1[3].currentIndex(), 0);
    EXPECT_FALSE(vb::IsDateDMY(l.Bdata->text()));
    EXPECT_FALSE(l.Combo1[2].isEnabled());
    EXPECT_FALSE(l.Combo1[3].isEnabled());
    EXPECT_FALSE(l.Bdata->isEnabled());
    EXPECT_EQ(CondFiltro, QStringLiteral(" and tipo = 2"));
    EXPECT_EQ(DescrFiltro, QStringLiteral(" Tipo: Aderente"));

    // Going back to type 1 re-enables the three controls but does not restore the values cleared
    // before.
    l.Combo1[1].setCurrentIndex(1);
    EXPECT_TRUE(l.Combo1[2].isEnabled());
    EXPECT_TRUE(l.Combo1[3].isEnabled());
    EXPECT_TRUE(l.Bdata->isEnabled());
    EXPECT_EQ(l.Combo1[2].currentIndex(), 0);
    EXPECT_EQ(CondFiltro, QStringLiteral(" and tipo = 1"));
}

TEST_F(ListaTest, CodeCombosHoldTheListsOfCodesAndFilterByPosition)
{
    const qint64 it = aggiungi({{QStringLiteral("paese"), 3}, {QStringLiteral("occupazione"), 9}});
    aggiungi({{QStringLiteral("paese"), 2}, {QStringLiteral("occupazione"), 9}});
    Lista &l = apri();
    // Pairs of combo index and entry count: the occupation combo Combo1[4] has 10 entries and the
    // country combo Combo1[6] has 198.
    const QList<std::pair<int, int>> conteggi = {{0, 3}, {1, 3}, {2, 8}, {3, 4}, {4, 10}, {5, 7}, {6, 198}};
    for (const auto &[j, n] : conteggi)
        EXPECT_EQ(l.Combo1[j].count(), n) << j;
    EXPECT_EQ(l.Combo1[4].itemText(9), QStringLiteral("Professionista"));
    EXPECT_EQ(l.Combo1[6].itemText(3), QStringLiteral("Algeria"));
    // The country column shows the name of the k-th country.
    const int paese = 17;
    ASSERT_EQ(vb::LCase(l.TDBGrid1->Columns(paese).DataField()), QStringLiteral("paese"));
    EXPECT_EQ(l.TDBGrid1->Columns(paese).displayText(3), QStringLiteral("Algeria"));

    // The value written into the condition is the selected entry's position: country 3 and
    // occupation 9.
    l.Combo1[6].setCurrentIndex(3);
    l.Combo1[4].setCurrentIndex(9);
    EXPECT_EQ(CondFiltro, QStringLiteral(" and OCCUPAZIONE = 9 and PAESE = 3"));
    EXPECT_EQ(DescrFiltro, QStringLiteral(" Occupazione: Professionista - Paese: Algeria"));
    // The second card has occupation 9 but country 2, so only the first matches.
    EXPECT_EQ(idsLista(l), QList<qint64>{it});
}

// ---- card hand-off ---------------------------------------------------------------------------------

TEST_F(ListaTest, CardFollowsTheListWhileTheToggleIsDown)
{
    const QList<qint64> ids = aggiungiSchede(3);
    Lista &l = apri();
    // With the toggle down the card window is loaded and shows the current row.
    l.TAscheda->setChecked(true);
    EXPECT_TRUE(Scheda::isLoaded());

    l.TDBGrid1->setFocus();
    // The arrow key moves the current record to the second card; processEvents lets posted events
    // run before the card is checked.
    QTest::keyClick(l.TDBGrid1, Qt::Key_Down);
    QCoreApplication::processEvents();
    EXPECT_EQ(l.Data1->recordset().value(QStringLiteral("id")).toLongLong(), ids[1]);
    EXPECT_TRUE(Scheda::isLoaded());

    // Esc in the grid closes the card even though the toggle stays down.
    QTest::keyClick(l.TDBGrid1, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(Scheda::isLoaded());

    // A card with unsaved edits keeps the card it edits: moving the list does not refill it.
    l.TDBGrid1_Click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(Scheda::isLoaded());
    Scheda::existing()->Text1[0].setText(QStringLiteral("edited"));
    // The flag marks the card as edited, so moving to the next record must neither refill the card
    // nor clear the flag.
    SchedaModificata = true;
    l.Data1->recordset().moveNext();
    l.TDBGrid1_Click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Scheda::existing()->Text1[0].text(), QStringLiteral("edited"));
    EXPECT_TRUE(SchedaModificata);
    // The flag is cleared by hand so the later clicks can refill the card.
    SchedaModificata = false;

    // A filter that matches nothing in an archive with cards closes the card.
    l.Text1[1].setText(QStringLiteral("ZZZ"));
    l.TDBGrid1_Click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(Scheda::isLoaded());

    // Toggle up closes it.
    l.Text1[1].clear();
    l.TDBGrid1_Click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Scheda::isLoaded());
    // Lifting the toggle closes the card at once, with no grid click.
    l.TAscheda->setChecked(false);
    EXPECT_FALSE(Scheda::isLoaded());
}

TEST_F(ListaTest, AfterAClickInTheListTheArrowKeysMoveTheCardAlong)
{
    const QList<qint64> ids = aggiungiSchede(3);
    Lista &l = apri();
    // The list must really be active for the mouse click to reach the grid as the user's would.
    l.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&l));
    l.TAscheda->setChecked(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Scheda::isLoaded());

    // Row 1 is the second card; the click goes to the viewport at the row's centre, as a user's
    // click does.
    const QRect riga = l.TDBGrid1->visualRect(l.TDBGrid1->model()->index(1, 1));
    QTest::mouseClick(l.TDBGrid1->viewport(), Qt::LeftButton, {}, riga.center());
    // The window is activated again asynchronously: on a loaded machine that takes a while.
    QTest::qWait(20);
    (void)QTest::qWaitFor([&] { return QApplication::focusWidget() == l.TDBGrid1; }, 2000);
    EXPECT_EQ(l.Data1->recordset().value(QStringLiteral("id")).toLongLong(), ids[1]);
    EXPECT_EQ(Scheda::existing()->Text1[0].text(), QStringLiteral("C2"));
    EXPECT_EQ(QApplication::focusWidget(), l.TDBGrid1);

    // The keys the user presses next go where the focus is.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The key goes to the focused widget, so it fails if the focus did not come back to the grid.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::qWait(20);
    // The card shows the next card and the focus comes back to the grid, both asynchronously.
    (void)QTest::qWaitFor([&] { return QApplication::focusWidget() == l.TDBGrid1; }, 2000);
    EXPECT_EQ(l.Data1->recordset().value(QStringLiteral("id")).toLongLong(), ids[2]);
    EXPECT_EQ(Scheda::existing()->Text1[0].text(), QStringLiteral("C3"));
    EXPECT_EQ(QApplication::focusWidget(), l.TDBGrid1);
}

TEST_F(ListaTest, CardOnAnEmptyArchiveOpensAsANewEditedCard)
{
    Lista &l = apri();
    // An empty archive still shows the count, " 0 Schede".
    EXPECT_EQ(l.Label2->text(), QStringLiteral(" 0 Schede"));
    // With no card to show, the toggle opens a new card already marked as edited.
    l.TAscheda->setChecked(true);
    EXPECT_TRUE(Scheda::isLoaded());
    EXPECT_TRUE(SchedaModificata);
}

// ---- deletion --------------------------------------------------------------------------------------

TEST_F(ListaTest, SingleDeletionAsksByNameAndKeepsANeighbourCurrent)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("Rossi")}, {QStringLiteral("nome"), QStringLiteral("Mario")}});
    const qint64 bianchi = aggiungi({{QStringLiteral("cognome"), QStringLiteral("Bianchi")}, {QStringLiteral("nome"), QStringLiteral("Anna")}});
    const qint64 verdi = aggiungi({{QStringLiteral("cognome"), QStringLiteral("Verdi")}});
    const QList<qint64> tutte = idsArchivio();
    Lista &l = apri();
    EXPECT_EQ(l.Label2->text(), QStringLiteral(" 3 Schede"));

    // Rows are in insertion order, so one step from the first row makes Bianchi current.
    l.Data1->recordset().moveNext();
    // Scripted answers are consumed in order by the next message boxes.
    vb::MsgBoxScript::push(vb::vbNo);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    // The question names the card as nome then cognome.
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Vuoi Cancellare la scheda di Anna Bianchi?"));
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).buttons, vb::vbYesNo + vb::vbQuestion);
    // Answering No deletes nothing.
    EXPECT_EQ(idsArchivio(), tutte);

    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    EXPECT_FALSE(idsArchivio().contains(bianchi));
    EXPECT_EQ(idsArchivio().size(), 2);
    // After the deletion the following row, Verdi, becomes current and the count drops to 2.
    EXPECT_EQ(l.Data1->recordset().value(QStringLiteral("id")).toLongLong(), verdi);
    EXPECT_EQ(l.Label2->text(), QStringLiteral(" 2 Schede"));

    // The last row: the previous one becomes current. A missing name leaves its part empty.
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    // Verdi has no nome, so the question has two spaces where the name would be.
    EXPECT_EQ(vb::MsgBoxScript::log().last().prompt, QStringLiteral("Vuoi Cancellare la scheda di  Verdi?"));
    EXPECT_EQ(idsArchivio(), QList<qint64>{tutte[0]});
    // Deleting the last row makes the previous one, Rossi, current.
    EXPECT_EQ(l.Data1->recordset().value(QStringLiteral("id")).toLongLong(), tutte[0]);

    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    EXPECT_TRUE(idsArchivio().isEmpty());
    const int domande = vb::MsgBoxScript::log().size();
    // On an empty list the delete button asks nothing, so no answer is scripted for it.
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);  // nothing left: no question
    EXPECT_EQ(vb::MsgBoxScript::log().size(), domande);
}

TEST_F(ListaTest, DeletingThreeSelectedCardsDeletesExactlyThose)
{
    const QList<qint64> ids = aggiungiSchede(7);
    Lista &l = apri();
    // The card is opened so the test can see the selected-rows deletion close it.
    l.TAscheda->setChecked(true);
    // The selection is out of insertion order and the current row is then moved to ids[6], which
    // is not selected: only the selection may go.
    const QList<qint64> via = {ids[5], ids[1], ids[3]};
    seleziona(l, via);
    l.Data1->recordset().moveLast();

    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    // With rows selected the question no longer names one card.
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Vuoi Cancellare le schede selezionate?"));
    // Deleting the selection lifts the toggle and closes the card.
    EXPECT_FALSE(l.TAscheda->isChecked());
    EXPECT_FALSE(Scheda::isLoaded());
    EXPECT_EQ(idsArchivio(), (QList<qint64>{ids[0], ids[2], ids[4], ids[6]}));
    EXPECT_EQ(idsLista(l), (QList<qint64>{ids[0], ids[2], ids[4], ids[6]}));
    EXPECT_EQ(l.Label2->text(), QStringLiteral(" 4 Schede"));
}

// ---- toolbar ---------------------------------------------------------------------------------------

TEST_F(ListaTest, StatisticsAndCensusRefuseAnEmptyList)
{
    Lista &l = apri();
    // Statistics (SSCommand7) and census (SSCommand8) each show a single OK-only warning on an
    // empty list.
    for (QPushButton *b : {l.SSCommand7, l.SSCommand8}) {
        // The log is reset for each button so each must have produced exactly one warning.
        vb::MsgBoxScript::reset();
        QTest::mouseClick(b, Qt::LeftButton);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Non Ci sono Dati!?"));
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("ATTENZIONE"));
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).buttons, vb::vbOKOnly);
    }
    // Neither button opened a modal window.
    EXPECT_TRUE(vb::ModalScript::log().isEmpty());
}

TEST_F(ListaTest, ToolbarButtonsCloseTheCardAndOpenTheirWindow)
{
    aggiungiSchede(2);
    Lista &l = apri();
    // Each button with the class name its modal window logs.
    const QList<std::pair<QPushButton *, QString>> bottoni = {
        {l.SSCommand1, QStringLiteral("Sch_loc")}, {l.SSCommand2, QStringLiteral("Sch_Pub")},
        {l.SSCommand3, QStringLiteral("Sch_Mat")}, {l.Stat, QStringLiteral("TotStru")},
        {l.SSCommand6, QStringLiteral("Xstampa")}, {l.SSCommand8, QStringLiteral("GenSTAT")},
    };
    for (const auto &[b, finestra] : bottoni) {
        SCOPED_TRACE(finestra.toStdString());
        vb::ModalScript::reset();
        // The card is opened before each button so the test can see each button close it and lift
        // the toggle.
        l.TAscheda->setChecked(true);
        ASSERT_TRUE(Scheda::isLoaded());
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_FALSE(l.TAscheda->isChecked());
        EXPECT_FALSE(Scheda::isLoaded());
        EXPECT_EQ(vb::ModalScript::log(), QStringList{finestra});
    }
    l.TAscheda->setChecked(true);
    // SSCommand7 opens Vdati without going through the modal log checked above.
    QTest::mouseClick(l.SSCommand7, Qt::LeftButton);
    EXPECT_FALSE(Scheda::isLoaded());
    EXPECT_TRUE(Vdati::isLoaded());  // the census of the two cards
    // Vdati is unloaded by the test itself.
    Vdati::unload();
}

TEST_F(ListaTest, MassChangeOfSelectedRowsMarksExactlyThoseInTheListOrder)
{
    const QList<qint64> ids = aggiungiSchede(5);
    {
        db::Database d = db::openDatabase(archivio);
        // Every card starts marked, as an earlier duplicate search leaves them, so the mass change
        // must also clear the marks of the cards it does not take.
        d.execute(QStringLiteral("UPDATE schedap SET doppio=-1"));  // marks of an earlier duplicate search
        d.close();
    }
    Lista &l = apri();
    l.TDBGrid1_HeadClick(1);
    // Descending on cognome the list reads C5, C4, C3, C2, C1, so the selected ids[1] (C2) and
    // ids[3] (C4) come as ids[3], ids[1].
    l.TDBGrid1_HeadClick(1);  // descending on Cognome
    l.TAscheda->setChecked(true);
    seleziona(l, {ids[1], ids[3]});

    QList<qint64> nellaModifica;
    QString conteggio;
    // The script reads the window's count and its rows in order, then unloads it so the modal call
    // returns.
    vb::ModalScript::push([&](QWidget &w) {
        auto &m = dynamic_cast<ModificaCAMPI &>(w);
        conteggio = m.RecordT->text();
        db::Recordset c = m.DataX->recordset().clone();
        for (; !c.eof(); c.moveNext())
            nellaModifica << c.value(QStringLiteral("id")).toLongLong();
        m.Unload();
    });
    QTest::mouseClick(l.SSCommand5, Qt::LeftButton);
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("ModificaCAMPI")});
    EXPECT_EQ(nellaModifica, (QList<qint64>{ids[3], ids[1]}));
    EXPECT_EQ(conteggio, QStringLiteral("N. 2 Record"));
    // After the mass change the mark is -1 exactly on the selected cards and 0 on all the others.
    EXPECT_EQ(idsArchivio(QStringLiteral("doppio = -1")), (QList<qint64>{ids[1], ids[3]}));
    EXPECT_EQ(idsArchivio(QStringLiteral("doppio = 0")), (QList<qint64>{ids[0], ids[2], ids[4]}));
    // Unlike the toolbar windows, the mass change leaves the card toggle down.
    EXPECT_TRUE(l.TAscheda->isChecked());  // the mass change leaves the card alone

    // No selection: the list's own cards in the list's order.
    l.Text1[1].setText(QStringLiteral("C"));
    nellaModifica.clear();
    vb::ModalScript::push([&](QWidget &w) {
        auto &m = dynamic_cast<ModificaCAMPI &>(w);
        db::Recordset c = m.DataX->recordset().clone();
        for (; !c.eof(); c.moveNext())
            nellaModifica << c.value(QStringLiteral("id")).toLongLong();
        m.Unload();
    });
    QTest::mouseClick(l.SSCommand5, Qt::LeftButton);
    EXPECT_EQ(nellaModifica, idsLista(l));
    EXPECT_EQ(nellaModifica.size(), 5);

    // Nothing to change: the window is not shown.
    vb::ModalScript::reset();
    // A filter with no match leaves nothing to change.
    l.Text1[1].setText(QStringLiteral("ZZZ"));
    QTest::mouseClick(l.SSCommand5, Qt::LeftButton);
    EXPECT_TRUE(vb::ModalScript::log().isEmpty());
    EXPECT_FALSE(ModificaCAMPI::isLoaded());
}

TEST_F(ListaTest, SelectionThatCannotBeWrittenChangesNoCardAndOpensNoMassChange)
{
    const QList<qint64> ids = aggiungiSchede(5);
    {
        db::Database d = db::openDatabase(archivio);
        // Every card but ids[4] starts marked.
        d.execute(QStringLiteral("UPDATE schedap SET doppio=-1 WHERE id <> ") + QString::number(ids[4]));
        // The fourth card refuses every change and every delete.
        for (const char *quando : {"UPDATE", "DELETE"})
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d),
                                   QStringLiteral("CREATE TRIGGER blocco_%1 BEFORE %1 ON schedap WHEN OLD.id = %2 "
                                                  "BEGIN SELECT RAISE(ABORT, 'scheda bloccata'); END")
                                       .arg(QLatin1String(quando))
                                       .arg(ids[3])
                                       .toUtf8()
                                       .constData(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        d.close();
    }
    Lista &l = apri();

    // Marking for the mass change: the user is told why, the old marks stay, the window does not open.
    seleziona(l, {ids[1], ids[3]});
    QTest::mouseClick(l.SSCommand5, Qt::LeftButton);
    EXPECT_TRUE(vb::ModalScript::log().isEmpty());
    EXPECT_FALSE(ModificaCAMPI::isLoaded());
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log().at(0).prompt.contains(QStringLiteral("scheda bloccata")));
    // The old marks stay as they were, ids[0] and ids[2] included, so no part of the marking was
    // kept.
    EXPECT_EQ(idsArchivio(QStringLiteral("doppio = -1")), (QList<qint64>{ids[0], ids[1], ids[2], ids[3]}));

    // Deleting the selection: all of it or nothing.
    vb::MsgBoxScript::reset();
    // The delete touches the blocked ids[3] as well as two free cards.
    seleziona(l, {ids[0], ids[3], ids[4]});
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    // The second message, after the Yes question, reports the refusal.
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_TRUE(vb::MsgBoxScript::log().at(1).prompt.contains(QStringLiteral("scheda bloccata")));
    // None of the three was deleted, neither in the archive nor in the list.
    EXPECT_EQ(idsArchivio(), ids);
    EXPECT_EQ(idsLista(l), ids);

    // Without the refusal the same selection goes at once.
    {
        db::Database d = db::openDatabase(archivio);
        // Both triggers are dropped, so the same delete now passes.
        ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d), "DROP TRIGGER blocco_UPDATE; DROP TRIGGER blocco_DELETE", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        d.close();
    }
    seleziona(l, {ids[0], ids[3], ids[4]});
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(l.SSCommand4, Qt::LeftButton);
    // Only the three selected cards went.
    EXPECT_EQ(idsArchivio(), (QList<qint64>{ids[1], ids[2]}));
    EXPECT_EQ(idsLista(l), (QList<qint64>{ids[1], ids[2]}));
}

// ---- layout, config.cfg, count, column fit ---------------------------------------------------------

TEST_F(ListaTest, ConfigFileKeepsWidthsAndTheMenuDecidesVisibility)
{
    // The file is written in the archive fixture's folder.
    const QString cfg = dir.filePath(QStringLiteral("config.cfg"));
    {
        Lista &l = apri();
        for (int k = 0; k < NumColonne; ++k)
            EXPECT_EQ(l.TDBGrid1->Columns(k).Width(), 2000) << k;
        l.TDBGrid1->Columns(2).setWidth(3105);
        // Unloading writes the file; the posted deletions are sent so the old form is destroyed
        // before the list is opened again.
        ASSERT_TRUE(Lista::unload());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QFile f(cfg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray dati = f.readAll();
    f.close();
    const QList<QByteArray> righe = dati.split('\n');
    // 38 CRLF lines split on LF leave 39 pieces, the last empty, and each piece still ends with
    // CR.
    ASSERT_EQ(righe.size(), 39);  // 38 lines, each ended by CR LF
    EXPECT_TRUE(righe.last().isEmpty());
    EXPECT_EQ(righe[0], QByteArray(" 2000\r"));
    EXPECT_EQ(righe[1], QByteArray("-1\r"));
    EXPECT_EQ(righe[4], QByteArray(" 3105\r"));

    // A file that hides a column whose menu mark is checked, and stops short.
    vb::WriteAnsiLines(cfg, {QStringLiteral(" 1500"), QStringLiteral("0"), QStringLiteral("  2500x"), QStringLiteral("0"),
                             QStringLiteral("abc")});
    Lista &l = apri();
    EXPECT_EQ(l.TDBGrid1->Columns(0).Width(), 1500);
    EXPECT_EQ(l.TDBGrid1->Columns(1).Width(), 2500);
    EXPECT_EQ(l.TDBGrid1->Columns(2).Width(), 0);
    EXPECT_EQ(l.TDBGrid1->Columns(3).Width(), 2000);
    // Column 0 stays visible although its flag in the file is 0.
    EXPECT_TRUE(l.TDBGrid1->Columns(0).Visible());
    EXPECT_TRUE(l.TDBGrid1->Columns(1).Visible());
    // The ID column is hidden whatever the file says.
    EXPECT_FALSE(l.TDBGrid1->Columns(l.colonnaID()).Visible());
    EXPECT_EQ(l.TDBGrid1->Columns(l.colonnaID()).DataField(), QStringLiteral("ID"));
}

TEST_F(ListaTest, ColumnMenuMarksShowAndHideColumnsAndTheirBoxes)
{
    aggiungiSchede(1);
    Lista &l = apri();
    Main &main = Main::instance();
    // statoCol_Click acts on the list only with the archive items of the main menu enabled.
    main.enableArchiveItems();
    ASSERT_TRUE(l.Text1[3].isVisibleTo(&l));
    // Each click on column 3's menu item toggles the column together with its plain box 3 and its
    // negated box 103.
    main.statoCol_Click(3);
    EXPECT_FALSE(l.TDBGrid1->Columns(3).Visible());
    EXPECT_FALSE(l.Text1[3].isVisibleTo(&l));
    EXPECT_FALSE(l.Text1[103].isVisibleTo(&l));
    main.statoCol_Click(3);
    EXPECT_TRUE(l.TDBGrid1->Columns(3).Visible());
    EXPECT_TRUE(l.Text1[103].isVisibleTo(&l));
    // The boxes sit over their columns.
    EXPECT_EQ(l.Text1[3].x(), l.TDBGrid1->x() + vb::twipsToPixelsX(l.TDBGrid1->Columns(3).Left()));
    // The negated box sits right under the plain box.
    EXPECT_EQ(l.Text1[103].y(), l.Text1[3].y() + l.Text1[3].height());
}

TEST_F(ListaTest, ColumnFitNeverCutsAValueOnTheScreenOrAHeading)
{
    // One card fills several columns so the fit has values to measure.
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("Rossi")}, {QStringLiteral("annon"), 1950},
              {QStringLiteral("cap"), QStringLiteral("00100")}, {QStringLiteral("paese"), 89},
              {QStringLiteral("citta"), QStringLiteral("Roma")}, {QStringLiteral("consiglio"), QStringLiteral("1-ROMA")}});
    Lista &l = apri();
    // In a narrow window the filling mode has to shrink the columns, which is where it could cut a
    // value.
    l.resize(420, l.height());  // a narrow window: the filling mode shrinks the columns
    const QFontMetrics m(l.TDBGrid1->font());
    for (int modo : {1, 2}) {
        // Each click on Command4 moves to the next fit mode, 1 then 2.
        QTest::mouseClick(l.Command4, Qt::LeftButton);
        ASSERT_EQ(l.ModoAdatta, modo);
        for (int i = 0; i < l.TDBGrid1->Columns().Count(); ++i) {
            vb::GridColumn &c = l.TDBGrid1->Columns(i);
            if (!c.Visible())
                continue;
            // Column widths are in twips and are converted to pixels before comparing with the
            // text's width.
            const int larga = vb::twipsToPixelsX(c.Width());
            for (int r = 0; r < l.TDBGrid1->VisibleRows(); ++r) {
                // Visible rows with no record give a negative bookmark and are skipped.
                const qint64 segno = l.TDBGrid1->RowBookmark(r);
                if (segno >= 0)
                    EXPECT_GT(larga, m.horizontalAdvance(c.CellText(segno))) << modo << " " << c.Caption().toStdString();
            }
        }
    }
}

TEST_F(ListaTest, ColumnFitAlternatesProportionalAndFilling)
{
    aggiungiSchede(2);
    Lista &l = apri();
    // Wide enough for every heading: the filling mode then fills the grid (a narrower grid scrolls).
    l.resize(1400, l.height());
    // A column bound to a field the archive lacks is hidden by the fit, and shown again by the layout.
    l.TDBGrid1->Columns(4).setDataField(QStringLiteral("manca"));
    const auto somma = [&] {
        int s = 0;
        for (int i = 0; i < l.TDBGrid1->Columns().Count(); ++i)
            if (l.TDBGrid1->Columns(i).Visible())
                s += l.TDBGrid1->Columns(i).Width();
        return s;
    };
    QTest::mouseClick(l.Command4, Qt::LeftButton);
    EXPECT_EQ(l.ModoAdatta, 1);
    // The fit hides the column whose field is missing.
    EXPECT_FALSE(l.TDBGrid1->Columns(4).Visible());
    // In proportion to the field sizes (Cognome 50 → 20, Nome 50 → 20), never narrower than the caption.
    EXPECT_EQ(l.TDBGrid1->Columns(1).Width(), l.TDBGrid1->Columns(2).Width());
    const int proporzionale = somma();

    QTest::mouseClick(l.Command4, Qt::LeftButton);
    EXPECT_EQ(l.ModoAdatta, 2);
    // Mode 2 aims at the grid's width less 500 twips; the bounds allow a little less, or up to 150
    // more when a column's values need it.
    const int attesa = vb::pixelsToTwipsX(l.TDBGrid1->width()) - 500;
    // The grid's width, save where a column's values on screen need a little more.
    EXPECT_GE(somma(), attesa - 20);
    EXPECT_LE(somma(), attesa + 150);
    // The filling mode gives a different total than the proportional one.
    EXPECT_NE(somma(), proporzionale);

    QTest::mouseClick(l.Command4, Qt::LeftButton);
    EXPECT_EQ(l.ModoAdatta, 1);
    // Going back to mode 1 gives the same widths as before, so the fit does not depend on the
    // previous mode.
    EXPECT_EQ(somma(), proporzionale);

    // Laying the form out again shows the column that the fit hid.
    l.Form_Resize();
    EXPECT_TRUE(l.TDBGrid1->Columns(4).Visible());

    // No column with a field left to show: every column and every box goes.
    for (int i = 0; i < l.TDBGrid1->Columns().Count(); ++i)
        l.TDBGrid1->Columns(i).setDataField(QStringLiteral("manca"));
    // With every column bound to a missing field, the fit hides every column and both of its
    // boxes, plain (i) and negated (i + 100).
    QTest::mouseClick(l.Command4, Qt::LeftButton);
    for (int i = 0; i < l.TDBGrid1->Columns().Count(); ++i) {
        EXPECT_FALSE(l.TDBGrid1->Columns(i).Visible()) << i;
        EXPECT_FALSE(l.Text1[i].isVisibleTo(&l)) << i;
        EXPECT_FALSE(l.Text1[i + 100].isVisibleTo(&l)) << i;
    }
}

}  // namespace

// Both modes of the fit keep every heading whole ("Sesso:", "Orientatore:") beside the values on screen;
// columns that then pass the grid's width make it scroll sideways.
TEST_F(ListaTest, ColumnFitKeepsEveryHeadingWholeAndTheGridScrollsSideways)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("Rossi")}, {QStringLiteral("sesso"), QStringLiteral("M")},
              {QStringLiteral("orientatore"), QStringLiteral("B")}, {QStringLiteral("consiglio"), QStringLiteral("1-ROMA")}});
    Lista &l = apri();
    // 420 pixels is too narrow for all the visible headings, so the grid has to scroll sideways.
    l.resize(420, l.height());
    QHeaderView *testata = l.TDBGrid1->horizontalHeader();
    const QFontMetrics m(testata->font());
    // A header section needs the caption's width plus the style's header margin on each side.
    const int margine = testata->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, testata);
    for (int modo : {1, 2}) {
        QTest::mouseClick(l.Command4, Qt::LeftButton);
        ASSERT_EQ(l.ModoAdatta, modo);
        int somma = 0;
        for (int i = 0; i < l.TDBGrid1->Columns().Count(); ++i) {
            vb::GridColumn &c = l.TDBGrid1->Columns(i);
            if (!c.Visible())
                continue;
            // The header's section size is the width the user sees for column i.
            const int larga = testata->sectionSize(i);
            somma += larga;
            EXPECT_GE(larga, m.horizontalAdvance(c.Caption()) + 2 * margine) << modo << " " << c.Caption().toStdString();
        }
        QApplication::processEvents();  // the grid lays its scroll bar out after the columns
        // The visible sections together are wider than the viewport, and the scroll bar has room
        // to move.
        EXPECT_GT(somma, l.TDBGrid1->viewport()->width()) << modo;  // the narrow window
        EXPECT_GT(l.TDBGrid1->horizontalScrollBar()->maximum(), 0) << modo;
    }
}
