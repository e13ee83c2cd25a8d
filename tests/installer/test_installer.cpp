// The installer `go`: its window and drawn bar, and the copy run on a temporary program folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "installer/Installazione.h"
#include "installer/MainFRM.h"
#include "installer/Module1.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"
#include "platform/zip/unzip.h"
#include "tests/common/testutil.h"
#include "tests/common/zip_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

TEST(SoloNome, TakesThePartAfterTheLastSeparator)
{
    EXPECT_EQ(Module1::solo_nome(QStringLiteral("C:\\Programmi\\NUVE\\go.exe")), QStringLiteral("go.exe"));
    EXPECT_EQ(Module1::solo_nome(QStringLiteral("/opt/nuve/update/NUVE")), QStringLiteral("NUVE"));
    EXPECT_EQ(Module1::solo_nome(QStringLiteral("nuve.zip")), QStringLiteral("nuve.zip"));
    EXPECT_EQ(Module1::solo_nome(QStringLiteral("C:\\NUVE\\")), QString());
}

namespace {

struct Installatore : ::testing::Test {
    QTemporaryDir programma;
    QTemporaryDir profilo;
    struct Passo {
        QString testo;
        int riempimento;
    };
    QList<Passo> passi;  // every drawing of the bar
    int pause = 0;

    QString prg(const QString &nome = QString()) const { return programma.path() + (nome.isEmpty() ? QString() : QLatin1Char('/') + nome); }
    QString upd(const QString &nome) const { return prg(QStringLiteral("update/") + nome); }

    void SetUp() override
    {
        vb::setSettingsFile(profilo.filePath(QStringLiteral("settings.ini")));
        vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), prg());
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        qunsetenv("NUVE_PID");
        QDir().mkpath(prg(QStringLiteral("update")));
        MainFRM::setPercorsoPerProve(upd(QStringLiteral("go")));
        MainFRM::pausa = [this](int ms) {
            ++pause;
            if (ms == 30 && MainFRM::existing())
                passi.append({MainFRM::existing()->Base->testo(), MainFRM::existing()->Base->riempimento()});
        };
    }
    void TearDown() override
    {
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MainFRM::pausa = nullptr;
        MainFRM::setPercorsoPerProve(QString());
        vb::setSettingsFile(QString());
        vb::setFileInUseForTests(nullptr);
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        qunsetenv("NUVE_PID");
    }
    void scrivi(const QString &percorso, const QByteArray &bytes, bool eseguibile = false) const
    {
        testutil::writeFile(percorso, bytes);
        if (eseguibile)
            QFile::setPermissions(percorso, QFile::permissions(percorso) | QFile::ExeOwner | QFile::ExeUser);
    }
    // The update as the main program leaves it, and an older program folder.
    void preparaAggiornamento() const
    {
        scrivi(upd(QStringLiteral("go")), "installatore", true);
        scrivi(upd(QStringLiteral("Nuve.Zip")), "archivio");
        scrivi(upd(QStringLiteral("NUVE")), "programma nuovo", true);
        scrivi(upd(QStringLiteral("abc.ocx")), "componente");
        scrivi(upd(QStringLiteral("EXE")), "un nome che è un pezzo di GO.EXE");
        scrivi(upd(QStringLiteral(".nascosto")), "h");
        scrivi(prg(QStringLiteral("NUVE")), "programma vecchio", true);
        QFile::setPermissions(prg(QStringLiteral("NUVE")), QFile::ReadOwner | QFile::ExeOwner);  // read-only
    }
    QStringList elenco() const
    {
        QStringList out;
        for (int i = 0; i < MainFRM::existing()->List1->count(); ++i)
            out << MainFRM::existing()->List1->item(i)->text();
        return out;
    }
    static QList<vb::LaunchRecord> lanci() { return vb::LaunchScript::log(); }
    // Runs go in a child process (this test program) stopped at the step, as a kill would; answers its
    // exit code (0 when it stopped there).
    // `senzaLink`: on a disk without hard links (every hard link fails in the child).
    int figlioFermoA(const QString &passo, int limiteFile = 0, bool senzaLink = false) const
    {
        QProcess figlio;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("NUVE_PROVA_PRG"), prg());
        ambiente.insert(QStringLiteral("NUVE_PROVA_FERMA"), passo);
        if (limiteFile > 0)
            ambiente.insert(QStringLiteral("NUVE_PROVA_LIMITE_FILE"), QString::number(limiteFile));
        if (senzaLink)
            ambiente.insert(QStringLiteral("NUVE_PROVA_SENZA_LINK"), QStringLiteral("1"));
        ambiente.insert(QStringLiteral("NUVE_SETTINGS_FILE"), profilo.filePath(QStringLiteral("figlio.ini")));
        ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        figlio.setProcessEnvironment(ambiente);
        figlio.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=InstallazioneFiglio.*")});
        if (!figlio.waitForFinished(120000))
            return -1;
        if (figlio.exitCode() != 0)
            ADD_FAILURE() << figlio.readAll().toStdString();
        return figlio.exitCode();
    }
};

}  // namespace

TEST_F(Installatore, CopiesTheUpdateAndRestartsTheProgram)
{
    preparaAggiornamento();
    MainFRM &f = MainFRM::instance();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("NUVE ver.3.0.1"));
    EXPECT_TRUE(f.Label2->text().startsWith(QStringLiteral("NUVE ver.3.0.1 ")));
    EXPECT_GT(f.Label2->text().size(), QStringLiteral("NUVE ver.3.0.1 ").size());  // the new program's date
    f.Show();

    // The wait: "Attendere...." and 0 to 100; then one step per file copied, out of those copied.
    ASSERT_GE(passi.size(), 101 + 3 + 1);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(passi[i].testo, QStringLiteral("Attendere....") + QString::number(i));
    const int larghezza = f.Base->larghezzaTwips();
    EXPECT_EQ(passi[50].riempimento, int(vb::RoundHalfEven(50.0 * larghezza / 100.0)));
    EXPECT_EQ(passi[0].riempimento, 0);
    EXPECT_EQ(passi[101].testo, QStringLiteral("abc.ocx"));
    EXPECT_EQ(passi[101].riempimento, int(vb::RoundHalfEven(double(float(larghezza) / 3.0f))));
    EXPECT_EQ(passi[102].testo, QStringLiteral("EXE"));
    EXPECT_EQ(passi[103].testo, QStringLiteral("NUVE"));
    EXPECT_EQ(passi[103].riempimento, larghezza);
    EXPECT_EQ(passi.last().testo, QStringLiteral("COMPLETATO"));

    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("NUVE"))), QByteArray("programma nuovo"));
    EXPECT_TRUE(QFileInfo(prg(QStringLiteral("NUVE"))).isExecutable());
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("abc.ocx"))), QByteArray("componente"));
    EXPECT_TRUE(QFileInfo::exists(prg(QStringLiteral("EXE"))));
    for (const char *lasciato : {"go", "Nuve.Zip", ".nascosto"})
        EXPECT_FALSE(QFileInfo::exists(prg(QString::fromUtf8(lasciato)))) << lasciato;
    EXPECT_EQ(elenco(), (QStringList{"abc.ocx (registrazione non necessaria)", "EXE", "NUVE"}));
    EXPECT_EQ(QDir(prg()).entryList(QDir::Files | QDir::Hidden).size(), 3);  // no work files left

    EXPECT_EQ(f.Text1->toPlainText(), QStringLiteral("Aggiornamento di:\nNUVE ver.3.0.1\nESEGUITO CON SUCCESSO"));
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord m = vb::MsgBoxScript::log()[0];
    EXPECT_EQ(m.prompt, QStringLiteral("Aggiornamento di NUVE ver.3.0.1\rESEGUITO CON SUCCESSO"));
    EXPECT_EQ(m.buttons, vb::vbInformation);
    EXPECT_EQ(m.title, QStringLiteral("Aggiornamento"));
    ASSERT_EQ(lanci().size(), 2);
    EXPECT_EQ(lanci()[0].kind, vb::LaunchRecord::Program);
    EXPECT_EQ(lanci()[0].path, prg(QStringLiteral("NUVE")));
    EXPECT_EQ(lanci()[1].kind, vb::LaunchRecord::End);
}

TEST_F(Installatore, AnotherInstallationsFolderDoesNotStopTheUpdateOfThisOne)
{
    // A second copy of the program, started from another folder, recorded its own folder.
    preparaAggiornamento();
    for (const QString &registrato : {profilo.path(), QStringLiteral("VVXX")}) {
        SCOPED_TRACE(registrato.toStdString());
        scrivi(prg(QStringLiteral("NUVE")), "programma vecchio", true);
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), registrato);
        MainFRM::instance().Show();
        EXPECT_EQ(testutil::readFile(prg(QStringLiteral("NUVE"))), QByteArray("programma nuovo"));
        ASSERT_EQ(lanci().size(), 2);
        EXPECT_EQ(lanci()[0].path, prg(QStringLiteral("NUVE")));
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Installatore, WrongOrMissingProgramFolderCopiesNothing)
{
    // The folder holds no main program and is not the one recorded: nothing is installed there.
    preparaAggiornamento();
    QFile::setPermissions(prg(QStringLiteral("NUVE")), QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(prg(QStringLiteral("NUVE")));
    scrivi(prg(QStringLiteral("NUVE.vecchio")), "programma vecchio");
    const QString altrove = profilo.path();
    for (const QString &registrato : {QStringLiteral("VVXX"), altrove, QString()}) {
        SCOPED_TRACE(registrato.toStdString());
        vb::MsgBoxScript::reset();
        pause = 0;
        if (registrato.isEmpty())
            vb::DeleteSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"));
        else
            vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), registrato);
        MainFRM::instance().Show();
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_EQ(vb::MsgBoxScript::log()[0].prompt, QStringLiteral("Aggiornamento Impossibile!"));
        EXPECT_EQ(pause, 0);  // no wait
        EXPECT_FALSE(QFileInfo::exists(prg(QStringLiteral("NUVE"))));
        EXPECT_TRUE(lanci().isEmpty());
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An installer that does not run from the "update" folder of the program folder.
    vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), prg());
    QDir().mkpath(prg(QStringLiteral("altro")));
    MainFRM::setPercorsoPerProve(prg(QStringLiteral("altro/go")));
    vb::MsgBoxScript::reset();
    MainFRM::instance().Show();
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);
    EXPECT_TRUE(lanci().isEmpty());
}

TEST_F(Installatore, IgnoreLogsTheFileAndDoesNotRestart)
{
    scrivi(upd(QStringLiteral("go")), "installatore", true);
    scrivi(upd(QStringLiteral("a.txt")), "a");
    scrivi(upd(QStringLiteral("b.txt")), "b");
    QDir().mkpath(prg(QStringLiteral("a.txt")));  // a folder where the file should go
    vb::MsgBoxScript::push(vb::vbIgnore);
    MainFRM &f = MainFRM::instance();
    f.Show();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord m = vb::MsgBoxScript::log()[0];
    // The question gives this failure's reason.
    EXPECT_EQ(m.prompt, QStringLiteral("Impossibile copiare a.txt: è una cartella\rVuoi Ritentare?"));
    EXPECT_EQ(m.buttons, vb::vbAbortRetryIgnore | vb::vbExclamation);
    EXPECT_EQ(m.title, QStringLiteral("Attenzione"));
    const QStringList righe = f.TestoLog.split(QStringLiteral("\r\n"));
    ASSERT_EQ(righe.size(), 5);
    EXPECT_EQ(righe[0], QStringLiteral("Impossibile copiare:"));
    EXPECT_EQ(righe[1], QStringLiteral("a.txt"));
    EXPECT_TRUE(righe[2].startsWith(QStringLiteral("Errore:")) && righe[2].size() > 7);
    EXPECT_EQ(righe[3], QString(35, QLatin1Char('-')));
    EXPECT_EQ(righe[4], QString());
    EXPECT_EQ(f.Text1->toPlainText(), QString(f.TestoLog).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    EXPECT_EQ(elenco(), (QStringList{"a.txt", "b.txt"}));
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("b.txt"))), QByteArray("b"));
    EXPECT_TRUE(lanci().isEmpty());
    EXPECT_TRUE(f.isVisible());
    f.Command1->click();
    ASSERT_EQ(lanci().size(), 1);
    EXPECT_EQ(lanci()[0].kind, vb::LaunchRecord::End);
}

TEST_F(Installatore, RetryCopiesOnceFreeAndAbortStopsTheRun)
{
    scrivi(upd(QStringLiteral("go")), "installatore", true);
    scrivi(upd(QStringLiteral("a.txt")), "a");
    scrivi(upd(QStringLiteral("b.txt")), "b");
    int tenuto = 2;  // a.txt is held for two attempts
    vb::setFileInUseForTests([&](const QString &p) { return p.endsWith(QLatin1String("a.txt")) && tenuto-- > 0; });
    vb::MsgBoxScript::push(vb::vbRetry);
    vb::MsgBoxScript::push(vb::vbRetry);
    MainFRM::instance().Show();
    EXPECT_EQ(vb::MsgBoxScript::log().size(), 3);  // two prompts, then the success message
    EXPECT_EQ(elenco(), (QStringList{"a.txt", "b.txt"}));
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("a.txt"))), QByteArray("a"));
    EXPECT_EQ(lanci().size(), 2);
    MainFRM::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QFile::remove(prg(QStringLiteral("a.txt")));
    QFile::remove(prg(QStringLiteral("b.txt")));
    vb::LaunchScript::reset();
    vb::MsgBoxScript::reset();
    tenuto = 1;
    vb::MsgBoxScript::push(vb::vbAbort);
    MainFRM::instance().Show();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    const vb::MsgBoxRecord m = vb::MsgBoxScript::log()[1];
    EXPECT_EQ(m.prompt, QStringLiteral("Impossibile continuare"));
    EXPECT_EQ(m.buttons, vb::vbCritical);
    EXPECT_EQ(m.title, QStringLiteral("Errore"));
    EXPECT_FALSE(QFileInfo::exists(prg(QStringLiteral("b.txt"))));
    ASSERT_EQ(lanci().size(), 1);
    EXPECT_EQ(lanci()[0].kind, vb::LaunchRecord::End);
}

TEST_F(Installatore, AbortAfterSomeCopiesLeavesTheProgramFolderAsItWas)
{
    scrivi(upd(QStringLiteral("go")), "installatore", true);
    scrivi(upd(QStringLiteral("a.txt")), "nuovo a");
    scrivi(upd(QStringLiteral("NUVE")), "programma nuovo", true);
    scrivi(upd(QStringLiteral("z.txt")), "nuovo z");
    scrivi(prg(QStringLiteral("a.txt")), "vecchio a");
    scrivi(prg(QStringLiteral("NUVE")), "programma vecchio", true);
    const auto cartella = [&] {
        QStringList out;
        for (const QString &n : QDir(prg()).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            out << n + QLatin1Char('=') + QString::fromUtf8(testutil::readFile(prg(n)));
        return out;
    };
    const QStringList prima = cartella();
    // z.txt, the last, cannot be written: the user aborts.
    vb::setFileInUseForTests([&](const QString &p) { return p.endsWith(QLatin1String("z.txt")); });
    vb::MsgBoxScript::push(vb::vbAbort);
    MainFRM::instance().Show();
    EXPECT_EQ(cartella(), prima);
    ASSERT_EQ(lanci().size(), 1);
    EXPECT_EQ(lanci()[0].kind, vb::LaunchRecord::End);
    MainFRM::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Ignore instead: that file stays as it was, the others are installed.
    vb::LaunchScript::reset();
    vb::MsgBoxScript::reset();
    vb::MsgBoxScript::push(vb::vbIgnore);
    MainFRM::instance().Show();
    EXPECT_EQ(cartella(), (QStringList{"NUVE=programma nuovo", "a.txt=nuovo a"}));
    EXPECT_TRUE(QFileInfo(prg(QStringLiteral("NUVE"))).isExecutable());
    EXPECT_TRUE(MainFRM::existing()->TestoLog.contains(QStringLiteral("z.txt")));
}

TEST_F(Installatore, WaitsForTheMainProgramToEnd)
{
    scrivi(upd(QStringLiteral("go")), "installatore", true);
    scrivi(upd(QStringLiteral("a.txt")), "a");
    QProcess principale;
    principale.start(QStringLiteral("sleep"), {QStringLiteral("0.6")});
    ASSERT_TRUE(principale.waitForStarted());
    qputenv("NUVE_PID", QByteArray::number(principale.processId()));
    MainFRM::pausa = [](int ms) { vb::Sleep(ms > 50 ? 1 : 0); };
    bool finitoPrima = false;
    vb::setFileInUseForTests([&](const QString &) {
        finitoPrima = principale.state() == QProcess::NotRunning;
        return false;
    });
    MainFRM::instance().Show();
    EXPECT_TRUE(finitoPrima);
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("a.txt"))), QByteArray("a"));
}

TEST_F(Installatore, BarDrawing)
{
    MainFRM &f = MainFRM::instance();
    const int larghezza = f.Base->larghezzaTwips();
    const std::tuple<int, int, int> casi[] = {{50, 100, int(vb::RoundHalfEven(larghezza / 2.0))},
                                              {100, 100, larghezza},
                                              {0, 100, 0},
                                              {3, 0, 0},
                                              {7, 3, larghezza}};
    for (const auto &[num, totale, atteso] : casi) {
        f.caricaBase(QStringLiteral("testo"), num, totale);
        EXPECT_EQ(f.Base->riempimento(), atteso) << num << "/" << totale;
    }
    const QFontMetrics m(f.Base->font());
    const int alto = vb::pixelsToTwipsY(m.height());
    EXPECT_EQ(f.Base->testoY(), int(vb::RoundHalfEven((f.Base->altezzaTwips() - alto) / 2.0)) - 50);
    EXPECT_EQ(f.Base->testo(), QStringLiteral("testo"));

    // Without the new program beside the installer the title line ends in the blank.
    EXPECT_EQ(f.TitoloVersione, QStringLiteral("NUVE ver.3.0.1 "));
}

// ---- Modes, failures with their reason, and an install stopped at any step ---------------------------

namespace {

// Every entry of a folder (hidden ones too, folders marked with "/"): name, mode and content.
QStringList statoCartella(const QString &cartella)
{
    QStringList out;
    for (const QFileInfo &i : QDir(cartella).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (i.isSymLink()) {
            out << i.fileName() + QStringLiteral(" -> ") + i.symLinkTarget();
            continue;
        }
        if (i.isDir()) {
            out << i.fileName() + QLatin1Char('/');
            continue;
        }
        struct stat st {};
        ::stat(QFile::encodeName(i.filePath()).constData(), &st);
        out << QStringLiteral("%1 %2 %3").arg(i.fileName()).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(QString::fromUtf8(testutil::readFile(i.filePath())));
    }
    return out;
}

int modo(const QString &percorso)
{
    struct stat st {};
    return ::stat(QFile::encodeName(percorso).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

struct Umask022 {
    mode_t prima = ::umask(022);
    ~Umask022() { ::umask(prima); }
};

}  // namespace

TEST_F(Installatore, ModesAfterUnpackingAndInstallingFollowOneRule)
{
    const Umask022 maschera;
    // The unpacker writes into the update folder, the installer into the program folder: a file keeps the
    // run bits of the one it replaces unless the archive gives them; "go" and "NUVE" always run; of two
    // entries of one name the file has the content and the mode of the later one.
    struct Caso {
        const char *titolo;
        QList<testutil::VoceZip> voci;
        const char *nome;
        int vecchio;      // mode of the program folder's file before, -1 when there is none
        int inUpdate;     // mode after unpacking
        int inProgramma;  // mode after installing, -1 when it is not installed
    };
    const QList<Caso> casi = {
        {"Unix archive, program without run bit", {{"NUVE", "p", 0100644}}, "NUVE", 0755, 0755, 0755},
        {"program folder's copy had lost it", {{"NUVE", "p", 0100644}}, "NUVE", 0644, 0755, 0755},
        {"Windows archive, first install", {{"NUVE", "p", 0, {}, true}}, "NUVE", -1, 0755, 0755},
        {"installer without run bit", {{"nuova/go", "g", 0100644}}, "go", -1, 0755, -1},
        {"replaced script keeps its run bits", {{"script.sh", "s", 0100644}}, "script.sh", 0755, 0644, 0755},
        {"Windows archive over a script", {{"script.sh", "s", 0, {}, true}}, "script.sh", 0750, 0644, 0750},
        {"the archive gives run bits", {{"script.sh", "s", 0100755}}, "script.sh", 0644, 0755, 0755},
        {"plain file", {{"dati.txt", "d", 0100644}}, "dati.txt", 0644, 0644, 0644},
        {"read-only file stays read-only", {{"sola.txt", "r", 0100644}}, "sola.txt", 0444, 0644, 0444},
        {"read-only program", {{"NUVE", "p", 0100644}}, "NUVE", 0555, 0755, 0555},
        {"duplicate: the later entry's mode", {{"x/dati.sh", "primo", 0100755}, {"y/dati.sh", "secondo", 0100644}}, "dati.sh", -1, 0644, 0644},
        {"duplicate: the later entry's run bits", {{"x/dati.sh", "primo", 0100644}, {"y/dati.sh", "secondo", 0100755}}, "dati.sh", -1, 0755, 0755},
        {"a name beginning with ':'", {{"lingua/:note.txt", "nota", 0100644}}, ":note.txt", 0600, 0644, 0600},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.titolo);
        for (const QString &n : QDir(prg()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(prg(n));
        QDir(prg(QStringLiteral("update"))).removeRecursively();
        QDir().mkpath(prg(QStringLiteral("update")));
        const QString nome = QString::fromUtf8(c.nome);
        if (c.vecchio >= 0) {
            scrivi(prg(nome), "vecchio");
            QFile::setPermissions(prg(nome), QFileDevice::Permissions());
            ::chmod(QFile::encodeName(prg(nome)).constData(), mode_t(c.vecchio));
        }
        if (nome != QLatin1String("NUVE"))
            scrivi(prg(QStringLiteral("NUVE")), "programma", true);
        testutil::creaZip(upd(QStringLiteral("nuve.zip")), c.voci);
        const unzip::Risultato r = unzip::estrai(upd(QStringLiteral("nuve.zip")), prg(QStringLiteral("update")));
        ASSERT_EQ(r.codice, unzip::Ok) << r.descrizione.toStdString();
        EXPECT_EQ(modo(upd(nome)), c.inUpdate);
        EXPECT_EQ(testutil::readFile(upd(nome)), c.voci.last().dati);

        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        MainFRM::instance().Show();
        EXPECT_EQ(vb::MsgBoxScript::log().size(), 1);  // the success message
        if (c.inProgramma >= 0) {
            EXPECT_EQ(modo(prg(nome)), c.inProgramma);
            EXPECT_EQ(testutil::readFile(prg(nome)), c.voci.last().dati);
        }
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

namespace {

struct Sostituzione : Installatore {
    QStringList prima;  // the program folder before the install
    void SetUp() override
    {
        Installatore::SetUp();
        scrivi(upd(QStringLiteral("go")), "installatore", true);
        scrivi(upd(QStringLiteral("NUVE")), "programma nuovo", true);
        scrivi(upd(QStringLiteral("a.txt")), "nuovo a");
        scrivi(upd(QStringLiteral("z.txt")), "nuovo z");
        cartellaDiPrima();
        prima = statoCartella(prg());
    }
    // The program folder's files as before the install (its folders stay).
    void cartellaDiPrima() const
    {
        for (const QString &n : QDir(prg()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(prg(n));
        scrivi(prg(QStringLiteral("NUVE")), "programma vecchio");
        scrivi(prg(QStringLiteral("a.txt")), "vecchio a");
        ::chmod(QFile::encodeName(prg(QStringLiteral("NUVE"))).constData(), 0555);
        ::chmod(QFile::encodeName(prg(QStringLiteral("a.txt"))).constData(), 0444);
    }
    void TearDown() override
    {
        Installazione::Corsa::fermata = nullptr;
        Installazione::Corsa::guastoCopia = nullptr;
        Installatore::TearDown();
    }
    QStringList nuova() const
    {
        return {QStringLiteral("NUVE 0555 programma nuovo"), QStringLiteral("a.txt 0444 nuovo a"), QStringLiteral("update/"),
                QStringLiteral("z.txt 0644 nuovo z")};
    }
};

}  // namespace

TEST_F(Sostituzione, ASwapThatFailsAsksWithTheReasonAndAbortPutsContentsAndModesBack)
{
    const Umask022 maschera;
    // z.txt, the last to be swapped in, finds a folder in its place once every copy is made.
    Installazione::Corsa::fermata = [&](const QString &passo) {
        if (passo == QLatin1String("copia:z.txt"))
            QDir().mkpath(prg(QStringLiteral("z.txt/dentro")));
    };
    vb::MsgBoxScript::push(vb::vbAbort);
    MainFRM::instance().Show();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    const vb::MsgBoxRecord d = vb::MsgBoxScript::log()[0];
    EXPECT_TRUE(d.prompt.startsWith(QStringLiteral("Impossibile sostituire z.txt:"))) << d.prompt.toStdString();
    EXPECT_TRUE(d.prompt.contains(QStringLiteral("è una cartella"))) << d.prompt.toStdString();
    EXPECT_EQ(d.buttons, vb::vbAbortRetryIgnore | vb::vbExclamation);
    EXPECT_EQ(vb::MsgBoxScript::log()[1].prompt, QStringLiteral("Impossibile continuare"));
    // NUVE and a.txt had been swapped in: both are back, with their 0555 and 0444, and nothing is left over.
    QStringList atteso = prima;
    atteso.insert(2, QStringLiteral("z.txt/"));
    atteso.sort();
    QStringList ora = statoCartella(prg());
    ora.sort();
    EXPECT_EQ(ora, atteso);
    ASSERT_EQ(lanci().size(), 1);
    EXPECT_EQ(lanci()[0].kind, vb::LaunchRecord::End);
    MainFRM::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Ignore instead: that one is logged with its reason in Italian, the others are installed.
    vb::LaunchScript::reset();
    vb::MsgBoxScript::reset();
    vb::MsgBoxScript::push(vb::vbIgnore);
    MainFRM &f = MainFRM::instance();
    f.Show();
    EXPECT_TRUE(f.TestoLog.startsWith(QStringLiteral("Impossibile copiare:\r\nz.txt\r\nErrore:"))) << f.TestoLog.toStdString();
    EXPECT_TRUE(f.TestoLog.contains(QStringLiteral("è una cartella")));
    EXPECT_EQ(modo(prg(QStringLiteral("NUVE"))), 0555);
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("NUVE"))), QByteArray("programma nuovo"));
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("a.txt"))), QByteArray("nuovo a"));
    EXPECT_EQ(modo(prg(QStringLiteral("a.txt"))), 0444);
    EXPECT_FALSE(QFileInfo::exists(Installazione::giornale(prg())));
    EXPECT_TRUE(lanci().isEmpty());
}

TEST_F(Sostituzione, AbortWhileCopyingLeavesContentsAndModesAsTheyWere)
{
    Installazione::Corsa::guastoCopia = [](const QString &nome) { return nome == QLatin1String("z.txt") ? EIO : 0; };
    vb::MsgBoxScript::push(vb::vbAbort);
    MainFRM::instance().Show();
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 2);
    EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.startsWith(QStringLiteral("Impossibile copiare z.txt: errore di lettura o scrittura del disco")));
    EXPECT_EQ(statoCartella(prg()), prima);  // 0555 and 0444 still, and no copy or journal left
}

TEST_F(Sostituzione, ACopyThatFailsForLackOfSpaceSaysSoInItsQuestion)
{
    Installazione::Corsa::guastoCopia = [](const QString &nome) { return nome == QLatin1String("a.txt") ? ENOSPC : 0; };
    vb::MsgBoxScript::push(vb::vbIgnore);
    MainFRM &f = MainFRM::instance();
    f.Show();
    ASSERT_FALSE(vb::MsgBoxScript::log().isEmpty());
    const QString domanda = vb::MsgBoxScript::log()[0].prompt;
    EXPECT_TRUE(domanda.startsWith(QStringLiteral("Impossibile copiare a.txt: spazio su disco insufficiente\r"))) << domanda.toStdString();
    EXPECT_FALSE(domanda.contains(QStringLiteral("potrebbe essere in uso")));
    EXPECT_TRUE(f.TestoLog.contains(QStringLiteral("Errore:spazio su disco insufficiente")));
    EXPECT_EQ(testutil::readFile(prg(QStringLiteral("a.txt"))), QByteArray("vecchio a"));
    EXPECT_EQ(modo(prg(QStringLiteral("a.txt"))), 0444);
}

// The install run by a child process (this test program) that stops at the step it is told, as a kill
// would: nothing after it runs, no destructor, no clean-up.
TEST(InstallazioneFiglio, DISABLED_SiFermaAlPasso)
{
    const QString prg = qEnvironmentVariable("NUVE_PROVA_PRG");
    const QString passo = qEnvironmentVariable("NUVE_PROVA_FERMA");
    ASSERT_FALSE(prg.isEmpty());
    // Held to a limit of open files, as a user's session can be.
    if (const int limite = qEnvironmentVariableIntValue("NUVE_PROVA_LIMITE_FILE"); limite > 0) {
        struct rlimit r {};
        ::getrlimit(RLIMIT_NOFILE, &r);
        r.rlim_cur = std::min<rlim_t>(rlim_t(limite), r.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &r) != 0)
            std::_Exit(4);
    }
    if (qEnvironmentVariableIsSet("NUVE_PROVA_SENZA_LINK") && !testutil::senzaLinkFisici())
        std::_Exit(5);
    MainFRM::setPercorsoPerProve(prg + QStringLiteral("/update/go"));
    MainFRM::pausa = [](int) {};
    Installazione::Corsa::fermata = [passo](const QString &p) {
        if (p == passo)
            std::_Exit(0);
    };
    MainFRM::instance().Show();
    // It did not stop there: what it said instead.
    for (const vb::MsgBoxRecord &m : vb::MsgBoxScript::log())
        std::printf("%s\n", m.prompt.toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(3);
}

TEST_F(Sostituzione, AnInstallKilledAtAnyStepIsPutRightAtTheNextStart)
{
    const Umask022 maschera;
    const QStringList passi = {"giornale:copia",     "copia:NUVE",         "copia:a.txt",           "copia:z.txt",
                               "giornale:sostituzione", "sostituzione:NUVE", "sostituzione:a.txt", "sostituzione:z.txt",
                               "giornale:fatto",     "fatto",              "riavvio"};
    const QStringList iniziale = statoCartella(prg());
    for (const QString &chi : {QStringLiteral("NUVE"), QStringLiteral("go")}) {
        for (const QString &passo : passi) {
            SCOPED_TRACE((chi + QLatin1Char(' ') + passo).toStdString());
            cartellaDiPrima();
            ASSERT_EQ(statoCartella(prg()), iniziale);

            ASSERT_EQ(figlioFermoA(passo), 0);  // it stopped at that step
            const bool dopoLultima = passo == QLatin1String("fatto") || passo == QLatin1String("riavvio");
            const bool senzaGiornale = passo == QLatin1String("riavvio") || passo == QLatin1String("giornale:copia");
            EXPECT_EQ(QFileInfo::exists(Installazione::giornale(prg())), !senzaGiornale);

            vb::MsgBoxScript::reset();
            vb::LaunchScript::reset();
            if (chi == QLatin1String("NUVE")) {
                const Installazione::Esito esito = Installazione::riprendi(prg());
                const Installazione::Ripresa attesa = senzaGiornale ? Installazione::Ripresa::Nessuna
                                                      : dopoLultima ? Installazione::Ripresa::Completata
                                                                    : Installazione::Ripresa::Annullata;
                EXPECT_EQ(int(esito.cosa), int(attesa)) << esito.messaggio.toStdString();
                if (attesa == Installazione::Ripresa::Annullata)
                    EXPECT_TRUE(esito.messaggio.contains(QStringLiteral("annullato")));
                if (attesa == Installazione::Ripresa::Completata)
                    EXPECT_TRUE(esito.messaggio.contains(QStringLiteral("completato")));
                EXPECT_EQ(statoCartella(prg()), dopoLultima ? nuova() : iniziale);
            } else {
                MainFRM::instance().Show();
                const QList<vb::MsgBoxRecord> messaggi = vb::MsgBoxScript::log();
                ASSERT_EQ(messaggi.size(), senzaGiornale ? 1 : 2);
                if (messaggi.size() == 2)
                    EXPECT_TRUE(messaggi[0].prompt.contains(dopoLultima ? QStringLiteral("completato") : QStringLiteral("annullato")))
                        << messaggi[0].prompt.toStdString();
                EXPECT_EQ(messaggi.last().title, QStringLiteral("Aggiornamento"));
                EXPECT_EQ(statoCartella(prg()), nuova());
                ASSERT_EQ(lanci().size(), 2);
                MainFRM::unload();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
        }
    }
}

// The copy of the installer that lives in the program folder, started by hand after a kill, puts the
// interrupted install right and says so before it says that it has nothing to install.
TEST_F(Sostituzione, TheInstallerStartedFromTheProgramFolderPutsAnInterruptedInstallRight)
{
    const Umask022 maschera;
    // Stopped after a swap, and while it wrote the journal's last text: nothing of the run is left.
    for (const QString &passo : {QStringLiteral("sostituzione:a.txt"), QStringLiteral("giornale:fatto")}) {
        SCOPED_TRACE(passo.toStdString());
        vb::MsgBoxScript::reset();
        ASSERT_EQ(figlioFermoA(passo), 0);
        ASSERT_TRUE(QFileInfo::exists(Installazione::giornale(prg())));

        MainFRM::setPercorsoPerProve(prg(QStringLiteral("go")));
        MainFRM::instance().Show();
        const QList<vb::MsgBoxRecord> messaggi = vb::MsgBoxScript::log();
        ASSERT_EQ(messaggi.size(), 2);
        EXPECT_TRUE(messaggi[0].prompt.contains(QStringLiteral("annullato"))) << messaggi[0].prompt.toStdString();
        EXPECT_EQ(messaggi[0].title, QStringLiteral("Aggiornamento"));
        EXPECT_EQ(messaggi[1].prompt, QStringLiteral("Aggiornamento Impossibile!"));
        EXPECT_FALSE(QFileInfo::exists(Installazione::giornale(prg())));
        EXPECT_EQ(statoCartella(prg()), prima);
        EXPECT_TRUE(lanci().isEmpty());
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(Sostituzione, AnInstallGoingOnIsNotSettledByAnotherStart)
{
    {
        Installazione::Corsa corsa(prg(), {QStringLiteral("a.txt")});
        corsa.copia(upd(QStringLiteral("a.txt")), QStringLiteral("a.txt"));
        EXPECT_EQ(int(Installazione::riprendi(prg()).cosa), int(Installazione::Ripresa::InCorso));
        EXPECT_THROW(Installazione::Corsa(prg(), {QStringLiteral("NUVE")}), VbError);
        EXPECT_TRUE(QFileInfo::exists(Installazione::giornale(prg())));
    }
    // Left without an end (an exception on the way out), the run puts the folder back itself.
    EXPECT_EQ(statoCartella(prg()), prima);
    EXPECT_EQ(int(Installazione::riprendi(prg()).cosa), int(Installazione::Ripresa::Nessuna));
}

// The start settles only what an install of its own journal names: files of the user in the program
// folder whose names look like an installer's copies stay.
TEST_F(Sostituzione, TheStartLeavesFilesOfTheUserThatLookLikeCopies)
{
    for (const char *f : {".nuovo-NUVE", ".nuovo-appunti.txt", ".a.txt.nuovo", ".a.txt.vecchio"})
        testutil::writeFile(prg() + QStringLiteral("/") + QString::fromLatin1(f), "dell'utente");
    const auto prima = statoCartella(prg());
    EXPECT_EQ(int(Installazione::riprendi(prg()).cosa), int(Installazione::Ripresa::Nessuna));
    EXPECT_EQ(statoCartella(prg()), prima);
}

// ---- Thousands of files, journals from elsewhere, links -------------------------------------------

// An install of thousands of files by go held to the common limit of 1,024 open files: the copies
// waiting for their swap hold no descriptor each, on a disk with hard links and on one without (where
// the files replaced are kept aside as copies).
TEST_F(Installatore, ThousandsOfFilesInstallUnderTheCommonLimitOfOpenFiles)
{
    scrivi(upd(QStringLiteral("go")), "installatore", true);
    scrivi(upd(QStringLiteral("NUVE")), "programma nuovo", true);
    for (int i = 0; i < 5000; ++i)
        scrivi(upd(QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'))), QByteArray::number(i));
    for (const bool senzaLink : {false, true}) {
        SCOPED_TRACE(senzaLink ? "without hard links" : "with hard links");
        for (const QString &n : QDir(prg()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(prg(n));
        scrivi(prg(QStringLiteral("NUVE")), "programma vecchio", true);
        scrivi(prg(QStringLiteral("f0007")), "vecchio");
        ASSERT_EQ(figlioFermoA(QStringLiteral("riavvio"), 1024, senzaLink), 0);
        const QStringList dentro = QDir(prg()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        EXPECT_EQ(dentro.size(), 5001);  // no copy, journal or lock left
        EXPECT_EQ(testutil::readFile(prg(QStringLiteral("f4999"))), QByteArray("4999"));
        EXPECT_EQ(testutil::readFile(prg(QStringLiteral("f0007"))), QByteArray("7"));
        EXPECT_EQ(testutil::readFile(prg(QStringLiteral("NUVE"))), QByteArray("programma nuovo"));
    }
}

namespace {

// A program folder with a folder beside it and a link from it to another folder: what a journal from
// elsewhere aims at.
struct Dintorni {
    QTemporaryDir radice;
    QString prg(const QString &nome = QString()) const { return radice.filePath(QStringLiteral("prg")) + (nome.isEmpty() ? QString() : QLatin1Char('/') + nome); }
    QString fuori(const QString &nome) const { return radice.filePath(QStringLiteral("fuori/") + nome); }
    Dintorni()
    {
        QDir().mkpath(prg());
        QDir().mkpath(fuori(QString()));
        testutil::writeFile(prg(QStringLiteral("NUVE")), "programma");
        testutil::writeFile(prg(QStringLiteral("go")), "installatore");
        testutil::writeFile(prg(QStringLiteral("a.txt")), "a");
        QDir().mkpath(prg(QStringLiteral("lingua")));
        testutil::writeFile(prg(QStringLiteral("lingua/italiano.mdb")), "lingua");
        QFile::link(fuori(QString()), prg(QStringLiteral("lnk")));
        testutil::writeFile(radice.filePath(QStringLiteral("victim")), "vittima");
        testutil::writeFile(fuori(QStringLiteral("x")), "ics");
    }
    QStringList stato() const
    {
        return statoCartella(radice.path()) + statoCartella(prg()) + statoCartella(prg(QStringLiteral("lingua")))
               + statoCartella(fuori(QString()));
    }
};

}  // namespace

// The journal is read at every start of NUVE and go: one that the installer could not have written is
// set aside untouched under a name the user is told, nothing is removed or written, inside the folder
// or out of it, and the start goes on.
TEST(GiornaleEstraneo, IsSetAsideAndNothingIsTouched)
{
    const QByteArray testa = "NUVE installazione\nsostituzione\n";
    QByteArray enorme = testa;
    for (int i = 0; i < 1200000; ++i)
        enorme += "N\tn" + QByteArray::number(i).rightJustified(7, '0') + '\n';
    struct Caso {
        const char *titolo;
        QByteArray testo;         // the journal's text, when it is a file
        const char *piantato;     // a file planted beside the program folder first
        enum { File, Fifo, Zero } forma = File;
        const char *cartella = nullptr;  // a folder planted in the program folder first
    };
    const QList<Caso> casi = {
        {"N of a name beside the folder", testa + "N\t..%2Fvictim\n", nullptr},
        {"V with a planted .victim.vecchio", testa + "V\t..%2Fvictim\n", ".victim.vecchio"},
        {"a name through a link to another folder", testa + "N\tlnk%2Fx\nV\tlnk%2Fx\n", nullptr},
        {"N NUVE and N go", testa + "N\tNUVE\nN\tgo\n", nullptr},
        {"N of a program file in another case", testa + "N\tnuve.EXE\n", nullptr},
        {"a NUL in a name", testa + "N\ta%00%2F..%2F..%2Fvictim\nV\tb%00\n", nullptr},
        {"a backslash", testa + "N\t..%5Cvictim\n", nullptr},
        {"the journal's own name", testa + "N\t.installazione-in-corso\n", nullptr},
        {"a name twice", testa + "N\ta.txt\nV\ta.txt\n", nullptr},
        {"a name not as the installer writes it", testa + "N\ta%2Etxt\n", nullptr},
        {"an unknown phase", "NUVE installazione\nbo\nN\ta.txt\n", nullptr},
        {"N of a folder of the program", testa + "N\tlingua\n", nullptr},
        {"N of a folder, in the last phase", "NUVE installazione\nfatto\nV\ta.txt\nN\tlingua\n", nullptr},
        {"V of a folder of the program", testa + "V\tlingua\n", nullptr},
        {"P of a folder named as the program", testa + "P\tgo\n", nullptr, Caso::File, "go"},
        {"V with a folder as its name aside", testa + "V\ta.txt\n", nullptr, Caso::File, ".a.txt.vecchio"},
        {"the update's archive", testa + "N\tNuve.Zip\n", nullptr},
        {"the update's archive while copying", "NUVE installazione\ncopia\n?\tnuve.zip\n", nullptr},
        {"13 MB of 1.2 million names", enorme, nullptr},
        {"a pipe in the journal's place", {}, nullptr, Caso::Fifo},
        {"a link to /dev/zero", {}, nullptr, Caso::Zero},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.titolo);
        const Dintorni d;
        if (c.piantato)
            testutil::writeFile(d.radice.filePath(QString::fromUtf8(c.piantato)), "piantato");
        if (c.cartella) {
            if (QFileInfo(d.prg(QString::fromUtf8(c.cartella))).isFile())
                QFile::remove(d.prg(QString::fromUtf8(c.cartella)));
            QDir().mkpath(d.prg(QString::fromUtf8(c.cartella)) + QStringLiteral("/dentro"));
        }
        const QStringList prima = d.stato();
        const QString giornale = Installazione::giornale(d.prg());
        if (c.forma == Caso::Fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(giornale).constData(), 0600), 0);
        else if (c.forma == Caso::Zero)
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), giornale));
        else
            testutil::writeFile(giornale, c.testo);

        const Installazione::Esito esito = Installazione::riprendi(d.prg());
        EXPECT_EQ(int(esito.cosa), int(Installazione::Ripresa::Scartata)) << esito.messaggio.toStdString();
        const QString messo = d.prg(QStringLiteral("installazione-in-corso.rifiutato"));
        EXPECT_TRUE(esito.messaggio.contains(QDir::toNativeSeparators(messo))) << esito.messaggio.toStdString();
        EXPECT_FALSE(esito.messaggio.contains(QStringLiteral("com'erano prima")));
        const QFileInfo info(messo);
        EXPECT_TRUE(info.exists() || info.isSymLink());
        if (c.forma == Caso::File)
            EXPECT_EQ(testutil::readFile(messo), c.testo);
        EXPECT_FALSE(QFileInfo(giornale).exists() || QFileInfo(giornale).isSymLink());
        ASSERT_TRUE(QFile::remove(messo));
        EXPECT_EQ(d.stato(), prima);
        // A second start has nothing left to settle.
        EXPECT_EQ(int(Installazione::riprendi(d.prg()).cosa), int(Installazione::Ripresa::Nessuna));
    }
}

// A journal naming a program file as new, or a folder of the program (its languages) as a file: set
// aside with a message, and go installs the update all the same, and again the next time.
TEST_F(Sostituzione, GoSetsAJournalFromElsewhereAsideAndInstalls)
{
    const Umask022 maschera;
    QDir().mkpath(prg(QStringLiteral("lingua")));
    for (const char *voce : {"N\tNUVE\n", "N\tlingua\n"}) {
        SCOPED_TRACE(voce);
        cartellaDiPrima();
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        const QByteArray testo = QByteArray("NUVE installazione\nsostituzione\n") + voce;
        testutil::writeFile(Installazione::giornale(prg()), testo);
        MainFRM::instance().Show();
        const QList<vb::MsgBoxRecord> messaggi = vb::MsgBoxScript::log();
        ASSERT_EQ(messaggi.size(), 2);
        EXPECT_TRUE(messaggi[0].prompt.contains(QStringLiteral("installazione-in-corso.rifiutato"))) << messaggi[0].prompt.toStdString();
        EXPECT_EQ(messaggi[0].buttons, vb::vbExclamation);
        EXPECT_TRUE(messaggi[1].prompt.contains(QStringLiteral("ESEGUITO CON SUCCESSO")));
        QStringList attesa = nuova();
        attesa.insert(2, QStringLiteral("installazione-in-corso.rifiutato 0644 ") + QString::fromUtf8(testo));
        attesa.insert(3, QStringLiteral("lingua/"));
        EXPECT_EQ(statoCartella(prg()), attesa);
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The next install finds nothing to settle and installs again.
        vb::MsgBoxScript::reset();
        vb::LaunchScript::reset();
        MainFRM::instance().Show();
        ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
        EXPECT_TRUE(vb::MsgBoxScript::log()[0].prompt.contains(QStringLiteral("ESEGUITO CON SUCCESSO")));
        ASSERT_EQ(lanci().size(), 2);
        EXPECT_EQ(lanci()[0].path, prg(QStringLiteral("NUVE")));
        MainFRM::unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A program file that is a symbolic link to a file outside the folder: the link itself is replaced by
// the new file, and put back when the install is undone (an Abort, or the next start after a kill at
// any step). Nothing outside the folder is ever written.
TEST_F(Sostituzione, ALinkedProgramFileIsReplacedItselfAndPutBackWhenUndone)
{
    const Umask022 maschera;
    QTemporaryDir altrove;
    const QString esterno = altrove.filePath(QStringLiteral("a.txt"));
    testutil::writeFile(esterno, "fuori a");
    const auto preparaCartella = [&] {
        for (const QString &n : QDir(prg()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(prg(n));
        QDir(prg(QStringLiteral("z.txt"))).removeRecursively();
        scrivi(prg(QStringLiteral("NUVE")), "programma vecchio");
        ::chmod(QFile::encodeName(prg(QStringLiteral("NUVE"))).constData(), 0555);
        ASSERT_TRUE(QFile::link(esterno, prg(QStringLiteral("a.txt"))));
    };
    preparaCartella();
    const QStringList iniziale = statoCartella(prg());
    const QStringList fuoriPrima = statoCartella(altrove.path());
    QStringList nuovaCartella = nuova();
    nuovaCartella[1] = QStringLiteral("a.txt 0644 nuovo a");

    const QStringList passi = {"giornale:copia", "copia:a.txt", "giornale:sostituzione", "sostituzione:a.txt",
                               "giornale:fatto", "fatto"};
    for (const QString &passo : passi) {
        SCOPED_TRACE(passo.toStdString());
        preparaCartella();
        ASSERT_EQ(figlioFermoA(passo), 0);
        EXPECT_EQ(statoCartella(altrove.path()), fuoriPrima);
        const Installazione::Esito esito = Installazione::riprendi(prg());
        EXPECT_EQ(statoCartella(prg()), passo == QLatin1String("fatto") ? nuovaCartella : iniziale) << esito.messaggio.toStdString();
        EXPECT_EQ(statoCartella(altrove.path()), fuoriPrima);
    }

    // Abort after the link was swapped out (z.txt finds a folder in its place): the link is back.
    preparaCartella();
    Installazione::Corsa::fermata = [&](const QString &p) {
        if (p == QLatin1String("copia:z.txt"))
            QDir().mkpath(prg(QStringLiteral("z.txt/dentro")));
    };
    vb::MsgBoxScript::push(vb::vbAbort);
    MainFRM::instance().Show();
    EXPECT_EQ(vb::MsgBoxScript::log().last().prompt, QStringLiteral("Impossibile continuare"));
    QStringList conCartella = iniziale;
    conCartella << QStringLiteral("z.txt/");
    EXPECT_EQ(statoCartella(prg()), conCartella);
    EXPECT_EQ(statoCartella(altrove.path()), fuoriPrima);
    MainFRM::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // And a whole install: the folder holds the new file, the file outside is as it was.
    Installazione::Corsa::fermata = nullptr;
    preparaCartella();
    vb::MsgBoxScript::reset();
    vb::LaunchScript::reset();
    MainFRM::instance().Show();
    EXPECT_EQ(statoCartella(prg()), nuovaCartella);
    EXPECT_EQ(statoCartella(altrove.path()), fuoriPrima);
}

// A program that was missing and is new: an install undone after its swap keeps it, and says so.
TEST_F(Sostituzione, AMissingProgramFileStaysWhenTheInstallIsUndone)
{
    const Umask022 maschera;
    ::chmod(QFile::encodeName(prg(QStringLiteral("NUVE"))).constData(), 0755);
    QFile::remove(prg(QStringLiteral("NUVE")));
    vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), prg());
    testutil::writeFile(profilo.filePath(QStringLiteral("figlio.ini")), testutil::readFile(profilo.filePath(QStringLiteral("settings.ini"))));
    ASSERT_EQ(figlioFermoA(QStringLiteral("sostituzione:NUVE")), 0);  // after a.txt and NUVE
    const QString giornale = QString::fromUtf8(testutil::readFile(Installazione::giornale(prg())));
    EXPECT_TRUE(giornale.contains(QStringLiteral("\nP\tNUVE\n"))) << giornale.toStdString();
    const Installazione::Esito esito = Installazione::riprendi(prg());
    EXPECT_EQ(int(esito.cosa), int(Installazione::Ripresa::Annullata));
    EXPECT_TRUE(esito.messaggio.contains(QStringLiteral("tranne il file nuovo NUVE"))) << esito.messaggio.toStdString();
    EXPECT_EQ(statoCartella(prg()), (QStringList{"NUVE 0755 programma nuovo", "a.txt 0444 vecchio a", "update/"}));
}

// ---- The program folder of a program started through a link ----------------------------------------

// The start of NUVE (or of go, started by hand from the program folder) in a child process started
// through a link in a program folder; it writes the messages it showed, one a line.
TEST(AvvioFiglio, DISABLED_SistemaLaCartellaDaCuiParte)
{
    std::printf("cartella: %s\n", vb::AppPath().toUtf8().constData());
    if (QFileInfo(vb::ProgramFile()).fileName() == QLatin1String("go")) {
        MainFRM::pausa = [](int) {};
        MainFRM::instance().Show();
    } else {
        Installazione::riprendiEDici(vb::AppPath());
    }
    for (const vb::MsgBoxRecord &m : vb::MsgBoxScript::log())
        std::printf("%s\n", QString(m.prompt).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8().constData());
    std::fflush(stdout);
    std::_Exit(0);
}

// NUVE and go in the program folder are links to the programs kept elsewhere: the program folder is the
// links' folder, so a stopped install there is put right at the start of either.
TEST_F(Sostituzione, AProgramStartedThroughALinkSettlesTheInstallOfTheLinksFolder)
{
    const Umask022 maschera;
    QFile::remove(upd(QStringLiteral("NUVE")));  // the install does not touch the link
    ::chmod(QFile::encodeName(prg(QStringLiteral("NUVE"))).constData(), 0755);
    for (const QString &chi : {QStringLiteral("NUVE"), QStringLiteral("go")}) {
        SCOPED_TRACE(chi.toStdString());
        QFile::remove(prg(QStringLiteral("NUVE")));
        QFile::remove(prg(QStringLiteral("go")));
        ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), prg(chi)));
        if (chi == QLatin1String("go"))
            scrivi(prg(QStringLiteral("NUVE")), "programma", true);
        const QStringList iniziale = statoCartella(prg());
        ASSERT_EQ(figlioFermoA(QStringLiteral("sostituzione:a.txt")), 0);
        ASSERT_EQ(testutil::readFile(prg(QStringLiteral("a.txt"))), QByteArray("nuovo a"));

        QProcess figlio;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("NUVE_SETTINGS_FILE"), profilo.filePath(QStringLiteral("figlio.ini")));
        ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        figlio.setProcessEnvironment(ambiente);
        figlio.setWorkingDirectory(QDir::tempPath());
        figlio.start(prg(chi), {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=AvvioFiglio.*")});
        ASSERT_TRUE(figlio.waitForFinished(120000));
        ASSERT_EQ(figlio.exitCode(), 0);
        const QString detto = QString::fromUtf8(figlio.readAllStandardOutput());
        EXPECT_TRUE(detto.contains(QStringLiteral("Un aggiornamento interrotto è stato annullato"))) << detto.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Installazione::giornale(prg())));
        EXPECT_EQ(statoCartella(prg()), iniziale);
        EXPECT_TRUE(detto.contains(QStringLiteral("cartella: ") + prg() + QLatin1Char('\n'))) << detto.toStdString();
    }

    // A link in a folder that holds none of the program's files (one on the search path) leads to the
    // folder of the file it names.
    QTemporaryDir altrove;
    const QString link = altrove.filePath(QStringLiteral("NUVE"));
    ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), link));
    QProcess figlio;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("NUVE_SETTINGS_FILE"), profilo.filePath(QStringLiteral("figlio.ini")));
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    figlio.setProcessEnvironment(ambiente);
    figlio.start(link, {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=AvvioFiglio.*")});
    ASSERT_TRUE(figlio.waitForFinished(120000));
    const QString detto = QString::fromUtf8(figlio.readAllStandardOutput());
    EXPECT_TRUE(detto.contains(QStringLiteral("cartella: ") + QCoreApplication::applicationDirPath() + QLatin1Char('\n')))
        << detto.toStdString();
}
