// The start-up splash: the settings entry, the program file's date, the silent and the sound paths, and
// the hand-over to the main window. Also the shipped sound and help files.
#include "tests/shell/fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include "platform/runtime/dates.h"
#include "tests/common/testutil.h"

namespace {

// A PCM wave of `ms` milliseconds of silence (8000 Hz, 16-bit mono).
QByteArray onda(int ms)
{
    // At 8000 samples a second of 2 bytes each, one millisecond takes 16 bytes, so onda(300)
    // carries 4800 bytes of samples.
    const quint32 dati = 16 * ms;  // 16000 bytes a second
    QByteArray out;
    // RIFF numbers are little-endian, so each value is written lowest byte first.
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    out.append("RIFF");
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data header (8), which is 36, plus the samples.
    u32(36 + dati);
    out.append("WAVEfmt ");
    // fmt chunk of 16 bytes: format 1 (PCM), 1 channel, 8000 Hz, 16000 bytes a second, 2 bytes a
    // block, 16 bits a sample.
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.append("data");
    u32(dati);
    // Zero-valued 16-bit samples are silence.
    out.append(QByteArray(int(dati), '\0'));
    return out;
}

struct Splash : ShellFixture {};

struct CasoMuto {
    const char *nome;
    QByteArray suono;  // empty: no sound.wav
    vb::Sound::Device device;
};

}  // namespace

TEST_F(Splash, WithoutAPlayableSoundClosesOnTheFifthTickAndShowsMain)
{
    // Absent file, absent device and an invalid wave must all take the same silent path.
    const CasoMuto casi[] = {
        {"no sound file", {}, vb::Sound::Device::Simulated},
        {"no sound device", onda(300), vb::Sound::Device::None},
        {"not a wave file", QByteArray("RIFF not really"), vb::Sound::Device::Simulated},
    };
    for (const CasoMuto &c : casi) {
        SCOPED_TRACE(c.nome);
        // The previous case's file is removed first, so each case sees only its own sound.
        QFile::remove(file(QStringLiteral("sound.wav")));
        if (!c.suono.isEmpty())
            scrivi(QStringLiteral("sound.wav"), c.suono);
        vb::Sound::setDevice(c.device);
        // The entry is stored in one letter case and read at the next check in another; it must
        // then hold the program folder, so loading the splash rewrote it.
        vb::SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), QStringLiteral("/old/place"));

        about &a = about::instance();
        EXPECT_EQ(vb::GetSetting(QStringLiteral("nuve"), QStringLiteral("PERCORSI"), QStringLiteral("path_prg")), programma.path());
        // No playable sound gives a length of 0 and a progress maximum of 100.
        EXPECT_EQ(a.lunghezzaSuono(), 0);
        EXPECT_EQ(a.Vai->maximum(), 100);
        EXPECT_FALSE(a.Timer1->isActive());  // loaded, not shown: nothing runs
        EXPECT_EQ(a.Timer1->interval(), 50);

        // The timer slot is called directly, so no real time passes. Each tick adds 20: four ticks
        // reach 80 with Main still unloaded, and the fifth reaches 100, shows Main and unloads the
        // splash.
        for (int tick = 1; tick <= 4; ++tick) {
            a.Timer1_Timer();
            EXPECT_EQ(a.Vai->value(), 20 * tick);
            EXPECT_EQ(a.Label2->text(), QString::number(20 * tick));
            EXPECT_FALSE(Main::isLoaded());
        }
        a.Timer1_Timer();
        EXPECT_EQ(a.Vai->value(), 100);
        ASSERT_TRUE(Main::isLoaded());
        EXPECT_TRUE(Main::instance().isVisible());
        EXPECT_FALSE(about::isLoaded());
        // The splash's deferred deletions are sent before the main window is closed.
        flush();
        EXPECT_TRUE(chiudiMain());
    }
}

TEST_F(Splash, RunsOnItsTimerWithAndWithoutSound)
{
    struct Caso {
        const char *nome;
        bool suono;
        int massimo;
        int almenoMs;
    };
    // With the chime, the maximum equals the 800 ms length checked in ShippedFiles and the run
    // lasts at least that long; silent, it is 100, and at least 200 ms must pass.
    const Caso casi[] = {
        {"the shipped chime", true, 800, 800},
        {"silent", false, 100, 200},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        QFile::remove(file(QStringLiteral("sound.wav")));
        if (c.suono)
            ASSERT_TRUE(QFile::copy(testutil::programDir() + QStringLiteral("/sound.wav"), file(QStringLiteral("sound.wav"))));
        vb::Sound::setDevice(vb::Sound::Device::Simulated);

        QElapsedTimer orologio;
        orologio.start();
        about &a = about::instance();
        a.Show();
        EXPECT_EQ(a.Vai->maximum(), c.massimo);
        EXPECT_TRUE(a.Timer1->isActive());
        // Show has started Timer1; this waits up to 5 s, processing events, until the splash has
        // handed over to the main window.
        QTRY_VERIFY_WITH_TIMEOUT(Main::isLoaded(), 5000);
        EXPECT_GE(orologio.elapsed(), c.almenoMs);
        EXPECT_FALSE(about::isLoaded());
        EXPECT_TRUE(Main::instance().isVisible());
        flush();
        EXPECT_TRUE(chiudiMain());
    }
}

TEST_F(Splash, ShowsTheDateOfTheProgramFileWhenItIsThere)
{
    // The executable's own name is looked for in the test's program folder, where it does not
    // exist yet, so Label1 starts empty.
    const QString nome = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(about::instance().Label1->text(), QString());
    // The splash is unloaded and flushed, so the next instance() is a new one that reads the file
    // date again.
    about::unload();
    flush();

    scrivi(nome, "x");
    const QDateTime quando(QDate(2021, 3, 4), QTime(5, 6, 7));
    QFile f(file(nome));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(quando, QFileDevice::FileModificationTime));
    f.close();
    // The modification time is shown day first: day/month/year, then hours:minutes:seconds.
    EXPECT_EQ(about::instance().Label1->text(), QStringLiteral("04/03/2021 05:06:07"));
}

TEST(ShippedFiles, SoundAndHelpAreInTheProgramFolder)
{
    // waveLength reports milliseconds.
    EXPECT_EQ(vb::Sound::waveLength(testutil::programDir() + QStringLiteral("/sound.wav")), 800);
    QFile help(testutil::programDir() + QStringLiteral("/HELP NUVE.rtf"));
    ASSERT_TRUE(help.open(QIODevice::ReadOnly));
    const QByteArray testo = help.readAll();
    // An RTF document starts with the {\rtf1 control word.
    EXPECT_TRUE(testo.startsWith("{\\rtf1"));
    for (const char *voce : {"Archivio", "Utilit", "Colonne", "Esporta Con Filtro", "Visualizza Tutte"})
        EXPECT_TRUE(testo.contains(voce)) << voce;
}
