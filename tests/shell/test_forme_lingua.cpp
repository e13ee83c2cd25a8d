// The language chooser and the translation editor, driven offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "platform/runtime/ansi.h"
#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/msgbox.h"
#include "common/Globali.h"
#include "shell/Lingua.h"
#include "platform/runtime/settings.h"
#include "common/Lingue.h"
#include "shell/Traduci.h"

namespace {

// Delivers pending DeferredDelete events at once, so objects scheduled for deletion during an
// unload are destroyed before the test goes on.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Each test gets its own temporary program folder with an empty lingua subfolder and its own
// settings file. It also resets the scripted message-box and launch logs. The card-modified flag
// and the save-and-close hook are cleared both before and after the test.
struct LanguageForms : ::testing::Test {
    QTemporaryDir dir;

    void SetUp() override
    {
        vb::setAppPathForTests(dir.path());
        vb::setSettingsFile(dir.filePath(QStringLiteral("settings.ini")));  // not the user's own store
        vb::MkDir(dir.filePath(QStringLiteral("lingua")));
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        Globali::SchedaModificata = false;
        // A null hook by default; a test that reaches the close-before-restart step sets its own.
        Lingue::salvataggi_chiusura = nullptr;
    }
    void TearDown() override
    {
        Lingua::unload();
        Traduci::unload();
        // Unloaded forms are destroyed before the program path and settings file are cleared, so
        // nothing is left pointing at the temporary folder.
        flushDeletes();
        Globali::FileLingua.clear();
        Globali::SchedaModificata = false;
        Lingue::salvataggi_chiusura = nullptr;
        vb::setAppPathForTests(QString());
        vb::setSettingsFile(QString());
    }

    QString file(const QString &nome) const { return dir.filePath(QStringLiteral("lingua/") + nome); }

    // A language database with translation rows and a country table.
    QString linguaDb(const QString &nome, const QStringList &italiani, bool conPaesi = true, bool conLingua = true)
    {
        // With conLingua the file gets crea_lingua's lingua table and one row per Italian text,
        // translated as itself. Without it, the file is an empty database. conPaesi then adds a
        // paesi table holding Italy and Spain as codes 1 and 2.
        const QString path = file(nome);
        if (conLingua) {
            Lingue::crea_lingua(path);
            db::Database d = db::openDatabase(path);
            for (const QString &t : italiani)
                d.execute(QStringLiteral("insert into lingua (Italiano, Traduzione, cerca) values (\"%1\", \"%1\", \"%1\")").arg(t));
            d.close();
        } else {
            db::createDatabase(path).close();
        }
        if (conPaesi) {
            db::Database d = db::openDatabase(path);
            db::TableDef t(QStringLiteral("paesi"));
            t.appendField(db::createField(QStringLiteral("codigo"), db::dbLong));
            t.appendField(db::createField(QStringLiteral("pais"), db::dbText, 50));
            t.appendField(db::createField(QStringLiteral("Italiano"), db::dbText, 50));
            d.appendTableDef(t);
            d.execute(QStringLiteral("insert into paesi (codigo, pais, Italiano) values (1, \"Italy\", \"Italia\")"));
            d.execute(QStringLiteral("insert into paesi (codigo, pais, Italiano) values (2, \"Spain\", \"Spagna\")"));
            d.close();
        }
        return path;
    }

    void scegli(Lingua &f, const QString &nome)
    {
        // If the name is missing or appears twice, the assertion records a fatal failure and
        // returns from this helper without selecting anything.
        const auto items = f.List1->findItems(nome, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        f.List1->setCurrentItem(items.first());
    }
};

}  // namespace

TEST_F(LanguageForms, ChooserListsLanguagesButNeverTheCollections)
{
    // colle.mdb has a lingua table but no paesi table, and note.txt is not a database. Neither is
    // listed. The two language files appear without their extension.
    linguaDb(QStringLiteral("italiano.mdb"), {});
    linguaDb(QStringLiteral("english.mdb"), {});
    linguaDb(QStringLiteral("colle.mdb"), {}, false);
    vb::WriteAnsiLines(file(QStringLiteral("note.txt")), {QStringLiteral("x")});
    Lingua &f = Lingua::instance();
    QStringList voci;
    for (int i = 0; i < f.List1->count(); ++i)
        voci << f.List1->item(i)->text();
    EXPECT_EQ(voci, QStringList({QStringLiteral("english"), QStringLiteral("italiano")}));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Lingua"));
}

TEST_F(LanguageForms, ChoosingTheLanguageInUseOrNoneJustCloses)
{
    // The first click has nothing selected. The second chooses the file already in FileLingua.
    // Both must just close the chooser, with no message, no launch and no ligg.cfg.
    Globali::FileLingua = linguaDb(QStringLiteral("english.mdb"), {});
    QTest::mouseClick(Lingua::instance().Command1, Qt::LeftButton);  // nothing selected
    EXPECT_FALSE(Lingua::isLoaded());
    flushDeletes();

    Lingua &f = Lingua::instance();
    scegli(f, QStringLiteral("english"));
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    EXPECT_FALSE(Lingua::isLoaded());
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_TRUE(vb::LaunchScript::log().isEmpty());
    EXPECT_FALSE(vb::FileExists(dir.filePath(QStringLiteral("ligg.cfg"))));
}

TEST_F(LanguageForms, ChangeSavesWritesTheFileAndRestarts)
{
    Globali::FileLingua = linguaDb(QStringLiteral("italiano.mdb"), {});
    // A non-ASCII file name, so the check on ligg.cfg also covers the conversion to Windows-1252.
    const QString nuova = linguaDb(QStringLiteral("español.mdb"), {});
    QString salvata;
    Lingue::salvataggi_chiusura = [&](const QString &p) {
        salvata = p;
        return true;
    };
    Lingua &f = Lingua::instance();
    scegli(f, QStringLiteral("español"));
    QTest::mouseClick(f.Command1, Qt::LeftButton);

    // The hook receives the new path and allows the close. Then one Restart message with the
    // program title is shown, and ligg.cfg gets the path. The log records a launch of this same
    // executable followed by End, in that order.
    EXPECT_EQ(salvata, nuova);
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, QStringLiteral("Restart"));
    EXPECT_EQ(vb::MsgBoxScript::log()[0].title, vb::programTitle());
    QFile cfg(dir.filePath(QStringLiteral("ligg.cfg")));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_EQ(cfg.readAll(), vb::ToAnsi(nuova) + "\r\n");  // Windows-1252, CR LF
    const auto log = vb::LaunchScript::log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].kind, vb::LaunchRecord::Program);
    EXPECT_EQ(log[0].path, QCoreApplication::applicationFilePath());
    EXPECT_EQ(log[1].kind, vb::LaunchRecord::End);
}

TEST_F(LanguageForms, ChosenDatabaseKeepsTheLetterCaseOfItsFileName)
{
    Globali::FileLingua = linguaDb(QStringLiteral("italiano.mdb"), {});
    // The stored path must keep the upper-case name and extension of Deutsch.MDB, not one rebuilt
    // from the list text "Deutsch".
    const QString tedesco = linguaDb(QStringLiteral("Deutsch.MDB"), {});
    Lingue::salvataggi_chiusura = [](const QString &) { return true; };
    Lingua &f = Lingua::instance();
    scegli(f, QStringLiteral("Deutsch"));
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    QFile cfg(dir.filePath(QStringLiteral("ligg.cfg")));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_EQ(cfg.readAll(), vb::ToAnsi(tedesco) + "\r\n");
    EXPECT_TRUE(tedesco.endsWith(QStringLiteral("/lingua/Deutsch.MDB")));
    EXPECT_TRUE(vb::FileExists(tedesco));
}

TEST_F(LanguageForms, ChangeRefusedWhileTheCardHoldsEdits)
{
    Globali::FileLingua = linguaDb(QStringLiteral("italiano.mdb"), {});
    linguaDb(QStringLiteral("english.mdb"), {});
    // Never reset inside the loop: the modified pass runs first and expects false, and the second
    // pass expects true.
    bool chiamata = false;
    Lingue::salvataggi_chiusura = [&](const QString &) {
        chiamata = true;
        return false;  // the main window could not close the list
    };
    // Both passes show exactly one message other than Restart, write no ligg.cfg, launch nothing
    // and close the chooser. With edits pending the hook is never called. Without them it is
    // called, and its false answer stops the change.
    for (bool modificata : {true, false}) {
        Globali::SchedaModificata = modificata;
        vb::MsgBoxScript::reset();
        Lingua &f = Lingua::instance();
        scegli(f, QStringLiteral("english"));
        QTest::mouseClick(f.Command1, Qt::LeftButton);
        flushDeletes();
        EXPECT_EQ(chiamata, !modificata);
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_NE(vb::MsgBoxScript::log()[0].prompt, QStringLiteral("Restart"));
        EXPECT_FALSE(vb::FileExists(dir.filePath(QStringLiteral("ligg.cfg"))));
        EXPECT_TRUE(vb::LaunchScript::log().isEmpty());
        EXPECT_FALSE(Lingua::isLoaded());
    }
}

TEST_F(LanguageForms, EditorShowsCountsEditsAndSortsTheRows)
{
    // Rows go in as Zeta, Alfa, Media. Before any sort the current row is the first stored, Zeta.
    // The country boxes show code 1, Italia and Italy.
    Globali::FileLingua = linguaDb(QStringLiteral("english.mdb"),
                                   {QStringLiteral("Zeta"), QStringLiteral("Alfa"), QStringLiteral("Media")});
    Traduci &f = Traduci::instance();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Traduzioni:"));
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Record: 3"));
    ASSERT_EQ(f.TDBGrid1->ApproxCount(), 3);
    EXPECT_EQ(f.TDBGrid1->Columns(1).Caption(), QStringLiteral("Traduzione"));
    EXPECT_EQ(f.Text1->toPlainText(), QStringLiteral("Zeta"));  // the first row after the count
    EXPECT_EQ(f.TDBGrid2->ApproxCount(), 2);
    EXPECT_EQ(f.Text4->toPlainText(), QStringLiteral("Italia"));
    EXPECT_EQ(f.Text3->toPlainText(), QStringLiteral("Italy"));
    EXPECT_TRUE(f.Text1->isReadOnly());

    // An edit is stored in its row when the user picks another row in the grid.
    f.Show();
    // Keeps Zeta's row so its translation cell can be read after the current row has moved.
    const qint64 zeta = f.TDBGrid1->Bookmark();
    f.Text2->selectAll();
    QTest::keyClicks(f.Text2, QStringLiteral("Zed"));
    // Row 2 is Media in stored order. Clicking it commits the text typed in Text2 into Zeta's row
    // before the current row changes.
    const QRect cella = f.TDBGrid1->visualRect(f.TDBGrid1->model()->index(2, 0));
    QTest::mouseClick(f.TDBGrid1->viewport(), Qt::LeftButton, {}, cella.center());
    EXPECT_EQ(f.Text1->toPlainText(), QStringLiteral("Media"));
    EXPECT_EQ(f.TDBGrid1->Columns(1).CellText(zeta), QStringLiteral("Zed"));

    // "..." orders the rows by their Italian text.
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    EXPECT_EQ(f.TDBGrid1->Columns(0).Text(), QStringLiteral("Alfa"));
    EXPECT_EQ(f.Text1->toPlainText(), QStringLiteral("Alfa"));

    // An edit pending when the editor closes is stored too.
    f.Text3->selectAll();
    // This country edit is still pending when the editor closes, and unload must write it. The
    // query on paesi code 1 below checks that it did.
    QTest::keyClicks(f.Text3, QStringLiteral("Italien"));
    ASSERT_TRUE(Traduci::unload());
    db::Database d = db::openDatabase(Globali::FileLingua);
    db::Recordset rs = d.openRecordset(QStringLiteral("select Traduzione from lingua where Italiano = \"Zeta\""));
    EXPECT_EQ(rs.value(0).toString(), QStringLiteral("Zed"));
    rs = d.openRecordset(QStringLiteral("select pais from paesi where codigo = 1"));
    EXPECT_EQ(rs.value(0).toString(), QStringLiteral("Italien"));
    d.close();
}

TEST_F(LanguageForms, EditorOverADatabaseWithoutTranslationsShowsTheCountries)
{
    // The file has paesi but no lingua table. The editor opens without a message, with an empty
    // translation grid, Text2 disabled and no number after "Record:". The countries still load.
    Globali::FileLingua = linguaDb(QStringLiteral("italiano.mdb"), {}, true, false);
    Traduci &f = Traduci::instance();
    EXPECT_TRUE(vb::MsgBoxScript::log().isEmpty());
    EXPECT_EQ(f.TDBGrid1->ApproxCount(), 0);
    EXPECT_FALSE(f.Text2->isEnabled());
    EXPECT_EQ(f.TDBGrid2->ApproxCount(), 2);
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Record:"));
}
