// The structure-history window: the views, the entry of a council and the order of its checks, the
// quarter generation, the row buttons and "Elimina".
#include "tests/history/fixture.h"

#include <QApplication>
#include <QTest>

#include "platform/forms/forms.h"
#include "platform/runtime/dates.h"

namespace {

// The current year, read once from vb::Today, sets the bounds the cases below test: a year past it
// is refused on entry, while the row buttons may go beyond it.
const int annoCorrente = vb::Today().year();

// Opens the entry panel and fills it: months by index (0 March .. 3 December), -1 none.
void compila(TotStru &t, const QString &codice, int meseDa, const QString &annoDa, int meseA, const QString &annoA)
{
    // Command1 opens the entry panel before its fields are filled; a month index of -1 leaves that
    // box with no choice, which Conferma counts as missing data.
    QTest::mouseClick(t.Command1, Qt::LeftButton);
    t.Text1->setText(codice);
    t.Combo1->setCurrentIndex(meseDa);
    t.Text2->setText(annoDa);
    t.Combo2->setCurrentIndex(meseA);
    t.Text3->setText(annoA);
}

}  // namespace

TEST_F(StoricoTest, EmptyHistoryOpensFromTheListWithNothingToShow)
{
    // visto proves the scripted handler ran at all, since the window opens modally from the list
    // and the checks inside run only through ModalScript.
    bool visto = false;
    vb::ModalScript::push([&](QWidget &w) {
        auto &t = static_cast<TotStru &>(w);
        visto = true;
        EXPECT_EQ(t.Caption(), QStringLiteral("Processo Strutturale..."));
        EXPECT_EQ(t.Data1->databaseName(), archivio);
        EXPECT_EQ(t.TDBGrid1->ApproxCount(), 0);
        // With an empty archive the council grid has one column and the quarter grid two, the
        // first captioned "Date".
        EXPECT_EQ(t.TDBGrid1->Columns().Count(), 1);
        ASSERT_EQ(t.TDBGrid2->Columns().Count(), 2);
        EXPECT_EQ(t.TDBGrid2->Columns(0).Caption(), QStringLiteral("Date"));
        EXPECT_FALSE(t.TDBGrid2->isVisible());
        EXPECT_FALSE(t.SSPanel1->isVisible());
        EXPECT_FALSE(t.BaseX->isVisible());
        // With no council followed, the comparison box holds only "(nessuno)".
        EXPECT_EQ(voci(t.Combo3), QStringList{QStringLiteral("(nessuno)")});
        EXPECT_EQ(t.Combo1->count(), 4);
        QTest::mouseClick(t.Command2, Qt::LeftButton);  // Elimina: nothing to delete, nothing asked
        QTest::mouseClick(t.Command7, Qt::LeftButton);  // Varia: no dialog
        // Command3 closes the window; without it the modal call made by the list would not return.
        QTest::mouseClick(t.Command3, Qt::LeftButton);
    });
    // Stat on the list opens the history window; flush then runs the pending events, so the close
    // has finished before isLoaded is checked.
    QTest::mouseClick(Lista::instance().Stat, Qt::LeftButton);
    flush();
    EXPECT_TRUE(visto);
    EXPECT_FALSE(TotStru::isLoaded());
    EXPECT_TRUE(messaggi().isEmpty());
    EXPECT_EQ(vb::ModalScript::log(), QStringList{QStringLiteral("TotStru")});
}

TEST_F(StoricoTest, ConfermaGeneratesTheQuartersAcrossTheYearAndShowsTheNewCouncil)
{
    // One followed council with one counted quarter, so the window opens on it with the quarter
    // grid and the row buttons shown.
    consiglio(QStringLiteral("1-ROMA"));
    trimestre(QStringLiteral("1-ROMA"), QDate(2000, 3, 21), 4);
    TotStru &t = finestra();
    ASSERT_EQ(t.consiglioCorrente(), QStringLiteral("1-ROMA"));
    EXPECT_TRUE(t.TDBGrid2->isVisible());
    EXPECT_TRUE(t.SSPanel1->isVisible());

    // December of one year to March of the next: two rows.
    compila(t, QStringLiteral("2-ROMA"), 3, QStringLiteral("2019"), 0, QStringLiteral("2020"));
    // Command4 confirms. Month index 3 is December and 0 is March, so December 2019 to March 2020
    // gives 21/12/2019 and 21/03/2020: two rows, both with no count.
    QTest::mouseClick(t.Command4, Qt::LeftButton);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(u'|').toStdString();
    EXPECT_EQ(righeListe(QStringLiteral("2-ROMA")), (QStringList{"21/12/2019=", "21/03/2020="}));
    EXPECT_EQ(codiciTesta(), (QStringList{"1-ROMA", "2-ROMA"}));
    EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("2-ROMA"));
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 2);
    EXPECT_FALSE(t.BaseX->isVisible());
    // The new code joins the comparison box after "(nessuno)", in code order.
    EXPECT_EQ(voci(t.Combo3), (QStringList{"(nessuno)", "1-ROMA", "2-ROMA"}));

    // March to March of the next year: five rows; the lowest year allowed.
    t.Combo3->setCurrentIndex(1);
    // March 1960 to March 1961 gives March, June, September and December 1960 plus March 1961:
    // five rows. 1960 is accepted as a start year; 1959 is refused in the next test.
    compila(t, QStringLiteral("3-ROMA"), 0, QStringLiteral("1960"), 0, QStringLiteral("1961"));
    QTest::mouseClick(t.Command4, Qt::LeftButton);
    EXPECT_EQ(righeListe(QStringLiteral("3-ROMA")),
              (QStringList{"21/03/1960=", "21/06/1960=", "21/09/1960=", "21/12/1960=", "21/03/1961="}));
    // Confirming resets the comparison box to "(nessuno)", although index 1 was chosen before.
    EXPECT_EQ(t.Combo3->currentIndex(), 0);
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 5);
    // The council already stored keeps its row and its count.
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")), QStringList{"21/03/2000=4"});
}

TEST_F(StoricoTest, ConfermaChecksInOrderAndWritesNothingWhenOneFails)
{
    consiglio(QStringLiteral("7-AB"));
    consiglio(QStringLiteral("8-AB"));
    // anno is the current year and oltre the next; oltre is refused as either year.
    const QString anno = QString::number(annoCorrente);
    const QString oltre = QString::number(annoCorrente + 1);
    // Each case holds the panel's fields, the one message expected and, where set, a pointer to
    // the TotStru box that must hold the focus afterwards.
    const struct {
        const char *codice;
        int meseDa;
        QString annoDa;
        int meseA;
        QString annoA;
        const char *messaggio;
        // nullptr means the focus is not checked for that case.
        QLineEdit *TotStru::*fuoco;
    } casi[] = {
        {"", 0, "2000", 0, "2001", "Completa dati!", nullptr},
        {"5-AB", -1, "2000", 0, "2001", "Completa dati!", nullptr},
        {"5-AB", 0, "2000", -1, "2001", "Completa dati!", nullptr},
        {"5-AB", 0, "", 0, "", "Anno Errato!", &TotStru::Text2},  // empty years are no missing data
        {"5--AB", 0, "", 0, "", "Codice del consiglio non valido!", &TotStru::Text1},
        {"5-AB", 0, "1959", 0, "2001", "Anno Errato!", &TotStru::Text2},
        {"5-AB", 0, oltre, 0, oltre, "Anno Errato!", &TotStru::Text2},
        {"5-AB", 0, "1960", 0, oltre, "Anno Errato!", &TotStru::Text3},
        {"5-AB", 0, "2000", 3, "2000", "Il scecondo anno deve essere maggiore del primo!!!", &TotStru::Text3},
        {"5-AB", 0, anno, 0, "1999", "Il scecondo anno deve essere maggiore del primo!!!", &TotStru::Text3},
        {"8-ab", 0, "2000", 0, "2001", "Consiglio Già inserito!", nullptr},
    };
    TotStru &t = finestra();
    // The cases show the order of the checks: missing code or month first, then empty years, then
    // the code's form, then the year range, then the order of the years, and the duplicate last.
    // So "5--AB" with empty years gets the code message, and March to December of 2000 is refused
    // because the second year must be strictly greater, whatever the months.
    for (const auto &c : casi) {
        SCOPED_TRACE(std::string(c.codice) + " " + c.annoDa.toStdString() + "-" + c.annoA.toStdString());
        // Reset so that each case sees only its own message.
        vb::MsgBoxScript::reset();
        compila(t, QString::fromUtf8(c.codice), c.meseDa, c.annoDa, c.meseA, c.annoA);
        QTest::mouseClick(t.Command4, Qt::LeftButton);
        // ASSERT stops at the first case that does not fail with exactly its message, since every
        // later case expects the panel to be still open.
        ASSERT_EQ(messaggi(), QStringList{QString::fromUtf8(c.messaggio)});
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("ATTENZIONE"));
        // A refusal leaves the entry panel open.
        EXPECT_TRUE(t.BaseX->isVisible());
        if (c.fuoco)
            EXPECT_EQ(t.focusWidget(), t.*c.fuoco);
    }
    // The council found by the last check is shown; nothing was written.
    EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("8-AB"));
    // No check wrote anything, not even the duplicate "8-ab", which matched "8-AB" regardless of
    // case and moved the window onto it.
    EXPECT_EQ(codiciTesta(), (QStringList{"7-AB", "8-AB"}));
    EXPECT_EQ(testutil::conta(archivio, QStringLiteral("liste")), 0);

    // The years take digits only; the council box turns typed letters to capitals.
    compila(t, QString(), 0, QString(), 0, QString());
    // Typed key by key, the letter and the dot are dropped.
    QTest::keyClicks(t.Text2, QStringLiteral("19a6.0"));
    EXPECT_EQ(t.Text2->text(), QStringLiteral("1960"));
    // Lower-case letters typed into the code box come out as capitals.
    QTest::keyClicks(t.Text1, QStringLiteral("3-roma"));
    EXPECT_EQ(t.Text1->text(), QStringLiteral("3-ROMA"));
}

TEST_F(StoricoTest, RowButtonsExtendAndTrimTheSeriesByOneQuarter)
{
    consiglio(QStringLiteral("1-ROMA"));
    trimestre(QStringLiteral("1-ROMA"), QDate(1960, 3, 21), 5);
    trimestre(QStringLiteral("1-ROMA"), QDate(1960, 6, 21), 6);
    // One row in 1960, the lowest entry year, and one in December of this year, so the buttons are
    // tested past both bounds of the entry checks.
    trimestre(QStringLiteral("1-ROMA"), QDate(annoCorrente, 12, 21), 7);
    TotStru &t = finestra();
    // A count typed in "Totale" is written into its row; "Date" takes no typing.
    QAbstractItemModel *m = t.TDBGrid2->model();
    // Only the count column takes edits, and setData writes the count into the stored row at once.
    EXPECT_FALSE(m->flags(m->index(1, 0)) & Qt::ItemIsEditable);
    ASSERT_TRUE(m->flags(m->index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m->setData(m->index(1, 1), QStringLiteral("16")));
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")).at(1), QStringLiteral("21/06/1960=16"));
    // Restores the count 6 so the series expected below holds.
    EXPECT_TRUE(m->setData(m->index(1, 1), QStringLiteral("6")));

    // Command11 adds the quarter before the first: before 21/03/1960 comes 21/12/1959, with no
    // count.
    QTest::mouseClick(t.Command11, Qt::LeftButton);  // Aggiungi Primo: below 1960 too
    // Command13 adds the quarter after the last: December of this year is followed by March of the
    // next, with no count.
    QTest::mouseClick(t.Command13, Qt::LeftButton);  // Aggiungi Ultimo: beyond this year too
    const QString ultimo = QStringLiteral("21/03/%1=").arg(annoCorrente + 1);
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")),
              (QStringList{"21/12/1959=", "21/03/1960=5", "21/06/1960=6",
                           QStringLiteral("21/12/%1=7").arg(annoCorrente), ultimo}));
    // Data2's current record moves to the row just added at the end.
    EXPECT_EQ(t.Data2->recordset().value(QStringLiteral("data")).toDate(), QDate(annoCorrente + 1, 3, 21));
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 5);

    // Two clicks remove 21/12/1959 and 21/03/1960; then five clicks of Cancella Ultimo on the
    // three rows left remove two, and the last click of Cancella Primo also leaves the single row.
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(t.Command10, Qt::LeftButton);  // Cancella Primo
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(t.Command12, Qt::LeftButton);  // Cancella Ultimo, one row always stays
    QTest::mouseClick(t.Command10, Qt::LeftButton);
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")), QStringList{"21/06/1960=6"});
    // The row buttons stay shown with one row left.
    EXPECT_TRUE(t.SSPanel1->isVisible());
    EXPECT_TRUE(messaggi().isEmpty());
}

TEST_F(StoricoTest, EliminaRemovesTheCouncilAndOnlyItsRowsWhateverItsCode)
{
    // A code holding double quotes and the words of an or condition; Elimina must still remove
    // only the rows of this exact code and leave the other council's.
    const QString strano = QStringLiteral("X\" or consiglio <> \"");
    consiglio(strano);
    consiglio(QStringLiteral("2-ROMA"));
    trimestre(strano, QDate(2001, 3, 21), 1);
    trimestre(QStringLiteral("2-ROMA"), QDate(2001, 3, 21), 2);
    trimestre(QStringLiteral("2-ROMA"), QDate(2001, 6, 21), 3);
    // A card carrying the same code, checked after the delete.
    const qint64 card = aggiungi({{QStringLiteral("consiglio"), strano}, {QStringLiteral("tipo"), 1}});
    TotStru &t = finestra();
    ASSERT_EQ(t.consiglioCorrente(), strano);
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 1);

    // Answering No to the confirmation leaves both councils.
    vb::MsgBoxScript::push(vb::vbNo);
    QTest::mouseClick(t.Command2, Qt::LeftButton);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).prompt, QStringLiteral("Vuoi Cancellare questa registrazione!?"));
    EXPECT_EQ(vb::MsgBoxScript::log().at(0).buttons, vb::vbYesNo | vb::vbQuestion);
    EXPECT_EQ(codiciTesta(), (QStringList{strano, "2-ROMA"}));

    // A comparison is chosen first, to show it reset to "(nessuno)" and the deleted code gone from
    // the box.
    t.Combo3->setCurrentIndex(2);
    vb::MsgBoxScript::push(vb::vbYes);
    QTest::mouseClick(t.Command2, Qt::LeftButton);
    EXPECT_EQ(codiciTesta(), QStringList{"2-ROMA"});
    EXPECT_TRUE(righeListe(strano).isEmpty());
    EXPECT_EQ(righeListe(QStringLiteral("2-ROMA")), (QStringList{"21/03/2001=2", "21/06/2001=3"}));
    EXPECT_EQ(valore(card, QStringLiteral("consiglio")).toString(), strano);  // the cards keep theirs
    // After the delete the window moves to the remaining council with its two rows.
    EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("2-ROMA"));
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 2);
    EXPECT_EQ(voci(t.Combo3), (QStringList{"(nessuno)", "2-ROMA"}));
    EXPECT_EQ(t.Combo3->currentIndex(), 0);
}

TEST_F(StoricoTest, EnterConfirmsTheEntryPanelAndEscClosesIt)
{
    TotStru &t = finestra();
    // The window is made active so that key clicks reach the focused box and its Enter and Esc
    // handling.
    QApplication::setActiveWindow(&t);
    // Esc from the code box closes the panel, the window stays.
    compila(t, QStringLiteral("1-ROMA"), 0, QStringLiteral("2019"), 1, QStringLiteral("2020"));
    // Esc in the code box hides the panel, keeps the window loaded and writes nothing.
    QTest::keyClick(t.Text1, Qt::Key_Escape);
    EXPECT_FALSE(t.BaseX->isVisible());
    EXPECT_TRUE(TotStru::isLoaded());
    EXPECT_TRUE(codiciTesta().isEmpty());

    // Enter from the end-year box confirms.
    compila(t, QStringLiteral("1-ROMA"), 0, QStringLiteral("2019"), 1, QStringLiteral("2020"));
    // Enter in the end-year box acts as Conferma: March 2019 (index 0) to June 2020 (index 1) is
    // March, June, September and December 2019 plus March and June 2020, six rows.
    QTest::keyClick(t.Text3, Qt::Key_Return);
    EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(u'|').toStdString();
    EXPECT_FALSE(t.BaseX->isVisible());
    EXPECT_EQ(codiciTesta(), QStringList{QStringLiteral("1-ROMA")});
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")).size(), 6);

    // With the panel hidden, Enter on the council grid changes nothing, Esc closes the window as "Esci".
    QTest::keyClick(t.TDBGrid1, Qt::Key_Return);
    // Enter on the council grid neither closes the window nor opens anything.
    EXPECT_TRUE(TotStru::isLoaded());
    // Esc in a count being typed only drops the typing.
    const QModelIndex cella = t.TDBGrid2->model()->index(0, 1);
    t.TDBGrid2->setCurrentIndex(cella);
    t.TDBGrid2->edit(cella);
    // The editor opened on the first count is the QLineEdit found among the viewport's children.
    auto *editor = t.TDBGrid2->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("9"));
    // Esc in the editor cancels the typing: the window stays and the first row keeps no count.
    QTest::keyClick(editor, Qt::Key_Escape);
    // flush lets any deferred close run before isLoaded is checked.
    flush();
    EXPECT_TRUE(TotStru::isLoaded());
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")).at(0), QStringLiteral("21/03/2019="));
    QTest::keyClick(t.TDBGrid1, Qt::Key_Escape);
    flush();
    // Esc on the council grid, with the panel hidden, unloads the window and leaves the stored
    // council.
    EXPECT_FALSE(TotStru::isLoaded());
    EXPECT_EQ(codiciTesta(), QStringList{QStringLiteral("1-ROMA")});
}

TEST_F(StoricoTest, TabInTheEntryPanelNeverReachesTheButtonsItCovers)
{
    consiglio(QStringLiteral("1-ROMA"));
    trimestre(QStringLiteral("1-ROMA"), QDate(2000, 3, 21), 4);
    TotStru &t = finestra();
    QApplication::setActiveWindow(&t);
    compila(t, QStringLiteral("2-ROMA"), 0, QStringLiteral("2019"), 1, QStringLiteral("2020"));
    // The buttons and the comparison box that the open entry panel covers.
    const QList<QWidget *> coperti{t.Command2, t.Command7, t.Command1, t.Command3, t.Combo3, t.Command6};
    QList<QWidget *> visti;
    // Thirty Tab presses are more than the panel's controls, so the focus goes round the chain
    // several times; each holder is recorded before its press.
    for (int i = 0; i < 30; ++i) {
        QWidget *fuoco = QApplication::focusWidget();
        ASSERT_NE(fuoco, nullptr);
        visti << fuoco;
        QTest::keyClick(fuoco, Qt::Key_Tab);
    }
    // Conferma must be among the controls Tab reaches.
    EXPECT_TRUE(visti.contains(t.Command4));
    for (QWidget *w : coperti)
        EXPECT_FALSE(visti.contains(w)) << w->objectName().toStdString();
    // Space on what has the focus never deletes the council behind the panel.
    EXPECT_EQ(codiciTesta(), QStringList{QStringLiteral("1-ROMA")});

    // Closed again, the buttons work as before.
    QTest::mouseClick(t.Command5, Qt::LeftButton);
    // Command5 closes the panel, and every covered control is enabled again.
    for (QWidget *w : coperti)
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // The comparison box takes a choice again.
    t.Combo3->setCurrentIndex(1);
    EXPECT_EQ(t.Combo3->currentText(), QStringLiteral("1-ROMA"));
}

// Leaving the code box holding a malformed code: the red "ERRORE!!!" is painted before the pause, then
// the code comes back and the focus stays in the box.
TEST_F(StoricoTest, AMalformedCodeFlashesErroreInRedBeforeItComesBack)
{
    TotStru &t = finestra();
    QApplication::setActiveWindow(&t);
    QTest::mouseClick(t.Command1, Qt::LeftButton);
    // Pittura records every paint of a line edit as "text|colour", so the red message is caught
    // even though the box shows the code again by the time Text1_LostFocus returns.
    struct Pittura : QObject {
        QStringList visti;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                if (auto *box = qobject_cast<QLineEdit *>(o))
                    visti << box->text() + QLatin1Char('|') + box->palette().color(QPalette::Text).name();
            // Returning false lets each paint go on as usual.
            return false;
        }
    } pittura;
    t.Text1->installEventFilter(&pittura);
    t.Text1->setText(QStringLiteral("ROMA--"));
    // Drops the paints caused by setText, so only those made during Text1_LostFocus count.
    pittura.visti.clear();
    // "ROMA--" is a malformed code; the handler is called directly rather than by moving the
    // focus.
    t.Text1_LostFocus();
    t.Text1->removeEventFilter(&pittura);
    // "#ff0000" is the name QColor gives to pure red.
    EXPECT_TRUE(pittura.visti.contains(QStringLiteral("ERRORE!!!|#ff0000"))) << pittura.visti.join(u',').toStdString();
    EXPECT_EQ(t.Text1->text(), QStringLiteral("ROMA--"));
}

namespace {

// Types a count into the quarter grid's first row, as a user does: the editor opened, the text, Enter.
void scriviTotale(TotStru &t, const QString &numero)
{
    const QModelIndex cella = t.TDBGrid2->model()->index(0, 1);
    t.TDBGrid2->setCurrentIndex(cella);
    t.TDBGrid2->edit(cella);
    auto *editor = t.TDBGrid2->viewport()->findChild<QLineEdit *>();
    // ASSERT in a void helper only returns from the helper, so a missing editor fails the test
    // without typing anything.
    ASSERT_NE(editor, nullptr);
    // Selecting all makes the typed text replace the count shown.
    editor->selectAll();
    QTest::keyClicks(editor, numero);
    QTest::keyClick(editor, Qt::Key_Return);
    // Return commits the edit; processEvents runs what it queued, the message included, before the
    // caller checks.
    QCoreApplication::processEvents();
}

}  // namespace

TEST_F(StoricoTest, AQuarterRowDeletedByTheOtherCopyComesBackOnlyIntoAFollowedCouncilOnce)
{
    // What the other copy does while this one shows 1-ROMA's series; whether the row may come back.
    struct Caso {
        const char *nome;
        QStringList altra;
        bool offerta;
        const char *motivo;
        QStringList righe;  // 1-ROMA's series afterwards
    };
    // The other copy's statements, in the archive's SQL dialect with #mm/dd/yyyy# dates: the first
    // case empties both tables; the second removes the March row while 1-ROMA is still followed,
    // so the row is offered back and answering Yes restores it with the 9 typed; the third removes
    // it and inserts a new March row with no count, so it is refused and the new row stays.
    const Caso casi[] = {
        {"the council deleted", {"delete * from liste", "delete * from testa"}, false, "è stato eliminato", {}},
        {"the first quarter trimmed", {"delete * from liste where data < #06/01/2001#"}, true, nullptr,
         {"21/03/2001=9", "21/06/2001=2"}},
        {"the council deleted and followed again", {"delete * from liste where data < #06/01/2001#", "insert into liste (consiglio, data) values (\"1-ROMA\", #03/21/2001#)"},
         false, "ha già una riga", {"21/03/2001=", "21/06/2001=2"}},
    };
    // Each case builds the archive again and unloads the window at its end.
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        vb::MsgBoxScript::reset();
        consiglio(QStringLiteral("1-ROMA"));
        trimestre(QStringLiteral("1-ROMA"), QDate(2001, 3, 21), 1);
        trimestre(QStringLiteral("1-ROMA"), QDate(2001, 6, 21), 2);
        TotStru &t = finestra();
        ASSERT_EQ(t.consiglioCorrente(), QStringLiteral("1-ROMA"));
        ASSERT_EQ(t.TDBGrid2->ApproxCount(), 2);
        // The first row shows the count 1 before the other copy acts.
        ASSERT_EQ(t.TDBGrid2->model()->index(0, 1).data().toString(), QStringLiteral("1"));  // as the user sees it
        {
            // A second connection to the same archive acts as the other copy and is closed before
            // the count is typed.
            db::Database altra = db::openDatabase(archivio);
            for (const QString &sql : c.altra)
                altra.execute(sql);
            altra.close();
        }
        // Yes is scripted only where the row is offered back; otherwise the message has only OK.
        if (c.offerta)
            vb::MsgBoxScript::push(vb::vbYes);
        scriviTotale(t, QStringLiteral("9"));

        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        const vb::MsgBoxRecord &m = vb::MsgBoxScript::log().at(0);
        EXPECT_TRUE(m.prompt.contains(QStringLiteral("eliminata"))) << m.prompt.toStdString();
        if (c.offerta) {
            // Masking with 7 keeps the button set of the flags and drops the icon bits.
            EXPECT_EQ(m.buttons & 7, vb::vbYesNo);
        } else {
            EXPECT_TRUE(m.prompt.contains(QStringLiteral("1-ROMA")) && m.prompt.contains(QString::fromUtf8(c.motivo)))
                << m.prompt.toStdString();
            EXPECT_EQ(m.buttons & 7, vb::vbOKOnly);
        }
        EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")), c.righe);
        // No rows left means the council itself was deleted by the other copy.
        if (c.righe.isEmpty()) {
            // Once told, the window no longer shows the deleted council.
            QCoreApplication::processEvents();
            // After the message the window shows no council, and the comparison box keeps only
            // "(nessuno)".
            EXPECT_TRUE(t.consiglioCorrente().isEmpty()) << t.consiglioCorrente().toStdString();
            EXPECT_EQ(voci(t.Combo3), QStringList{QStringLiteral("(nessuno)")});
        }
        // The window is unloaded and both tables emptied, so that the next case starts from
        // nothing.
        TotStru::unload();
        flush();
        db::Database d = db::openDatabase(archivio);
        d.execute(QStringLiteral("delete * from liste"));
        d.execute(QStringLiteral("delete * from testa"));
        d.close();
    }
}
