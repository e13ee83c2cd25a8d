// Message boxes and the common file dialog, driven through their test hooks and once for real.
#include <gtest/gtest.h>

#include "tests/common/printers.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/runtime/error.h"
#include "platform/forms/filedialog.h"
#include "platform/forms/msgbox.h"
#include "platform/forms/forms.h"
#include "platform/forms/forms_util.h"
#include "tests/common/testutil.h"

using namespace vb;

namespace {
// Resets the queued message box answers, the queued file dialog answers and the interactive flag
// before and after every test, so that answers, logs or a `setInteractive(true)` left by one test
// never reach the next.
struct ScriptReset : ::testing::Test {
    void SetUp() override
    {
        MsgBoxScript::reset();
        FileDialogScript::reset();
        resetInteractive();
    }
    // Repeated on teardown because an `ASSERT` that fails returns from the test early, and the
    // interactive tests would otherwise leave real dialogs enabled.
    void TearDown() override
    {
        MsgBoxScript::reset();
        FileDialogScript::reset();
        resetInteractive();
    }
};
using MsgBoxTest = ScriptReset;
using FileDialogTest = ScriptReset;
}

TEST_F(MsgBoxTest, ScriptedAnswersAreUsedInOrderAndEveryBoxIsLogged)
{
    // Answers queue in push order, and each `MsgBox` call takes the oldest one: the first box gets
    // `vbNo` and the second gets `vbRetry`.
    MsgBoxScript::push(vbNo);
    MsgBoxScript::push(vbRetry);
    EXPECT_EQ(MsgBox(QStringLiteral("Vuoi Cancellare la scheda di Rossi?"), vbYesNo + vbQuestion, QStringLiteral("ATTENZIONE")), vbNo);
    EXPECT_EQ(MsgBox(QStringLiteral("Il Programma da aggiornare potrebbe essere in uso!"), vbAbortRetryIgnore + vbExclamation,
                     QStringLiteral("Attenzione")),
              vbRetry);
    // A count of zero shows that both boxes consumed exactly one answer each and nothing was left
    // over.
    EXPECT_EQ(MsgBoxScript::pending(), 0);

    // The log holds one record per box, with prompt, buttons, title and the answer returned,
    // whether that answer was scripted or not.
    const auto log = MsgBoxScript::log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].prompt, QStringLiteral("Vuoi Cancellare la scheda di Rossi?"));
    EXPECT_EQ(log[0].buttons, vbYesNo + vbQuestion);
    EXPECT_EQ(log[0].title, QStringLiteral("ATTENZIONE"));
    EXPECT_EQ(log[0].answer, vbNo);
    EXPECT_EQ(log[1].answer, vbRetry);
}

TEST_F(MsgBoxTest, BoxWithoutTitleShowsTheProgramTitle)
{
    // The fixture does not reset the program title, so the starting value is checked here and
    // restored at the end of the test.
    EXPECT_EQ(programTitle(), QStringLiteral("Selvaro"));
    MsgBox(QStringLiteral("File non Compatibile!"));
    // `ShowError` and `ShowErrorDescription` go through the same logged path as `MsgBox`: an
    // OK-only box titled with the program title, whose prompt is the error's description.
    ShowError(VbError(QStringLiteral("Unrecognized database format 'x.mdb'."), 3343));
    ShowErrorDescription(QStringLiteral("Disk full"));

    const auto log = MsgBoxScript::log();
    ASSERT_EQ(log.size(), 3);
    for (const auto &r : log) {
        EXPECT_EQ(r.title, QStringLiteral("Selvaro"));
        EXPECT_EQ(r.buttons, vbOKOnly);
    }
    EXPECT_EQ(log[1].prompt, QStringLiteral("Unrecognized database format 'x.mdb'."));
    EXPECT_EQ(log[2].prompt, QStringLiteral("Disk full"));

    // The title is read when each box is built, so a change applies to the very next box. The
    // title is put back before the check so that later tests still see the starting value.
    setProgramTitle(QStringLiteral("Aggiornamento"));
    MsgBox(QStringLiteral("x"));
    setProgramTitle(QStringLiteral("Selvaro"));
    EXPECT_EQ(MsgBoxScript::log().last().title, QStringLiteral("Aggiornamento"));
}

TEST_F(MsgBoxTest, UnscriptedBoxOffscreenAnswersItsDefaultButtonWithoutWaiting)
{
    struct Case {
        int buttons;
        int answer;
    };
    // Without a script and outside interactive mode, each box answers at once. It uses the button
    // named by `vbDefaultButtonN`, or the first button when there is none or the named one does
    // not exist.
    const Case cases[] = {
        {vbOKOnly, vbOK},
        {vbOKCancel, vbOK},
        {vbYesNo + vbQuestion, vbYes},
        {vbYesNo + vbDefaultButton2, vbNo},
        {vbYesNoCancel + vbDefaultButton3, vbCancel},
        {vbAbortRetryIgnore + vbDefaultButton2, vbRetry},
        {vbRetryCancel + vbCritical, vbRetry},
        {vbOKOnly + vbDefaultButton3, vbOK},  // no third button: the first
    };
    for (const Case &c : cases)
        EXPECT_EQ(MsgBox(QStringLiteral("?"), c.buttons), c.answer) << "buttons " << c.buttons;
    // Unscripted boxes are logged too, one record per call.
    EXPECT_EQ(MsgBoxScript::log().size(), int(std::size(cases)));
}

TEST_F(MsgBoxTest, ScriptedAnswerThatIsNotAButtonFallsBackToTheDefault)
{
    // `vbYes` is not among the buttons of `vbOKOnly`, so the box ignores it and returns its
    // default, `vbOK`.
    MsgBoxScript::push(vbYes);
    EXPECT_EQ(MsgBox(QStringLiteral("Procedura completata"), vbOKOnly + vbInformation), vbOK);
}

TEST(FileFilter, ParsesDescriptionAndPatternPairs)
{
    // The filter alternates description and pattern list, separated by `|`, with `;` between
    // patterns. Four fields therefore give two entries.
    const auto f = parseFilter(QStringLiteral("File Schede|*.mdb;*.adh;*.csv|All Files (*.*)|*.*"));
    ASSERT_EQ(f.size(), 2);
    EXPECT_EQ(f[0].description, QStringLiteral("File Schede"));
    EXPECT_EQ(f[0].patterns, (QStringList{"*.mdb", "*.adh", "*.csv"}));
    EXPECT_EQ(f[1].description, QStringLiteral("All Files (*.*)"));
    EXPECT_EQ(f[1].patterns, QStringList{"*.*"});

    EXPECT_EQ(parseFilter(QStringLiteral("File CSV|*.csv")).size(), 1);
    EXPECT_TRUE(parseFilter(QString()).isEmpty());
    // A trailing description with no pattern field after it is dropped, not kept with an empty
    // list.
    const auto odd = parseFilter(QStringLiteral("File ZIP|*.zip|Dangling"));
    ASSERT_EQ(odd.size(), 1);
    EXPECT_EQ(odd[0].patterns, QStringList{"*.zip"});
    // Blanks around patterns are trimmed and empty pieces between semicolons are skipped, so the
    // result is `*.a` and `*.b`.
    EXPECT_EQ(parseFilter(QStringLiteral("X| *.a ; ;*.b")).at(0).patterns, (QStringList{"*.a", "*.b"}));
}

TEST(FileFilter, MatchesPatternsWithoutRegardToCase)
{
    struct Case {
        const char *name;
        const char *patterns;
        bool match;
    };
    const Case cases[] = {
        {"archivio.mdb", "*.mdb;*.adh", true},
        {"ARCHIVIO.MDB", "*.mdb;*.adh", true},
        {"vecchio.Adh", "*.mdb;*.adh", true},
        {"archivio.mdb.bak", "*.mdb;*.adh", false},
        {"archivio.mdbx", "*.mdb", false},
        {"dump.CSV", "*.csv", true},
        {"README", "*.*", true},  // a name without a dot is listed by *.*
        {"README", "*.mdb", false},
        {"a.b.c", "*.*", true},
        {"adh", "*.mdb;adh", true},  // a pattern without wildcard names one file
        {"x.adh", "*.mdb;adh", false},
        {"nuve.zip", "nuve?.zip", false},
        {"nuve1.ZIP", "nuve?.zip", true},
        {"anything", "", false},
    };
    for (const Case &c : cases) {
        // `SkipEmptyParts` turns the empty pattern string into an empty list, which the last case
        // expects to match nothing.
        const QStringList patterns = QString::fromLatin1(c.patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        EXPECT_EQ(matchesPatterns(QString::fromLatin1(c.name), patterns), c.match) << c.name << " / " << c.patterns;
    }
}

TEST_F(FileDialogTest, ScriptedChoiceAndCancelAreDistinctOutcomes)
{
    CommonDialog dlg;
    dlg.Filter = QStringLiteral("File Schede|*.mdb");
    dlg.Flags = cdlOFNOverwritePrompt | cdlOFNHideReadOnly;
    dlg.DialogTitle = QStringLiteral("Esporta Con Filtro");
    dlg.FileName = QStringLiteral("precedente.mdb");

    // A queued cancel makes `ShowSave` return false and leaves `FileName` as it was.
    FileDialogScript::pushCancel();
    EXPECT_FALSE(dlg.ShowSave());
    EXPECT_EQ(dlg.FileName, QStringLiteral("precedente.mdb"));  // unchanged by a cancel

    FileDialogScript::push(QStringLiteral("/tmp/nuovo.mdb"));
    EXPECT_TRUE(dlg.ShowSave());
    EXPECT_EQ(dlg.FileName, QStringLiteral("/tmp/nuovo.mdb"));
    EXPECT_EQ(dlg.FileTitle(), QStringLiteral("nuovo.mdb"));

    // Nothing scripted and nobody at the screen: a cancel, not a wait.
    EXPECT_FALSE(dlg.ShowOpen());

    // Three entries: the cancel, the choice and the unscripted open. Each is logged with the
    // settings the dialog was opened with.
    const auto log = FileDialogScript::log();
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].save);
    EXPECT_EQ(log[0].title, QStringLiteral("Esporta Con Filtro"));
    // `filterIndex` counts from 1, so the first filter entry is 1.
    EXPECT_EQ(log[0].filterIndex, 1);  // first entry preselected
    EXPECT_EQ(log[0].flags, cdlOFNOverwritePrompt | cdlOFNHideReadOnly);
    EXPECT_EQ(log[0].fileName, QStringLiteral("precedente.mdb"));
    EXPECT_FALSE(log[0].answer.has_value());
    EXPECT_EQ(log[1].answer.value(), QStringLiteral("/tmp/nuovo.mdb"));
    EXPECT_FALSE(log[2].save);
    EXPECT_FALSE(log[2].answer.has_value());
}

TEST_F(FileDialogTest, FilterIndexOutOfRangePreselectsTheFirstEntry)
{
    CommonDialog dlg;
    dlg.Filter = QStringLiteral("File Excel|*.xls|All Files (*.*)|*.*");
    // With two filter entries only 1 and 2 are valid; 0, 3 and -1 all fall back to 1, while 2 is
    // kept.
    for (int index : {0, 2, 3, -1}) {
        dlg.FilterIndex = index;
        dlg.ShowOpen();
    }
    const auto log = FileDialogScript::log();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[0].filterIndex, 1);
    EXPECT_EQ(log[1].filterIndex, 2);
    EXPECT_EQ(log[2].filterIndex, 1);
    EXPECT_EQ(log[3].filterIndex, 1);
}

// The real dialog: its list shows what the entry in force lets through.
TEST_F(FileDialogTest, RealDialogListsFilesByTheSelectedEntry)
{
    // Five empty files: three match the first filter entry and all five match `*.*`.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name : {"a.mdb", "B.MDB", "c.adh", "README", "d.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Interactive mode makes `CommonDialog` open a real `QFileDialog`. The fixture turns the mode
    // off again afterwards.
    setInteractive(true);

    QStringList shownFirst, shownSecond;
    bool found = false;
    // Reads the names shown in the dialog's list view, found by object name, and sorts them
    // without regard to case. It returns an empty list while the view or its model is missing, so
    // the waits keep polling.
    auto listed = [](QFileDialog *d) {
        QStringList names;
        auto *view = d->findChild<QListView *>(QStringLiteral("listView"));
        if (!view || !view->model())
            return names;
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r)
            names << view->model()->index(r, 0, root).data().toString();
        names.sort(Qt::CaseInsensitive);
        return names;
    };
    // Polls every 20 ms for up to 5 s, because the dialog's file list fills in after the dialog
    // appears. It returns the final check, so a timeout yields false.
    auto waitFor = [](const std::function<bool()> &ready) {
        QDeadlineTimer deadline(5000);
        while (!ready() && !deadline.hasExpired())
            QTest::qWait(20);
        return ready();
    };
    // A zero timer fires once the dialog's modal loop is running, so `activeModalWidget` is the
    // dialog by then. If it is not, `found` stays false and the test fails at
    // `EXPECT_TRUE(found)`.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        found = true;
        // `*.mdb;*.adh` lets three files through: `a.mdb`, `B.MDB` (the match ignores case) and
        // `c.adh`.
        EXPECT_TRUE(waitFor([&] { return listed(d).size() == 3; })) << listed(d).join(',').toStdString();
        shownFirst = listed(d);
        auto *combo = d->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        if (combo) {
            EXPECT_EQ(combo->itemText(0), QStringLiteral("File Schede"));
            // As the user picks the second entry.
            combo->setCurrentIndex(1);
            emit combo->activated(1);
            emit combo->textActivated(combo->itemText(1));
            // `*.*` lists all five files, including `README`, which has no dot.
            EXPECT_TRUE(waitFor([&] { return listed(d).size() == 5; })) << listed(d).join(',').toStdString();
            shownSecond = listed(d);
        }
        // Rejecting closes the dialog, so `ShowOpen` returns false as for a cancel.
        d->reject();
    });

    CommonDialog dlg;
    dlg.Filter = QStringLiteral("File Schede|*.mdb;*.adh|All Files (*.*)|*.*");
    dlg.InitDir = dir.path();
    EXPECT_FALSE(dlg.ShowOpen());
    EXPECT_TRUE(found);
    EXPECT_EQ(shownFirst, (QStringList{"a.mdb", "B.MDB", "c.adh"}));
    EXPECT_EQ(shownSecond, (QStringList{"a.mdb", "B.MDB", "c.adh", "d.txt", "README"}));
}

namespace {
// The width a box needs to show its whole title in a window frame: the title in the frame's bold
// font, with room for the window's icon and its three buttons (a box 181 pixels wide shows "ATTENZIONE"
// as "ATTE…IONE").
int larghezzaPerTitolo(const QString &titolo)
{
    // Uses the application font registered for the `QMdiSubWindowTitleBar` class, made bold.
    QFont grassetto = QApplication::font("QMdiSubWindowTitleBar");
    grassetto.setBold(true);
    return QFontMetrics(grassetto).horizontalAdvance(titolo) + 120;
}

// What a caught box showed: its window title, its text and its width in pixels.
struct BoxVisto {
    QString titolo;
    QString testo;
    int larghezza = 0;
};

// Catches the next message box once it is on screen and answers it with `risposta`.
void rispondiAlBox(BoxVisto &visto, QMessageBox::StandardButton risposta)
{
    // `visto` is captured by reference, so the caller's object must outlive the box.
    QTimer::singleShot(0, [&visto, risposta] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // Schedules itself again on each pass of the event loop until a message box is the
            // active modal widget.
            rispondiAlBox(visto, risposta);  // not yet shown: look again
            return;
        }
        visto = {box->windowTitle(), box->text(), box->width()};
        // If the box has no such button, it is closed with result 0 instead.
        if (QAbstractButton *b = box->button(risposta))
            b->click();
        else
            box->done(0);
    });
}
}  // namespace

// A box built by MsgBox and the question the file dialog asks itself before replacing a file are both
// as wide as their titles.
TEST_F(MsgBoxTest, EveryBoxShowsItsWholeTitleWhicheverRoadBuildsIt)
{
    setInteractive(true);
    BoxVisto msgBox;
    // Armed before the call because `MsgBox` blocks in its modal loop until the box is answered.
    rispondiAlBox(msgBox, QMessageBox::Ok);
    EXPECT_EQ(MsgBox(QStringLiteral("Completa dati!"), vbOKOnly, QStringLiteral("ATTENZIONE")), vbOK);
    EXPECT_EQ(msgBox.titolo, QStringLiteral("ATTENZIONE"));
    EXPECT_GE(msgBox.larghezza, larghezzaPerTitolo(msgBox.titolo));

    // The question in Italian, as the program asks it: shorter lines than the title.
    ASSERT_TRUE(installQtTranslations());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file must exist so that saving under its name makes the dialog ask before replacing it.
    const QString prova = dir.filePath(QStringLiteral("prova.mdb"));
    testutil::writeFile(prova, "x");
    BoxVisto domanda;
    // Arms the catch for the question before accepting, so the box is answered once it appears.
    // Accepting with the existing name and `cdlOFNOverwritePrompt` set is what brings the question
    // up.
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        rispondiAlBox(domanda, QMessageBox::Yes);
        QMetaObject::invokeMethod(d, "accept");  // "Salva" on the name of an existing file
    });
    CommonDialog dlg;
    dlg.DialogTitle = QStringLiteral("Esporta Con Filtro");
    dlg.Filter = QStringLiteral("Archivi (*.mdb)|*.mdb");
    dlg.FileName = prova;
    dlg.Flags = cdlOFNOverwritePrompt;
    // The question is answered Yes, so the save goes ahead and `FileName` keeps the chosen path.
    EXPECT_TRUE(dlg.ShowSave());
    // Translations are removed right after the dialog so that later tests see untranslated texts.
    removeQtTranslations();
    EXPECT_EQ(dlg.FileName, prova);
    // The replace question carries the dialog's own title, not the program title.
    EXPECT_EQ(domanda.titolo, QStringLiteral("Esporta Con Filtro"));
    EXPECT_TRUE(domanda.testo.contains(QStringLiteral("prova.mdb"))) << domanda.testo.toStdString();
    EXPECT_GE(domanda.larghezza, larghezzaPerTitolo(domanda.titolo));
}

// Qt's own texts of the file dialog in Italian whatever the desktop's language: its labels, a folder's
// kind and a file's size with the Italian decimal comma. The program folder ships Qt's Italian texts.
TEST_F(FileDialogTest, QtsOwnTextsAreItalian)
{
    const QString spedito = testutil::programDir() + QStringLiteral("/translations");
    ASSERT_TRUE(QFile::exists(spedito + QStringLiteral("/qtbase_it.qm")));
    ASSERT_TRUE(installQtTranslations(spedito));
    ASSERT_TRUE(installQtTranslations());
    // The current default locale is saved so it can be restored once the dialog has closed.
    const QLocale prima;
    useItalianLocale();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sotto")));
    // 9617 bytes / 1024 = 9.3916, shown in the Italian locale as `9,39 KiB`.
    testutil::writeFile(dir.filePath(QStringLiteral("prova.mdb")), QByteArray(9617, 'x'));
    setInteractive(true);

    QString cerca, tipoCartella, dimensione;
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        if (auto *l = d->findChild<QLabel *>(QStringLiteral("lookInLabel")))
            cerca = l->text();
        auto *view = d->findChild<QTreeView *>(QStringLiteral("treeView"));
        // Finds the row whose column 0 equals `nome` and returns the text of column `colonna` in
        // that row. It returns an empty string when there is no view, no model or no such row.
        auto riga = [&](const QString &nome, int colonna) {
            if (!view || !view->model())
                return QString();
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r)
                if (view->model()->index(r, 0, root).data().toString() == nome)
                    return view->model()->index(r, colonna, root).data().toString();
            return QString();
        };
        QDeadlineTimer limite(5000);
        // Waits up to 5 s for the size column of `prova.mdb`, because the list fills in after the
        // dialog is shown.
        while (riga(QStringLiteral("prova.mdb"), 1).isEmpty() && !limite.hasExpired())
            QTest::qWait(20);
        // Column 2 holds the entry's kind and column 1 its size.
        tipoCartella = riga(QStringLiteral("sotto"), 2);
        dimensione = riga(QStringLiteral("prova.mdb"), 1);
        d->reject();
    });
    CommonDialog dlg;
    dlg.Filter = QStringLiteral("Archivi (*.mdb)|*.mdb");
    dlg.InitDir = dir.path();
    EXPECT_FALSE(dlg.ShowOpen());
    removeQtTranslations();
    // The saved locale is restored so that later tests format numbers as before.
    QLocale::setDefault(prima);

    EXPECT_EQ(cerca, QStringLiteral("Cerca in:"));
    EXPECT_EQ(tipoCartella, QStringLiteral("Cartella"));
    EXPECT_EQ(dimensione, QStringLiteral("9,39 KiB"));
}
