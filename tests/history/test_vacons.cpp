// The council rename: the dialog's box and button, the rename of every quarter row and the council row
// in one transaction, and the refusals that change nothing.
#include "tests/history/fixture.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include "platform/forms/forms.h"

namespace {

// Runs "Varia" of the window with a handler that drives the dialog.
void varia(TotStru &t, std::function<void(VAcons &)> passi)
{
    // The handler is queued for the next modal form and holds its own copy of passi; the click on
    // Command7 then opens the dialog for it to drive.
    vb::ModalScript::push([passi](QWidget &w) { passi(static_cast<VAcons &>(w)); });
    QTest::mouseClick(t.Command7, Qt::LeftButton);
}

}  // namespace

// Two councils: 2-ROMA has three quarter rows, one with no count, plus a card and a locali row
// with its code, to show that the rename touches only testa and liste.
class RinominaTest : public StoricoTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StoricoTest::SetUp());
        consiglio(QStringLiteral("1-ROMA"));
        consiglio(QStringLiteral("2-ROMA"));
        trimestre(QStringLiteral("2-ROMA"), QDate(2001, 3, 21), 10);
        trimestre(QStringLiteral("1-ROMA"), QDate(2001, 3, 21), 20);
        trimestre(QStringLiteral("2-ROMA"), QDate(2001, 6, 21), 11);
        trimestre(QStringLiteral("2-ROMA"), QDate(2001, 9, 21));
        aggiungi({{QStringLiteral("consiglio"), QStringLiteral("2-ROMA")}, {QStringLiteral("tipo"), 1}});
        testutil::aggiungiRiga(archivio, QStringLiteral("locali"), {{QStringLiteral("consiglio"), QStringLiteral("2-ROMA")}});
    }

    TotStru &suSecondo()
    {
        TotStru &t = finestra();
        // Moves the council list to 2-ROMA through its recordset, with the code quoted inside the
        // condition.
        t.Data1->recordset().findFirst(QStringLiteral("consiglio = \"2-ROMA\""));
        EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("2-ROMA"));
        return t;
    }

    // A trigger that makes every change of testa fail.
    void bloccaTesta() const
    {
        // The archive is opened directly through SQLite to add a trigger that aborts every update
        // of testa with "testa bloccata", so the rename fails on the council row.
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(archivio).constData(), &h), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(h, "CREATE TRIGGER blocco BEFORE UPDATE ON testa BEGIN SELECT RAISE(ABORT, 'testa bloccata'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(h);
    }

    // 2-ROMA's series as righeListe gives it, ordered by date; the September row has no count.
    const QStringList serie{"21/03/2001=10", "21/06/2001=11", "21/09/2001="};
};

TEST_F(RinominaTest, RenamesTheCouncilAndEveryQuarterRowInCapitals)
{
    TotStru &t = suSecondo();
    // A comparison is chosen first, to show it reset to "(nessuno)" after the rename.
    t.Combo3->setCurrentIndex(1);
    bool visto = false;
    varia(t, [&](VAcons &v) {
        visto = true;
        EXPECT_EQ(v.Caption(), QStringLiteral("Varia Consiglio..."));
        EXPECT_EQ(v.Label1->text(), QStringLiteral("2-ROMA"));
        EXPECT_TRUE(v.Text1->text().isEmpty());
        // Until the box holds text, the confirm button is disabled.
        EXPECT_FALSE(v.Command1->isEnabled());
        // Typed letters become capitals, and the button is enabled.
        QTest::keyClicks(v.Text1, QStringLiteral("3-la"));
        EXPECT_EQ(v.Text1->text(), QStringLiteral("3-LA"));
        EXPECT_TRUE(v.Command1->isEnabled());
        v.Text1->clear();
        EXPECT_FALSE(v.Command1->isEnabled());
        v.Text1->setText(QStringLiteral("3-la"));  // pasted: stays as it is, stored in capitals
        // Confirming renames, and the dialog closes on success.
        QTest::mouseClick(v.Command1, Qt::LeftButton);
    });
    flush();
    EXPECT_TRUE(visto);
    EXPECT_FALSE(VAcons::isLoaded());
    EXPECT_TRUE(messaggi().isEmpty());
    EXPECT_EQ(codiciTesta(), (QStringList{"1-ROMA", "3-LA"}));
    EXPECT_EQ(righeListe(QStringLiteral("3-LA")), serie);
    EXPECT_TRUE(righeListe(QStringLiteral("2-ROMA")).isEmpty());
    EXPECT_EQ(righeListe(QStringLiteral("1-ROMA")), QStringList{"21/03/2001=20"});
    // Cards and registers keep the old code.
    EXPECT_EQ(testutil::conta(archivio, QStringLiteral("select * from schedap where consiglio = \"2-ROMA\"")), 1);
    EXPECT_EQ(testutil::conta(archivio, QStringLiteral("select * from locali where consiglio = \"2-ROMA\"")), 1);
    // The window shows the same council under its new code, with all its rows.
    EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("3-LA"));
    // The window keeps all three rows under the new code.
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 3);
    EXPECT_EQ(voci(t.Combo3), (QStringList{"(nessuno)", "1-ROMA", "3-LA"}));
    EXPECT_EQ(t.Combo3->currentIndex(), 0);
}

TEST_F(RinominaTest, ACodeAlreadyFollowedIsRefusedAndNothingChanges)
{
    TotStru &t = suSecondo();
    // Both the council's own code in lower case and the other council's code count as already
    // followed, so duplicates are matched regardless of case.
    for (const char *codice : {"2-roma", "1-ROMA"}) {
        SCOPED_TRACE(codice);
        vb::MsgBoxScript::reset();
        bool aperto = false;
        varia(t, [&](VAcons &v) {
            v.Text1->setText(QString::fromUtf8(codice));
            QTest::mouseClick(v.Command1, Qt::LeftButton);
            // Reading isLoaded after the refused click shows that the dialog stays open; Annulla
            // then closes it so the modal call returns.
            aperto = VAcons::isLoaded();
            QTest::mouseClick(v.Command2, Qt::LeftButton);  // Annulla
        });
        flush();
        EXPECT_TRUE(aperto);
        ASSERT_EQ(messaggi(), QStringList{QStringLiteral("Consiglio Già inserito!")});
        EXPECT_EQ(vb::MsgBoxScript::log().at(0).title, QStringLiteral("ATTENZIONE"));
    }
    EXPECT_EQ(codiciTesta(), (QStringList{"1-ROMA", "2-ROMA"}));
    EXPECT_EQ(righeListe(QStringLiteral("2-ROMA")), serie);
    EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("2-ROMA"));
}

TEST_F(RinominaTest, AFailingWriteLeavesEveryRowAsItWas)
{
    // ASSERT_NO_FATAL_FAILURE stops the test if the helper's ASSERT failed, since it only returned
    // from the helper.
    ASSERT_NO_FATAL_FAILURE(bloccaTesta());
    TotStru &t = suSecondo();
    bool aperto = false;
    varia(t, [&](VAcons &v) {
        v.Text1->setText(QStringLiteral("3-LA"));
        QTest::mouseClick(v.Command1, Qt::LeftButton);
        aperto = VAcons::isLoaded();
        QTest::mouseClick(v.Command2, Qt::LeftButton);
    });
    flush();
    EXPECT_TRUE(aperto);  // the dialog stays open after the message
    ASSERT_EQ(messaggi().size(), 1);
    // The message carries the text SQLite raised from the trigger.
    EXPECT_TRUE(messaggi().at(0).contains(QStringLiteral("testa bloccata"))) << messaggi().at(0).toStdString();
    EXPECT_EQ(codiciTesta(), (QStringList{"1-ROMA", "2-ROMA"}));
    // The quarter rows are unchanged too, so no rename is left half done.
    EXPECT_EQ(righeListe(QStringLiteral("2-ROMA")), serie);
    EXPECT_TRUE(righeListe(QStringLiteral("3-LA")).isEmpty());
    EXPECT_EQ(t.consiglioCorrente(), QStringLiteral("2-ROMA"));
    EXPECT_EQ(t.TDBGrid2->ApproxCount(), 3);
    // The archive is left writable: no transaction stays open.
    EXPECT_NO_THROW(trimestre(QStringLiteral("1-ROMA"), QDate(2001, 6, 21), 21));
}

TEST_F(RinominaTest, EnterConfirmsTheNewCodeAndEscClosesTheDialog)
{
    TotStru &t = suSecondo();
    // Esc leaves the dialog and changes nothing.
    bool aperto = false;
    varia(t, [&](VAcons &v) {
        QTest::keyClicks(v.Text1, QStringLiteral("3-la"));
        // Esc closes the dialog; Command2 is clicked only if it did not, so the modal call still
        // returns.
        QTest::keyClick(v.Text1, Qt::Key_Escape);
        aperto = VAcons::isLoaded();
        if (aperto)
            QTest::mouseClick(v.Command2, Qt::LeftButton);
    });
    flush();
    EXPECT_FALSE(aperto);
    EXPECT_EQ(codiciTesta(), (QStringList{"1-ROMA", "2-ROMA"}));

    // Enter on an empty box does nothing; Enter on a valid code renames.
    varia(t, [&](VAcons &v) {
        // Enter on an empty box leaves the dialog open.
        QTest::keyClick(v.Text1, Qt::Key_Return);
        aperto = VAcons::isLoaded();
        QTest::keyClicks(v.Text1, QStringLiteral("3-la"));
        // Enter with a valid code renames and closes the dialog, so the fallback click is not
        // needed.
        QTest::keyClick(v.Text1, Qt::Key_Return);
        if (VAcons::isLoaded())
            QTest::mouseClick(v.Command2, Qt::LeftButton);
    });
    flush();
    EXPECT_TRUE(aperto);
    EXPECT_FALSE(VAcons::isLoaded());
    EXPECT_TRUE(messaggi().isEmpty());
    EXPECT_EQ(codiciTesta(), (QStringList{"1-ROMA", "3-LA"}));
    EXPECT_EQ(righeListe(QStringLiteral("3-LA")), serie);
}
