// The installer `go`: its window and drawn bar, and the copy run on a temporary program folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "installer/MainFRM.h"
#include "installer/Module1.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/vb.h"
#include "tests/common/testutil.h"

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
    EXPECT_EQ(m.prompt, QStringLiteral("Il Programma da aggiornare potrebbe essere in uso!\rProva a chiudere tutte le "
                                       "applicazioni in funzione al momento! Vuoi Ritentare?"));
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
