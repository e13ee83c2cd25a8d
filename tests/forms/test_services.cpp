// Settings store, twips, centring, the re-entry guard and hourglass, sound, starting programs, button
// pictures.
#include <gtest/gtest.h>

#include "tests/common/printers.h"
#include "tests/common/testutil.h"

#include <QApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "platform/runtime/error.h"
#include "platform/forms/forms.h"
#include "platform/forms/forms_launch.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/dates.h"
#include "platform/xlsx/xlsx.h"
#include "platform/forms/icons.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/sound.h"

using namespace vb;

namespace {
// Each test points the store at a new file inside its own temporary directory, so no test sees
// values saved by another; the "store" subfolder does not exist until the first save.
struct SettingsTest : ::testing::Test {
    QTemporaryDir dir;
    QString file;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("store/settings.ini"));
        setSettingsFile(file);
    }
    void TearDown() override { setSettingsFile(QString()); }
};
}

TEST_F(SettingsTest, RoundTripOfTextValuesWithDefaults)
{
    // A key that was never saved gives back the supplied default, and an empty string when no
    // default is passed.
    EXPECT_EQ(GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("statoCol3"), QStringLiteral("True")),
              QStringLiteral("True"));
    EXPECT_EQ(GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("statoCol3")), QString());

    // The values hold backslashes, the separators and equals sign that INI syntax treats
    // specially, a leading space, accented letters, brackets and an empty string. Each must read
    // back unchanged. Reading with the "?" default shows that the empty value was stored as empty
    // rather than treated as missing.
    const QStringList values = {QStringLiteral("False"), QStringLiteral("C:\\Programmi\\NUVE"),
                                QStringLiteral("a, b; c = d"), QStringLiteral(" 12.5"), QStringLiteral("Città perù"),
                                QStringLiteral("[x]"), QString()};
    // Each value goes under its own key, k0 to k6, in one section.
    for (int i = 0; i < values.size(); ++i)
        SaveSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("k%1").arg(i), values[i]);
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("k%1").arg(i), QStringLiteral("?")),
                  values[i])
            << i;
    EXPECT_TRUE(QFile::exists(file));  // the folder of the store is made when missing
}

TEST_F(SettingsTest, NamesAreFoundWithoutRegardToCaseAndNotDuplicated)
{
    SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), QStringLiteral("/old"));
    // Application, section and key names are matched without regard to case on reading.
    EXPECT_EQ(GetSetting(QStringLiteral("nuve"), QStringLiteral("PERCORSI"), QStringLiteral("path_prg")), QStringLiteral("/old"));
    // Saving under a differently cased spelling must overwrite the existing entry, not add a
    // second one.
    SaveSetting(QStringLiteral("nuve"), QStringLiteral("percorsi"), QStringLiteral("PATH_PRG"), QStringLiteral("/new"));
    EXPECT_EQ(GetSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG")), QStringLiteral("/new"));

    // Another program reading the same file (the installer) finds one entry under the first spelling.
    QSettings raw(file, QSettings::IniFormat);
    // The raw file holds exactly one key, still spelled as in the first save, so a reader that
    // matches case still finds it.
    EXPECT_EQ(raw.allKeys(), QStringList{QStringLiteral("NUVE/Percorsi/Path_PRG")});
    EXPECT_EQ(raw.value(QStringLiteral("NUVE/Percorsi/Path_PRG")).toString(), QStringLiteral("/new"));
}

TEST_F(SettingsTest, DeleteKeyOrSection)
{
    SaveSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("statoCol0"), QStringLiteral("False"));
    SaveSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("ultima_RIC"), QStringLiteral("3"));
    SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), QStringLiteral("/p"));

    // Deleting a single key also ignores case, and it leaves the other keys of the same section in
    // place.
    DeleteSetting(QStringLiteral("Selvaro"), QStringLiteral("setting"), QStringLiteral("STATOCOL0"));
    EXPECT_EQ(GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("statoCol0"), QStringLiteral("True")),
              QStringLiteral("True"));
    EXPECT_EQ(GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("ultima_RIC")), QStringLiteral("3"));

    // With no key given, DeleteSetting drops the whole section, while other applications' sections
    // stay.
    DeleteSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"));
    EXPECT_EQ(GetSetting(QStringLiteral("Selvaro"), QStringLiteral("SETTING"), QStringLiteral("ultima_RIC"), QStringLiteral("-")),
              QStringLiteral("-"));
    EXPECT_EQ(GetSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG")), QStringLiteral("/p"));
    DeleteSetting(QStringLiteral("Nessuno"), QStringLiteral("x"), QStringLiteral("y"));  // missing: no error
}

TEST_F(SettingsTest, AStoreThatCannotBeWrittenRaises)
{
    // A plain file named "file" is created and then used as the store's folder. The folder can
    // therefore never be made, and SaveSetting must raise VbError instead of losing the value
    // quietly.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setSettingsFile(dir.filePath(QStringLiteral("file/settings.ini")));  // its folder is a file
    EXPECT_THROW(SaveSetting(QStringLiteral("NUVE"), QStringLiteral("Percorsi"), QStringLiteral("Path_PRG"), QStringLiteral("/p")),
                 VbError);
}

TEST(Twips, ConversionFollowsTheResolution)
{
    struct Case {
        double dpi;
        double twips;
        int pixels;
    };
    // Pixels are twips times dpi over 1440, rounded to the nearest pixel. At 96 dpi, 15 twips is
    // exactly 1 pixel. 7 twips is 0.47 and gives 0, while 8 twips is 0.53 and gives 1, which shows
    // rounding rather than truncation. 4800 twips gives 320 pixels.
    const Case cases[] = {{96, 1440, 96}, {96, 15, 1}, {96, 4800, 320}, {96, 7, 0}, {96, 8, 1},
                          {120, 1440, 120}, {144, 1440, 144}, {72, 1440, 72}};
    for (const Case &c : cases)
        EXPECT_EQ(twipsToPixels(c.twips, c.dpi), c.pixels) << c.dpi << " dpi, " << c.twips << " twips";
    EXPECT_EQ(pixelsToTwips(320, 96), 4800);
    // The reverse uses the same ratio: 10 pixels at 120 dpi is 10 × 1440 / 120 = 120 twips.
    EXPECT_EQ(pixelsToTwips(10, 120), 120);

    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
    // The X variants take the primary screen's logical dpi, so at 96 dpi one pixel is 1440 / 96 =
    // 15 twips.
    EXPECT_EQ(TwipsPerPixelX(), qRound(1440.0 / dpi));
    if (qFuzzyCompare(dpi, 96.0)) {
        EXPECT_EQ(TwipsPerPixelX(), 15);
    }
    // A round trip through twips must return the same pixel count.
    EXPECT_EQ(twipsToPixelsX(pixelsToTwipsX(200)), 200);
}

TEST(Centring, PlacesTheWindowInTheMiddleOfTheScreen)
{
    QWidget w;
    // The odd width makes the halving in the expected position use integer division, which rounds
    // down.
    w.resize(301, 200);
    centreOnScreen(&w);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The frame geometry, decoration included, is what gets centred, not just the client area.
    EXPECT_EQ(w.frameGeometry().left(), screen.x() + (screen.width() - w.frameGeometry().width()) / 2);
    EXPECT_EQ(w.frameGeometry().top(), screen.y() + (screen.height() - w.frameGeometry().height()) / 2);
}

TEST(ReentryGuard, ACommandYieldingInsideItsLoopIsNotRunAgain)
{
    bool busy = false;
    QPushButton start, other, alreadyOff;
    alreadyOff.setEnabled(false);
    QAction item(nullptr);
    int runs = 0, refused = 0;

    // The command calls itself while still inside the guard, as a second click arriving during an
    // event-yielding loop would.
    std::function<void()> command = [&] {
        // The inner call finds busy already set, so its guard tests false; it counts a refusal and
        // returns without disabling or restoring anything.
        ReentryGuard guard(busy);
        if (!guard) {
            ++refused;
            return;
        }
        // disable returns the guard, so calls chain. Each control's prior enabled state is
        // remembered and restored when the guard is destroyed; a control that was already off
        // therefore stays off.
        guard.disable(&start).disable(&alreadyOff).disable(&item);
        ++runs;
        EXPECT_FALSE(start.isEnabled());
        EXPECT_FALSE(item.isEnabled());
        command();  // as if the user clicked again while the loop yields
    };
    command();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(busy);
    EXPECT_TRUE(start.isEnabled());
    EXPECT_TRUE(item.isEnabled());
    EXPECT_FALSE(alreadyOff.isEnabled());  // gets its own former state back
    EXPECT_TRUE(other.isEnabled());

    // An error leaving the command frees it too.
    EXPECT_THROW(
        [&] {
            // The guard is destroyed during stack unwinding, and that is enough to clear busy and
            // re-enable the button.
            ReentryGuard guard(busy);
            guard.disable(&start);
            throw VbError(QStringLiteral("x"));
        }(),
        VbError);
    EXPECT_FALSE(busy);
    EXPECT_TRUE(start.isEnabled());
}

TEST(HourGlass, IsShownWhileTheObjectLives)
{
    QWidget w;
    {
        // Given a widget, the hourglass sets only that widget's cursor.
        HourGlass h(&w);
        EXPECT_EQ(w.cursor().shape(), Qt::WaitCursor);
        {
            // With no widget, it sets the application-wide override cursor.
            HourGlass whole;
            ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        // Leaving the inner scope pops the override completely, leaving none rather than some
        // other cursor.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
}

namespace {
// Writes a silent PCM wave file of the requested format and duration. Returns an empty string if
// the file cannot be opened.
QString writeWave(const QString &path, int rate, int channels, int bits, int ms)
{
    // For example, 8000 Hz, mono, 16-bit gives 16000 bytes per second, so 500 ms gives 8000 data
    // bytes.
    const quint32 byteRate = rate * channels * bits / 8;
    const quint32 dataBytes = byteRate * ms / 1000;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt header and body (8 +
    // 16), the LIST header and its 4-byte body (8 + 4), the data header (8) and the samples.
    s << quint32(4 + 8 + 16 + 8 + 4 + 8 + dataBytes);
    s.writeRawData("WAVE", 4);
    s.writeRawData("fmt ", 4);
    // Format tag 1 is PCM. Block align is the bytes in one frame across all channels.
    s << quint32(16) << quint16(1) << quint16(channels) << quint32(rate) << byteRate << quint16(channels * bits / 8)
      << quint16(bits);
    s.writeRawData("LIST", 4);  // a chunk the reader must step over
    s << quint32(4);
    s.writeRawData("INFO", 4);
    s.writeRawData("data", 4);
    s << dataBytes;
    f.write(QByteArray(dataBytes, '\0'));
    return path;
}
struct SoundTest : ::testing::Test {
    QTemporaryDir dir;
    // The device choice is static and shared by every Sound, so it is put back to Automatic to
    // keep the Simulated device from reaching later tests.
    void TearDown() override { Sound::setDevice(Sound::Device::Automatic); }
};
}

TEST_F(SoundTest, LengthComesFromTheWaveHeader)
{
    // The length is data bytes over byte rate, in milliseconds. Here that is 8000 / 16000 = 500
    // ms.
    EXPECT_EQ(Sound::waveLength(writeWave(dir.filePath("a.wav"), 8000, 1, 16, 500)), 500);
    EXPECT_EQ(Sound::waveLength(writeWave(dir.filePath("b.wav"), 44100, 2, 16, 1200)), 1200);
    // A missing file and a file without a usable header both read as length 0 rather than raising.
    EXPECT_EQ(Sound::waveLength(dir.filePath("missing.wav")), 0);
    QFile junk(dir.filePath("junk.wav"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("RIFF\0\0\0\0WAVEdata");
    junk.close();
    EXPECT_EQ(Sound::waveLength(junk.fileName()), 0);
    // A header claiming more data than the file holds: only what is there counts.
    const QString cut = writeWave(dir.filePath("cut.wav"), 8000, 1, 8, 1000);
    // At 8-bit mono 8000 Hz, 1000 ms is 8000 data bytes. Cutting 4000 leaves 4000 bytes, which is
    // 500 ms.
    QFile::resize(cut, QFileInfo(cut).size() - 4000);
    EXPECT_EQ(Sound::waveLength(cut), 500);
}

TEST_F(SoundTest, WithoutADeviceTheSoundHasNoLength)
{
    const QString wav = writeWave(dir.filePath("sound.wav"), 8000, 1, 16, 300);
    Sound sound;  // offscreen: the automatic device is none
    // With no device, open fails, and the later calls do nothing: the position stays 0 and nothing
    // plays.
    EXPECT_FALSE(sound.open(wav));
    EXPECT_EQ(sound.length(), 0);
    sound.play();
    EXPECT_EQ(sound.position(), 0);
    EXPECT_FALSE(sound.isPlaying());

    Sound::setDevice(Sound::Device::Simulated);
    // Even the simulated device refuses a file that is missing.
    EXPECT_FALSE(sound.open(dir.filePath("none.wav")));
    EXPECT_EQ(sound.length(), 0);
}

TEST_F(SoundTest, SimulatedDevicePlaysByTheClock)
{
    Sound::setDevice(Sound::Device::Simulated);
    Sound sound;
    ASSERT_TRUE(sound.open(writeWave(dir.filePath("sound.wav"), 8000, 1, 16, 1000)));
    EXPECT_EQ(sound.length(), 1000);
    EXPECT_EQ(sound.position(), 0);  // not started yet
    sound.play();
    EXPECT_TRUE(sound.isPlaying());
    // The simulated device advances its position by the clock. After about 30 ms it must be past 0
    // but short of the full second.
    QTest::qWait(30);
    const qint64 mid = sound.position();
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 1000);
    // Waits at most five seconds for the playback to finish by itself.
    QDeadlineTimer deadline(5000);
    while (sound.isPlaying() && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_EQ(sound.position(), sound.length());  // ended: position equals length
    EXPECT_FALSE(sound.isPlaying());

    // Stopping early also counts as the end.
    sound.play();
    sound.stop();
    EXPECT_EQ(sound.position(), sound.length());
}

TEST(Launch, OffscreenRequestsAreLoggedNotRun)
{
    // Starts from an empty log; in offscreen runs the recording mode is on, as asserted below.
    LaunchScript::reset();
    QTemporaryDir dir;
    const QString prog = dir.filePath(QStringLiteral("NUVE"));
    QFile f(prog);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(LaunchScript::recording());
    // In recording mode an existing program reports success without being run, and missing paths
    // report failure.
    EXPECT_TRUE(StartProgram(prog));
    EXPECT_FALSE(StartProgram(dir.filePath(QStringLiteral("update/GO"))));
    EXPECT_FALSE(OpenDocument(dir.filePath(QStringLiteral("HELP NUVE.rtf"))));
    EndProgram();  // recorded: the test goes on
    const auto log = LaunchScript::log();
    // Every call is logged in call order, refused ones included, so the failed start sits at index
    // 1.
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[0].kind, LaunchRecord::Program);
    EXPECT_EQ(log[0].path, prog);
    EXPECT_EQ(log[2].kind, LaunchRecord::Document);
    EXPECT_EQ(log[3].kind, LaunchRecord::End);
    LaunchScript::reset();
}

TEST(Launch, NothingOpensAMissingDocument)
{
    // With recording off the calls take the real launch path, and missing paths must still return
    // false.
    LaunchScript::setRecording(false);
    EXPECT_FALSE(OpenDocument(QStringLiteral("/nonexistent/HELP NUVE.rtf")));
    EXPECT_FALSE(StartProgram(QStringLiteral("/nonexistent/GO")));
    LaunchScript::reset();
}

// Every picture is drawn at both sizes, fills the same share of each, and no two are alike: a picture
// missing from the drawing switch comes out blank, one drawn without scaling sits in a corner of the
// large size, and a copied case repeats another picture.
TEST(ToolIcons, EachPictureIsDrawnAtBothSizesAndDiffersFromTheOthers)
{
    const ToolIcon tutte[] = {ToolIcon::Premises,   ToolIcon::Card,        ToolIcon::Publications,
                              ToolIcon::Materials,  ToolIcon::StructureHistory, ToolIcon::Delete,
                              ToolIcon::MassChange, ToolIcon::Print,       ToolIcon::Census,
                              ToolIcon::Statistics, ToolIcon::Spreadsheet, ToolIcon::Logo};
    // Returns the bounding box of the pixels more than half opaque, built by uniting one-pixel
    // rectangles.
    auto disegnato = [](const QImage &im) {
        QRect r;
        for (int y = 0; y < im.height(); ++y)
            for (int x = 0; x < im.width(); ++x)
                if (qAlpha(im.pixel(x, y)) > 128)
                    r |= QRect(x, y, 1, 1);
        return r;
    };
    QList<QImage> piccole;
    for (ToolIcon which : tutte) {
        const QIcon icon = toolIcon(which);
        const QImage piccola = icon.pixmap(QSize(24, 24), 1.0).toImage();
        const QImage grande = icon.pixmap(QSize(48, 48), 1.0).toImage();
        const int n = int(which);
        ASSERT_EQ(piccola.size(), QSize(24, 24)) << n;
        ASSERT_EQ(grande.size(), QSize(48, 48)) << n;
        const QRect a = disegnato(piccola);
        const QRect b = disegnato(grande);
        // At least 12×12 pixels must be drawn at the small size, so a blank picture fails here.
        ASSERT_GE(a.width() * a.height(), 12 * 12) << n;
        // The large drawing must be the small one scaled by two, within two pixels, in both
        // position and size.
        EXPECT_NEAR(b.left(), 2 * a.left(), 2) << n;
        EXPECT_NEAR(b.top(), 2 * a.top(), 2) << n;
        EXPECT_NEAR(b.width(), 2 * a.width(), 2) << n;
        EXPECT_NEAR(b.height(), 2 * a.height(), 2) << n;
        // Each small image is compared with every earlier one, so any two equal pictures are
        // caught.
        for (qsizetype k = 0; k < piccole.size(); ++k)
            EXPECT_NE(piccola, piccole[k]) << n << " repeats " << k;
        piccole << piccola;
    }
}

TEST(QtTranslations, StandardButtonsAndDialogsSpeakItalianAndAMissingFileChangesNothing)
{
    // Builds a message box and a non-native file dialog and collects their button texts with
    // mnemonic ampersands removed. If the dialog's button box is not found, the Open text is left
    // empty.
    const auto testi = [] {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QFileDialog dlg;
        dlg.setOption(QFileDialog::DontUseNativeDialog, true);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        const QDialogButtonBox *pulsanti = dlg.findChild<QDialogButtonBox *>();
        return QStringList{box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')),
                           box.button(QMessageBox::No)->text().remove(QLatin1Char('&')),
                           box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')),
                           pulsanti ? pulsanti->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&'))
                                    : QString()};
    };
    QTemporaryDir vuota;
    // A folder holding no translation files returns false and leaves the English texts in place.
    EXPECT_FALSE(vb::installQtTranslations(vuota.path()));
    EXPECT_EQ(testi(), QStringList({"Yes", "No", "Cancel", "Open"}));

    // Without an argument the translations are looked up in the default location.
    ASSERT_TRUE(vb::installQtTranslations()) << "Qt's translations (qt6-translations-l10n) are missing";
    EXPECT_EQ(testi(), QStringList({QStringLiteral("Sì"), "No", "Annulla", "Apri"}));
    // Removing them brings back the English texts at once.
    vb::removeQtTranslations();
    EXPECT_EQ(testi(), QStringList({"Yes", "No", "Cancel", "Open"}));
}

TEST(MsgBoxShape, ItalianAbortRetryIgnoreAndAlwaysWideEnoughForItsTitle)
{
    QMessageBox box;
    vb::prepareMsgBox(box, QStringLiteral("Consiglio Già inserito!"), vb::vbAbortRetryIgnore | vb::vbExclamation,
                      QStringLiteral("ATTENZIONE"));
    EXPECT_EQ(box.button(QMessageBox::Abort)->text(), QStringLiteral("Interrompi"));
    EXPECT_EQ(box.button(QMessageBox::Retry)->text(), QStringLiteral("Riprova"));
    EXPECT_EQ(box.button(QMessageBox::Ignore)->text(), QStringLiteral("Ignora"));

    // Each title, short or long, is set on a message box whose text is tiny.
    for (const QString &titolo : {QStringLiteral("ATTENZIONE"), QStringLiteral("Un titolo molto più lungo del testo del messaggio")}) {
        QMessageBox stretta;
        vb::prepareMsgBox(stretta, QStringLiteral("Sì"), vb::vbOKOnly, titolo);
        const int titoloLargo = QFontMetrics(QApplication::font("QWorkspaceTitleBar")).horizontalAdvance(titolo);
        // The box must be wider than the title drawn in the title-bar font plus 60 pixels, so the
        // title is not cut off.
        EXPECT_GT(stretta.sizeHint().width(), titoloLargo + 60) << titolo.toStdString();
    }
}

TEST(ItalianLocale, MonthsAndNumbersInItalianWhateverTheMachineWhileFixedFormatsStay)
{
    // A US English default stands for a machine set to English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    vb::useItalianLocale();
    // Month names and the decimal comma come out Italian.
    EXPECT_EQ(QLocale().toString(QDate(2024, 3, 1), QStringLiteral("MMMM yyyy")), QStringLiteral("marzo 2024"));
    EXPECT_EQ(QLocale().toString(2.5, 'f', 2), QStringLiteral("2,50"));
    // The fixed day/month/year format keeps its slashes and order.
    EXPECT_EQ(vb::FormatDMY(QDate(2024, 3, 1)), QStringLiteral("01/03/2024"));
    // The C locale is restored so later tests do not run in Italian.
    QLocale::setDefault(QLocale::c());
}

TEST(Desktop, AFileNoProgramOpensIsNotReportedAsOpened)
{
    // A desktop whose registry knows no program for workbooks: its query answers nothing.
    QTemporaryDir d;
    const QString strumento = d.filePath(QStringLiteral("xdg-mime"));
    testutil::writeFile(strumento, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(strumento, QFile::permissions(strumento) | QFile::ExeOwner | QFile::ExeUser);
    const QByteArray percorso = qgetenv("PATH");
    // Putting the tool's folder first on PATH makes it win over any real one.
    qputenv("PATH", QFile::encodeName(d.path()) + ':' + percorso);
    const QString cartella = d.filePath(QStringLiteral("foglio.xlsx"));
    testutil::writeFile(cartella, "PK");
    vb::LaunchScript::setRecording(false);
    // setFileOpener returns the previous opener, which is put back afterwards; passing null leaves
    // only the desktop route.
    const vb::FileOpener prima = vb::setFileOpener(nullptr);
    // Neither call may claim the workbook was opened when no program answers for it.
    EXPECT_FALSE(vb::OpenDocument(cartella));
    EXPECT_FALSE(vb::openWithDesktop(cartella));
    vb::setFileOpener(prima);
    vb::LaunchScript::reset();
    // PATH is restored so later tests find the real tools.
    qputenv("PATH", percorso);
}

TEST(ItalianLocale, TheEnvironmentsTimeLocaleBecomesItalianAndTheRestStays)
{
    const QByteArray tutto = qgetenv("LC_ALL"), lingua = qgetenv("LANG"), tempo = qgetenv("LC_TIME");
    qputenv("LC_ALL", "en_US.UTF-8");
    // LC_ALL is removed because it would override LC_TIME. LANG is left alone, and only the time
    // category is set to Italian.
    vb::prepareItalianEnvironment();
    EXPECT_FALSE(qEnvironmentVariableIsSet("LC_ALL"));
    EXPECT_EQ(qgetenv("LANG"), QByteArray("en_US.UTF-8"));
    EXPECT_EQ(qgetenv("LC_TIME"), QByteArray("it_IT.UTF-8"));
    // A null saved value means the variable was unset before, so it is unset again rather than set
    // to empty.
    const auto rimetti = [](const char *nome, const QByteArray &v) { v.isNull() ? qunsetenv(nome) : qputenv(nome, v); };
    rimetti("LC_ALL", tutto);
    rimetti("LANG", lingua);
    rimetti("LC_TIME", tempo);
}
