// The registers of premises, publications and materials over an archive copied from the model, opened
// from the list: the filter carried over from the list, the purge of rows without a council, adding,
// editing and deleting through the windows, the materials totals, and the Excel exports read back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <QApplication>
#include <QTest>

#include "platform/forms/forms_launch.h"
#include "cards/Sch_Mat.h"
#include "cards/Sch_Pub.h"
#include "cards/Sch_loc.h"
#include "list/Lista.h"
#include "platform/forms/msgbox.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "tests/common/altro_processo.h"
#include "tests/common/archive_fixture.h"

namespace {

using testutil::aggiungiRiga;
using testutil::conta;
using testutil::righe;

class RegistriTest : public testutil::WorkbookTest
{
protected:
    void SetUp() override
    {
        // ASSERT_NO_FATAL_FAILURE stops SetUp here if the base fixture fails, so the global
        // filters below are touched only on a fixture that is ready.
        ASSERT_NO_FATAL_FAILURE(WorkbookTest::SetUp());
        // The council term and the resources filter are process-wide globals shared by the list
        // and the three registers; clearing both keeps a previous test's list state out of this
        // one.
        Globali::FiltroCons.clear();
        Globali::FiltroRisorse.clear();
    }

    void TearDown() override
    {
        // The three register windows are unloaded before the base tear-down. The resources filter
        // is cleared last because closing a register leaves it set (see the check after
        // Sch_Mat::unload below).
        Sch_loc::unload();
        Sch_Pub::unload();
        Sch_Mat::unload();
        WorkbookTest::TearDown();
        Globali::FiltroRisorse.clear();
    }

    // Three passes let events posted while earlier ones were being handled also be delivered
    // before the test reads the widgets; a single pass can leave some of them queued.
    static void attendi()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Shows the list singleton and returns it; the registers compute their filter from the list's
    // boxes, so the list has to exist before a register is created.
    Lista &lista()
    {
        Lista &l = Lista::instance();
        l.Show();
        return l;
    }

    // The list's filter box over the column bound to this field.
    static QLineEdit &box(Lista &l, const QString &campo)
    {
        // Finds the grid column whose data field matches, ignoring case, and returns the filter
        // box with the same index. If no column matches, it records a non-fatal failure naming the
        // field and falls back to box 0 so the test can go on.
        for (int j = 0; j < l.TDBGrid1->Columns().Count(); ++j)
            if (l.TDBGrid1->Columns(j).DataField().compare(campo, Qt::CaseInsensitive) == 0)
                return l.Text1[j];
        ADD_FAILURE() << campo.toStdString();
        return l.Text1[0];
    }

    // Adds a row to the fixture's archive and returns the new row's id.
    qint64 riga(const QString &tabella, const testutil::Campi &campi) { return aggiungiRiga(archivio, tabella, campi); }

    // The ids the register's grid shows, in its order.
    static QList<qint64> idsRegistro(Registro &r)
    {
        QList<qint64> ids;
        // The grid's recordset is cloned and the clone is walked, so reading the ids does not move
        // the record the register is showing.
        for (db::Recordset c = r.Data1->recordset().clone(); !c.eof(); c.moveNext())
            ids << c.value(QStringLiteral("id")).toLongLong();
        return ids;
    }

    template <class R>
    R &mostra()
    {
        // Shows the list first, then the register. It waits up to two seconds for the register to
        // become the active window so that later key clicks reach it, then drains the queued
        // events.
        lista();
        R &r = R::instance();
        r.Show();
        r.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&r, 2000));
        attendi();
        return r;
    }

    static void scrivi(QWidget *w, const QString &testo)
    {
        // Focus comes first so the typing goes through the widget's own key handling. Only a line
        // edit has its text selected and replaced; in a combo box the typing is appended, which is
        // why "-x" typed over "Roma" gives "Roma-x".
        w->setFocus();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            e->selectAll();
        QTest::keyClicks(w, testo);
    }

};

// The accented column name as it appears in the SQL terms. The list box is looked up by the
// unaccented data field "Citta", while the generated term names the column kCitta.
const QString kCitta = QString::fromUtf8("Città");

// ---- the filter carried over from the list ----------------------------------------------------------

TEST_F(RegistriTest, FilterCarriedOverFromTheListBoxesCountryAndCouncil)
{
    // The list's record gives the council combo a ROMA entry for the "council" case to pick.
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("A")}, {QStringLiteral("consiglio"), QStringLiteral("ROMA")}});
    Lista &l = lista();
    // One scenario: how the list's boxes are set, and the suffix each register is expected to
    // append after the council term.
    struct Caso {
        const char *nome;
        std::function<void()> prepara;
        QString locali, pubblicazioni, materiali;
    };
    // Worked cases: "ROM" has three letters, so the term is mid(...,1, 3) = "ROM". With the
    // contains check a lower-case a"b becomes InStr(UCase(...), "A""B"), upper-cased and with the
    // quote doubled. The premises take the phone but not the first name, the publications the
    // other way round, and materials take no term in any case.
    const Caso casi[] = {
        {"nothing", [] {}, QString(), QString(), QString()},
        {"city begins with",
         [&] { box(l, QStringLiteral("Citta")).setText(QStringLiteral("ROM")); },
         " and mid(" + kCitta + ",1, 3) = \"ROM\"", " and mid(" + kCitta + ",1, 3) = \"ROM\"", QString()},
        {"both city boxes",
         [&] {
             box(l, QStringLiteral("Citta")).setText(QStringLiteral("ROM"));
             box(l, QStringLiteral("cittaA")).setText(QStringLiteral("TO"));
         },
         " and mid(" + kCitta + ",1, 3) = \"ROM\" and mid(" + kCitta + ",1, 2) = \"TO\"",
         " and mid(" + kCitta + ",1, 3) = \"ROM\" and mid(" + kCitta + ",1, 2) = \"TO\"", QString()},
        {"contains, with a quote",
         [&] {
             l.SSCheck1->setChecked(true);
             box(l, QStringLiteral("Quartiere")).setText(QStringLiteral("a\"b"));
         },
         " and InStr(UCase(Quartiere), \"A\"\"B\") <> 0", " and InStr(UCase(Quartiere), \"A\"\"B\") <> 0", QString()},
        {"first name and phone",
         [&] {
             box(l, QStringLiteral("Nome")).setText(QStringLiteral("GI"));
             box(l, QStringLiteral("tel")).setText(QStringLiteral("06"));
         },
         " and mid(telefono,1, 2) = \"06\"", " and mid(nome,1, 2) = \"GI\"", QString()},
        {"country", [&] { l.Combo1[6].setCurrentIndex(5); }, " and nPAESE = 5", " and nPAESE = 5", QString()},
        {"council", [&] { l.TEXT17->setCurrentIndex(l.TEXT17->findText(QStringLiteral("ROMA"))); }, {}, {}, {}},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // Resets the list's filter and the contains check, so each case starts from empty boxes.
        l.Command1_Click();  // clears the list's filter
        l.SSCheck1->setChecked(false);
        c.prepara();
        const QString cons = Globali::FiltroCons;  // the list's council term, which every register starts with
        // Only choosing a council fills the list's council term; the other cases leave it empty.
        EXPECT_EQ(cons.isEmpty(), std::string(c.nome) != "council");
        // Creating the instance, without showing it, is already enough to compute the resources
        // filter.
        Sch_loc::instance();
        EXPECT_EQ(Globali::FiltroRisorse, cons + c.locali);
        // The filter toggle is hidden exactly when the register has no filter to apply.
        EXPECT_EQ(Sch_loc::instance().SSRibbon1->isHidden(), (cons + c.locali).isEmpty());
        Sch_loc::unload();
        Sch_Pub::instance();
        EXPECT_EQ(Globali::FiltroRisorse, cons + c.pubblicazioni);
        Sch_Pub::unload();
        Sch_Mat::instance();
        EXPECT_EQ(Globali::FiltroRisorse, cons + c.materiali);
        Sch_Mat::unload();
        // Closing the window does not reset the global; the next register to open recomputes it.
        EXPECT_EQ(Globali::FiltroRisorse, cons + c.materiali);  // kept after the close
        flush();
    }
}

// Checks the filter against an archive where some filtered fields are absent.
TEST_F(RegistriTest, FilterLeavesOutTheFieldsAnArchiveLacks)
{
    // An archive whose premises have neither a district nor a country code.
    db::Database d = db::createDatabase(file(QStringLiteral("vecchio.mdb")));
    // A premises table with only a counter, council, country name and city; there is no Quartiere
    // and no nPAESE.
    db::TableDef t(QStringLiteral("locali"));
    t.appendField(testutil::contatore());
    for (const QString &campo : {QStringLiteral("consiglio"), QStringLiteral("paese"), kCitta})
        t.appendField(db::createField(campo, db::dbText, 50));
    d.appendTableDef(t);

    Lista &l = lista();
    box(l, QStringLiteral("Quartiere")).setText(QStringLiteral("NORD"));
    box(l, QStringLiteral("Citta")).setText(QStringLiteral("RO"));
    l.Combo1[6].setCurrentIndex(3);
    // Given this database, only the fields the table has produce terms: the district and country
    // code terms are dropped and the city term is kept.
    EXPECT_EQ(Registri::filtro_risorse(QStringLiteral("locali"), d), " and mid(" + kCitta + ",1, 2) = \"RO\"");
    // Without a database argument, the fixture's archive has all three fields, and the terms
    // appear in the order city, district, country.
    EXPECT_EQ(Registri::filtro_risorse(QStringLiteral("locali")),
              " and mid(" + kCitta + ",1, 2) = \"RO\" and mid(Quartiere,1, 4) = \"NORD\" and nPAESE = 3");
    d.close();
}

TEST_F(RegistriTest, FilterToggleAndHeaderSortNarrowAndOrderTheRows)
{
    // a and c have cities beginning with ROM; the districts Z, A and M give a distinct order when
    // sorted.
    const qint64 a = riga("locali", {{"consiglio", "C1"}, {"città", "ROMA"}, {"quartiere", "Z"}});
    const qint64 b = riga("locali", {{"consiglio", "C2"}, {"città", "TORINO"}, {"quartiere", "A"}});
    const qint64 c = riga("locali", {{"consiglio", "C3"}, {"città", "ROMAGNANO"}, {"quartiere", "M"}});
    Lista &l = lista();
    box(l, QStringLiteral("Citta")).setText(QStringLiteral("ROM"));
    Sch_loc &r = mostra<Sch_loc>();
    // The register opens unfiltered even though a list box is filled; the filter applies only
    // after the toggle is clicked.
    EXPECT_EQ(idsRegistro(r), (QList<qint64>{a, b, c}));  // opens unfiltered
    EXPECT_EQ(r.TotaleSS->text(), QStringLiteral("Num. 3"));
    // The first click applies the filter, so b (TORINO) drops out.
    QTest::mouseClick(r.SSRibbon1, Qt::LeftButton);
    EXPECT_EQ(idsRegistro(r), (QList<qint64>{a, c}));
    // Sorting by the district keeps the filter: M (c) comes before Z (a), and the count follows
    // the two rows shown.
    r.TDBGrid1_HeadClick(3);  // Quartiere, filter kept
    EXPECT_EQ(idsRegistro(r), (QList<qint64>{c, a}));
    EXPECT_EQ(r.TotaleSS->text(), QStringLiteral("Num. 2"));
    // The second click lifts the filter, and the sort order is kept.
    QTest::mouseClick(r.SSRibbon1, Qt::LeftButton);
    EXPECT_EQ(idsRegistro(r), (QList<qint64>{a, b, c}));
    // A second header click on the same column still sorts ascending: A (b), M (c), Z (a).
    r.TDBGrid1_HeadClick(3);
    EXPECT_EQ(idsRegistro(r), (QList<qint64>{b, c, a}));
    Sch_loc::unload();
    flush();

    // "Contains", with a quote in the text: the statement still runs.
    const qint64 d = riga("locali", {{"consiglio", "C4"}, {"quartiere", "VIA \"NORD\""}});
    l.SSCheck1->setChecked(true);
    box(l, QStringLiteral("Citta")).clear();
    // With the contains check, "a "n" upper-cases to A "N, which occurs inside VIA "NORD".
    box(l, QStringLiteral("Quartiere")).setText(QStringLiteral("a \"n"));
    Sch_loc &r2 = mostra<Sch_loc>();
    QTest::mouseClick(r2.SSRibbon1, Qt::LeftButton);
    EXPECT_EQ(idsRegistro(r2), QList<qint64>{d});
    // An empty message log shows the statement ran without raising an error box.
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
}

// ---- purge, add, edit, delete ------------------------------------------------------------------------

TEST_F(RegistriTest, RowsWithoutCouncilArePurgedAtLoadAndAtClose)
{
    // For each table, one row has a null council, one has an empty council, and one is kept.
    for (const char *t : {"locali", "pubblicazioni", "materiali"}) {
        SCOPED_TRACE(t);
        const QString tabella = QString::fromLatin1(t);
        riga(tabella, {{"consiglio", QVariant()}});
        riga(tabella, {{"consiglio", QString()}});
        const qint64 tenuta = riga(tabella, {{"consiglio", "ROMA"}});
        lista();
        Registro *r = tabella == "locali" ? static_cast<Registro *>(&Sch_loc::instance())
                      : tabella == "materiali" ? static_cast<Registro *>(&Sch_Mat::instance())
                                               : static_cast<Registro *>(&Sch_Pub::instance());
        // Creating the register already purged both council-less rows, so only the kept row
        // remains.
        EXPECT_EQ(ids("select id from " + tabella), QList<qint64>{tenuta});
        // A row added and left without a council goes when the window closes.
        r->Show();
        // Command2 adds a blank row, which is written at once (two rows); Command1 closes the
        // window, and the close removes that row again.
        QTest::mouseClick(r->Command2, Qt::LeftButton);
        EXPECT_EQ(conta(archivio, tabella), 2);
        QTest::mouseClick(r->Command1, Qt::LeftButton);
        flush();
        EXPECT_EQ(ids("select id from " + tabella), QList<qint64>{tenuta});
    }
}

// When no row lacks a council, opening and closing the registers must not need the write lock held
// by another process.
TEST_F(RegistriTest, RegistersOpenAndCloseBesideAnotherCopyWritingWithoutWaitingWhenNoRowLacksACouncil)
{
    riga(QStringLiteral("locali"), {{"consiglio", "ROMA"}});
    lista();
    // Another copy writes into the archive, holding its lock for as long as the windows are used; a wait
    // for that lock is counted and ends at once (as the time-out would).
    testutil::AltroProcesso altro(archivio, "UPDATE schedap SET citta = citta");
    ASSERT_TRUE(altro.tiene());
    int attese = 0;
    // Every wait for a busy lock is counted, and returning false gives up at once instead of
    // waiting for the time-out.
    db::setBusyWait([&](int) {
        ++attese;
        return false;
    });
    const std::function<Registro &()> registri[] = {
        [] () -> Registro & { return Sch_loc::instance(); },
        [] () -> Registro & { return Sch_Pub::instance(); },
        [] () -> Registro & { return Sch_Mat::instance(); },
    };
    for (const auto &registro : registri) {
        Registro &r = registro();
        r.Show();
        SCOPED_TRACE(r.objectName().toStdString());
        QTest::mouseClick(r.Command1, Qt::LeftButton);
        flush();
    }
    // The hook is restored before the checks, so a failing check does not leave it installed.
    db::setBusyWait({});
    EXPECT_EQ(attese, 0);
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty()) << vb::MsgBoxScript::log().value(0).prompt.toStdString();
    EXPECT_TRUE(altro.fine('C'));
    // The single premises row is still there: nothing was purged or written.
    EXPECT_EQ(conta(archivio, QStringLiteral("locali")), 1);
}

TEST_F(RegistriTest, EnterInARowKeepsTheTypedCouncilAndLeavesTheDataControlOnTheRowAsStored)
{
    aggiungi({{QStringLiteral("cognome"), QStringLiteral("A")}, {QStringLiteral("consiglio"), QStringLiteral("1-ROMA")}});
    riga("pubblicazioni", {{"consiglio", "1-ROMA"}, {"nome", "GIORNALE"}});
    Sch_Pub &r = mostra<Sch_Pub>();
    // The council already exists in the box's list, so a completing box would have turned the
    // typing into it.
    ASSERT_GE(r.Combo2->findText(QStringLiteral("1-ROMA")), 0);
    // The council box completes nothing: what is typed is what is stored.
    QTest::mouseClick(r.Command2, Qt::LeftButton);
    // Publications keep the council's case as typed, unlike premises, which upper-case it.
    scrivi(r.Combo2, QStringLiteral("1-ro"));
    EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("1-ro"));
    QTest::keyClick(r.Combo2, Qt::Key_Return);
    attendi();
    // A count typed and confirmed with Enter: the data control's record holds it too.
    scrivi(&r.txtFields[5], QStringLiteral("4"));
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    attendi();
    db::Recordset rs = r.Data1->recordset();
    EXPECT_EQ(rs.value(QStringLiteral("consiglio")).toString(), QStringLiteral("1-ro"));
    EXPECT_EQ(rs.value(QStringLiteral("tiratura")).toInt(), 4);
    // The same on a row read before the edit.
    rs.moveFirst();
    attendi();
    ASSERT_TRUE(rs.value(QStringLiteral("tiratura")).isNull());
    scrivi(&r.txtFields[5], QStringLiteral("7"));
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    attendi();
    EXPECT_EQ(r.Data1->recordset().value(QStringLiteral("tiratura")), QVariant(7));
    // Moving away leaves the edited first row behind; the archive's last row by id is the added
    // one, with the typed council and count.
    rs.moveLast();
    attendi();
    EXPECT_EQ(righe(archivio, QStringLiteral("select id, consiglio, tiratura from pubblicazioni order by id")).last(),
              (QVariantList{QStringLiteral("1-ro"), 4}));
}

TEST_F(RegistriTest, PremisesAddedEditedAndDeletedThroughTheWindowFromTheList)
{
    const qint64 primo = riga("locali", {{"consiglio", "MILANO"}, {"npaese", 2}, {"paese", "X"}});
    Lista &l = lista();
    int paesi = 0;
    QString secondoPaese;
    // The list's button opens the premises register modally; the script runs against that window
    // while it is open.
    vb::ModalScript::push([&](QWidget &w) {
        auto &r = static_cast<Sch_loc &>(w);
        paesi = r.Combo1[1].count();
        secondoPaese = r.Combo1[1].itemText(1);
        // The code label shows the row's country in the box, whatever name the row holds.
        EXPECT_EQ(r.Combo1[1].currentText(), secondoPaese);
        QTest::mouseClick(r.Command2, Qt::LeftButton);
        // Adding a row puts the focus on the council box.
        EXPECT_EQ(r.focusWidget(), r.Combo2);
        scrivi(r.Combo2, QStringLiteral("roma-12"));
        // Premises upper-case the council as it is typed.
        EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("ROMA-12"));
        r.Combo1[1].setCurrentIndex(4);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to run the
        // handler. Index 4 gives code 5 in the label, which is how code 2 matched index 1 above.
        emit r.Combo1[1].activated(4);
        EXPECT_EQ(r.Label2->text(), QStringLiteral("5"));
        scrivi(&r.txtFields[2], QStringLiteral("roma"));
        scrivi(&r.txtFields[6], QStringLiteral("bianchi"));
        // Enter writes the new row, and Command1 closes the window, ending the modal call.
        QTest::keyClick(&r.txtFields[6], Qt::Key_Return);  // Enter writes the row
        QTest::mouseClick(r.Command1, Qt::LeftButton);
    });
    QTest::mouseClick(l.SSCommand1, Qt::LeftButton);
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("Sch_loc")});
    // More than five countries means index 4 existed, so the label check above was meaningful.
    ASSERT_GT(paesi, 5);
    flush();
    QList<QVariantList> lette = righe(archivio, "select * from locali order by id");
    ASSERT_EQ(lette.size(), 2);
    // In the stored row the council, city and manager are upper-cased, the code is 5, and the
    // country name is filled in from the box.
    EXPECT_EQ(lette[1][0].toString(), QStringLiteral("ROMA-12"));
    EXPECT_EQ(lette[1][2].toInt(), 5);
    EXPECT_EQ(lette[1][3].toString(), QStringLiteral("ROMA"));
    EXPECT_EQ(lette[1][7].toString(), QStringLiteral("BIANCHI"));
    EXPECT_FALSE(lette[1][1].toString().isEmpty());  // the country's name

    // An edit left in a box is written when the window closes; delete asks first.
    Sch_loc &r = mostra<Sch_loc>();
    // The phone is typed but not confirmed with Enter; closing the window is what writes it.
    scrivi(&r.txtFields[5], QStringLiteral("0612"));
    QTest::mouseClick(r.Command1, Qt::LeftButton);
    flush();
    EXPECT_EQ(righe(archivio, QStringLiteral("select id, telefono from locali where id = %1").arg(primo)),
              QList<QVariantList>{QVariantList{QStringLiteral("0612")}});

    Sch_loc &r2 = mostra<Sch_loc>();
    // Answering No leaves both rows in place.
    vb::MsgBoxScript::push(vb::vbNo);
    QTest::mouseClick(r2.Command3, Qt::LeftButton);
    EXPECT_EQ(conta(archivio, QStringLiteral("locali")), 2);
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(r2.Command3, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_EQ(vb::MsgBoxScript::log()[1].prompt, QStringLiteral("Vuoi cancellare il Locale Selezionato?"));
    EXPECT_EQ(vb::MsgBoxScript::log()[1].title, QStringLiteral("ATTENZIONE"));
    // The first row is gone; the row added through the window has the next id and stays.
    EXPECT_EQ(ids("select id from locali"), QList<qint64>{primo + 1});
    EXPECT_EQ(idsRegistro(r2), QList<qint64>{primo + 1});
    // The last row deleted: the count keeps its text, the detail panel is cut off.
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(r2.Command3, Qt::LeftButton);
    EXPECT_EQ(r2.TotaleSS->text(), QStringLiteral("Num. 1"));
    EXPECT_LT(r2.height(), r2.SSPanel1->geometry().bottom());
}

TEST_F(RegistriTest, EscInABoxDropsTheTypingAndOutsideLeavesTheWindow)
{
    riga("locali", {{"consiglio", "MILANO"}, {"telefono", "011"}});
    lista();
    Sch_loc &r = mostra<Sch_loc>();
    scrivi(&r.txtFields[5], QStringLiteral("0612"));
    // Esc in a box restores the stored value "011" and leaves the window open.
    QTest::keyClick(&r.txtFields[5], Qt::Key_Escape);
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("011"));
    EXPECT_TRUE(Sch_loc::isLoaded());
    r.TDBGrid1->setFocus();
    // Esc on the grid closes the register without writing the dropped typing.
    QTest::keyClick(r.TDBGrid1, Qt::Key_Escape);
    flush();
    EXPECT_FALSE(Sch_loc::isLoaded());
    EXPECT_EQ(righe(archivio, QStringLiteral("select id, telefono from locali")), QList<QVariantList>{QVariantList{QStringLiteral("011")}});
}

TEST_F(RegistriTest, PublicationsKeepCouncilCaseTakeOnlyDigitsInPrintRunAndReportARefusedValue)
{
    riga("pubblicazioni", {{"consiglio", "Roma"}, {"tiratura", 10}});
    Sch_Pub &r = mostra<Sch_Pub>();
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("10"));
    // The combo box appends to the stored "Roma" and keeps its case.
    scrivi(r.Combo2, QStringLiteral("-x"));
    EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("Roma-x"));
    // The print-run box accepts only digits and a point, so "1a2.5b" becomes "12.5", stored as a
    // real number.
    scrivi(&r.txtFields[5], QStringLiteral("1a2.5b"));
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("12.5"));
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    EXPECT_EQ(righe(archivio, "select id, consiglio, tiratura from pubblicazioni"),
              (QList<QVariantList>{{"Roma-x", 12.5}}));

    // "." is no number: the field is named, the row stays and keeps the typed text until Esc.
    scrivi(&r.txtFields[5], QStringLiteral("."));
    QTest::keyClick(&r.txtFields[5], Qt::Key_Return);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("Tiratura"))) << vb::MsgBoxScript::log()[0].prompt.toStdString();
    ASSERT_TRUE(Sch_Pub::isLoaded());
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("."));
    QTest::keyClick(&r.txtFields[5], Qt::Key_Escape);
    EXPECT_EQ(r.txtFields[5].text(), QStringLiteral("12.5"));
    // Left in the box when the window closes, it is named again, dropped, and the window closes.
    scrivi(&r.txtFields[5], QStringLiteral("."));
    QTest::mouseClick(r.Command1, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("Tiratura")));
    EXPECT_TRUE(vb::MsgBoxScript::log()[1].prompt.contains(QStringLiteral("si chiude senza registrare")));
    EXPECT_FALSE(Sch_Pub::isLoaded());
    EXPECT_EQ(righe(archivio, "select id, consiglio, tiratura from pubblicazioni"),
              (QList<QVariantList>{{"Roma-x", 12.5}}));
}

TEST_F(RegistriTest, MalformedCouncilFlashesAndComesBackWithTheFocus)
{
    riga("locali", {{"consiglio", "ROMA"}});
    Sch_loc &r = mostra<Sch_loc>();
    // "--" is appended to ROMA. Moving the focus away makes the window put the focus back on the
    // council box, with the text kept.
    scrivi(r.Combo2, QStringLiteral("--"));
    r.txtFields[2].setFocus();
    attendi();
    EXPECT_EQ(r.Combo2->currentText(), QStringLiteral("ROMA--"));
    EXPECT_EQ(r.focusWidget(), r.Combo2);
}

// ---- materials --------------------------------------------------------------------------------------

TEST_F(RegistriTest, MaterialsRowTotalRoundsHalfEvenAndColumnTotalsCountNullAsZero)
{
    // Column totals, with null counted as zero: cassettea 2 + 0 + 3 = 5 (label 1), video 0 + 5 + 1
    // = 6 (label 2), totale 2 + 5 + 4 = 11 (label 10), and an unused column gives 0 (label 3).
    // Each label has a leading space.
    riga("materiali", {{"consiglio", "A"}, {"cassettea", 2}, {"video", QVariant()}, {"totale", 2}});
    riga("materiali", {{"consiglio", "B"}, {"cassettea", QVariant()}, {"video", 5}, {"totale", 5}});
    riga("materiali", {{"consiglio", "C"}, {"cassettea", 3}, {"video", 1}, {"totale", 4}});
    Sch_Mat &r = mostra<Sch_Mat>();
    ASSERT_EQ(r.Label1.count(), 11);
    EXPECT_EQ(r.Label1[1].text(), QStringLiteral(" 5"));
    EXPECT_EQ(r.Label1[2].text(), QStringLiteral(" 6"));
    EXPECT_EQ(r.Label1[10].text(), QStringLiteral(" 11"));
    EXPECT_EQ(r.Label1[3].text(), QStringLiteral(" 0"));
    EXPECT_EQ(r.TotaleSS->text(), QStringLiteral("Num. 3"));

    // Counts 2.5 and 1.5 give 4: 0 + 2.5 becomes 2, then 2 + 1.5 = 3.5 becomes 4.
    QTest::mouseClick(r.Command2, Qt::LeftButton);
    scrivi(r.Combo2, QStringLiteral("d"));
    // Non-digits are dropped while typing, so "2a.5" becomes "2.5".
    scrivi(&r.txtFields[1], QStringLiteral("2a.5"));
    EXPECT_EQ(r.txtFields[1].text(), QStringLiteral("2.5"));
    scrivi(&r.txtFields[2], QStringLiteral("1.5"));
    QTest::keyClick(&r.txtFields[2], Qt::Key_Return);
    attendi();
    // The row as stored: the counts are whole numbers.
    EXPECT_EQ(r.Text1->text().trimmed(), QStringLiteral("4"));
    EXPECT_EQ(r.txtFields[1].text(), QStringLiteral("2"));
    EXPECT_EQ(righe(archivio, "select id, consiglio, totale from materiali where consiglio = \"D\""),
              (QList<QVariantList>{{"D", 4}}));
    // The grand total takes in the new row: 11 + 4 = 15.
    EXPECT_EQ(r.Label1[10].text(), QStringLiteral(" 15"));
    // The box holds at most nine characters, so the tenth digit is refused.
    scrivi(&r.txtFields[3], QStringLiteral("1234567890"));
    EXPECT_EQ(r.txtFields[3].text(), QStringLiteral("123456789"));

    // After a delete the totals leave the row out. The count typed last was written when the cursor left
    // the row, and the row's total with it: the row's total is always the sum of its stored counts.
    vb::MsgBoxScript::push(vb::vbYes);
    // Moving to the first row writes the new row's 123456789 and recomputes its total: 2 + 2 +
    // 123456789 = 123456793. The row deleted next is row A (count 2, total 2).
    r.Data1->recordset().moveFirst();
    QTest::mouseClick(r.Command3, Qt::LeftButton);
    // The cassettea total is 5 - 2 (row A) + 2 (the new row) = 5.
    EXPECT_EQ(r.Label1[1].text(), QStringLiteral(" 5"));  // 3 + the new row's 2 (cassettea is box 2)
    EXPECT_EQ(righe(archivio, "select id, totale from materiali where consiglio = \"D\""),
              (QList<QVariantList>{{2 + 2 + 123456789}}));
    EXPECT_EQ(r.Label1[10].text(), QStringLiteral(" 123456802"));  // 5 + 4 + the row's 123456793
    // The materials delete prompt differs in wording from the premises one.
    EXPECT_EQ(vb::MsgBoxScript::log().last().prompt, QStringLiteral("Vuoi cancellare La registrazione Selezionato?"));
}

// ---- Excel exports ----------------------------------------------------------------------------------

TEST_F(RegistriTest, ExportsWriteTitleHeadingsRecordsAndMaterialsTotals)
{
    // A null phone in one premises row checks that an empty cell is written for it; the MILANO
    // rows make the materials totals add across two rows.
    riga("locali", {{"consiglio", "ROMA"}, {"città", "ROMA"}, {"telefono", QVariant()}, {"responsabile", "R"}});
    riga("locali", {{"consiglio", "MILANO"}});
    riga("pubblicazioni", {{"consiglio", "ROMA"}, {"nome", "GIORNALE"}, {"tiratura", 1500}});
    riga("materiali", {{"consiglio", "ROMA"}, {"cassettea", 3}, {"totale", 3}});
    riga("materiali", {{"consiglio", "MILANO"}, {"cassettea", 4}, {"video", 1}, {"totale", 5}});

    // Clicks the export button. The window is hidden but stays loaded, exactly one workbook is
    // handed to the opener, and it is read back. An empty workbook is returned when none was
    // opened so the checks can continue.
    const auto leggi = [&](Registro &r) {
        aperti.clear();
        QTest::mouseClick(r.SSCommand1, Qt::LeftButton);
        EXPECT_FALSE(r.isVisible());  // the window leaves the screen and stays loaded
        EXPECT_TRUE(r.isFormLoaded());
        EXPECT_EQ(aperti.size(), 1);
        return aperti.isEmpty() ? xl::Workbook() : xl::Workbook::open(aperti[0]);
    };

    {
        Sch_loc &r = mostra<Sch_loc>();
        // After sorting by council, MILANO comes before ROMA in rows 4 and 5.
        r.TDBGrid1_HeadClick(0);  // sorted by council: the export follows the order shown
        xl::Workbook w = leggi(r);
        xl::Worksheet &f = w.activeSheet();
        EXPECT_EQ(f.value(2, 1).toString(), QStringLiteral("Locali"));
        // The title row is filled across 13 columns; in the heading row only columns 2 to 13 are
        // filled.
        for (int c = 1; c <= 13; ++c)
            EXPECT_EQ(f.style(2, c).fillIndex, 8) << c;
        EXPECT_NE(f.style(3, 1).fillIndex.value_or(0), 6);
        for (int c = 2; c <= 13; ++c)
            EXPECT_EQ(f.style(3, c).fillIndex, 6) << c;
        // The headings start in column 2, so column 1 is left free.
        const QStringList titoli{"Consiglio", "Paese", kCitta, "Quartiere", "Indirizzo", "Telefono", "Responsabile"};
        for (int k = 0; k < titoli.size(); ++k)
            EXPECT_EQ(f.value(3, k + 2).toString(), titoli[k]);
        EXPECT_EQ(f.value(4, 2).toString(), QStringLiteral("MILANO"));
        EXPECT_EQ(f.value(5, 2).toString(), QStringLiteral("ROMA"));
        // The null phone gives either no cell or an empty one.
        EXPECT_FALSE(f.value(5, 7).isValid() && !f.value(5, 7).toString().isEmpty());
        EXPECT_EQ(f.value(5, 8).toString(), QStringLiteral("R"));
        EXPECT_EQ(f.lastRow(), 5);
        // The columns fitted to the rows as well as to the captions.
        xl::Workbook prova;
        xl::Worksheet &misura = prova.activeSheet();
        misura.setValue(1, 2, QStringLiteral("MILANO"));
        misura.setValue(1, 3, QStringLiteral("Consiglio"));
        misura.autoFitColumns(1, 26);
        EXPECT_GE(f.columnWidth(2), misura.columnWidth(2));
        EXPECT_GT(f.columnWidth(2), 6.0);
        // Shown again from the list: the same window, its order kept.
        r.Show();
        // Showing the register again reuses the window, and its record source keeps the order
        // chosen by the header click.
        EXPECT_EQ(r.Data1->recordSource(), QStringLiteral("select * from locali order by consiglio"));
    }
    {
        Sch_Pub &r = mostra<Sch_Pub>();
        xl::Workbook w = leggi(r);
        xl::Worksheet &f = w.activeSheet();
        EXPECT_EQ(f.value(2, 1).toString(), QStringLiteral("Pubblicazioni"));
        // Publications put the name in column 6 and the print run in column 7.
        EXPECT_EQ(f.value(3, 6).toString(), QStringLiteral("Nome Pubb."));
        EXPECT_EQ(f.value(4, 6).toString(), QStringLiteral("GIORNALE"));
        EXPECT_EQ(f.value(4, 7).toDouble(), 1500);
    }
    {
        Sch_Mat &r = mostra<Sch_Mat>();
        xl::Workbook w = leggi(r);
        xl::Worksheet &f = w.activeSheet();
        EXPECT_EQ(f.value(2, 1).toString(), QStringLiteral("Materiali"));
        EXPECT_EQ(f.value(3, 12).toString(), QStringLiteral("Totale"));
        EXPECT_EQ(f.value(4, 3).toDouble(), 3);
        // The totals row comes after the two records: cassettea 3 + 4 = 7, video 0 + 1 = 1, totale
        // 3 + 5 = 8, and an unused column gives 0. It is filled like the title row.
        EXPECT_EQ(f.value(6, 2).toString(), QStringLiteral("TOTALI"));
        EXPECT_EQ(f.value(6, 3).toDouble(), 7);
        EXPECT_EQ(f.value(6, 4).toDouble(), 1);
        EXPECT_EQ(f.value(6, 12).toDouble(), 8);
        EXPECT_EQ(f.value(6, 5).toDouble(), 0);
        for (int c = 1; c <= 13; ++c)
            EXPECT_EQ(f.style(6, c).fillIndex, 8) << c;
    }
}

TEST_F(RegistriTest, ExportNoProgramShowsTellsWhereItLiesAndTheWindowStays)
{
    riga("locali", {{"consiglio", "ROMA"}});
    Sch_loc &r = mostra<Sch_loc>();
    QString dato;
    // The previous opener is kept and restored after the click; this one records the path and
    // returns false, meaning no program opens workbooks.
    const vb::FileOpener prima = vb::setFileOpener([&](const QString &p) {
        dato = p;
        return false;  // no program on this desktop opens workbooks
    });
    QTest::mouseClick(r.SSCommand1, Qt::LeftButton);
    vb::setFileOpener(prima);
    ASSERT_FALSE(dato.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(dato));
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt,
              QStringLiteral("Il foglio di lavoro è stato salvato in:\n") + QDir::toNativeSeparators(dato));
    EXPECT_TRUE(r.isVisible());
}

TEST_F(RegistriTest, ExportThatCannotBeWrittenIsReportedAndTheWindowStays)
{
    riga("locali", {{"consiglio", "ROMA"}});
    Sch_loc &r = mostra<Sch_loc>();
    // A plain file is put where the reports folder's parent should be, so the folder cannot be
    // created and the workbook cannot be written.
    const QString occupato = dir.filePath(QStringLiteral("un file"));
    ASSERT_NO_FATAL_FAILURE(testutil::writeFile(occupato, QByteArray()));
    xl::setReportsFolder(occupato + QStringLiteral("/rapporti"));
    QTest::mouseClick(r.SSCommand1, Qt::LeftButton);
    // Nothing is handed to the opener; a message reports the failure, and the window stays.
    EXPECT_TRUE(aperti.isEmpty());
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.startsWith(QStringLiteral("Impossibile scrivere il foglio di lavoro:")));
    EXPECT_TRUE(r.isVisible());
}

}  // namespace
