#include <gtest/gtest.h>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/swapfile.h"
#include "platform/print/printing.h"
#include "platform/print/printing_preview.h"
#include "tests/common/testutil.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QTemporaryDir>

#include <sys/statvfs.h>

using namespace printing;

namespace {

using testutil::pdfPageCount;

// One page of the list printout: a grey header band with outlined cells, then rows of boxes.
void drawTablePage(Surface &s, int rows)
{
    s.setFontName(QStringLiteral("arial"));
    s.setFontBold(true);
    s.setFontSize(11);
    s.line(2.5, 1.5, 20.5, 3.5, QColor(192, 192, 192), LineKind::FilledBox);
    s.setDrawWidth(2);
    s.line(2.5, 1.5, 20.5, 3.5, Qt::black, LineKind::Box);
    s.drawText(3, 2, QStringLiteral("Cognome"));
    s.setFontBold(false);
    s.setFontSize(8);
    s.setDrawWidth(1);
    for (int y = 4; y < 4 + rows; ++y) {
        s.line(2.5, y, 20.5, y + 1, Qt::black, LineKind::Box);
        s.drawText(3, y + 0.1, QStringLiteral("Riga %1").arg(y));
    }
}

} // namespace

TEST(PrintScale, CharacterUnitsMapToTwipsAndDevicePixels)
{
    PrinterSurface pdf(kPdfPrinterName, Orientation::Portrait);
    ASSERT_EQ(pdf.dpiX(), kPdfResolution);
    struct Case { ScaleMode mode; double units, deviceX, deviceY; };
    // At 300 dpi a pixel is 4.8 twips: a character is 120 twips = 25 px across, a line 240 twips = 50 px down.
    const Case cases[] = {
        {ScaleMode::Characters, 1, 25, 50},
        {ScaleMode::Characters, 3.5, 87.5, 175},
        {ScaleMode::Twips, 1440, 300, 300},
        {ScaleMode::Pixels, 10, 10, 10},
        {ScaleMode::Points, 72, 300, 300},
        {ScaleMode::Inches, 2, 600, 600},
        {ScaleMode::Millimeters, 25.4, 300, 300},
    };
    for (const Case &c : cases) {
        pdf.setScaleMode(c.mode);
        EXPECT_NEAR(pdf.toDeviceX(c.units), c.deviceX, 1e-9) << int(c.mode);
        EXPECT_NEAR(pdf.toDeviceY(c.units), c.deviceY, 1e-9) << int(c.mode);
    }

    // A4 less 6.35 mm on each side, in characters and lines; landscape swaps them.
    pdf.setScaleMode(ScaleMode::Characters);
    EXPECT_NEAR(pdf.scaleWidth(), (210 - 12.7) / 25.4 * 12, 0.05);
    EXPECT_NEAR(pdf.scaleHeight(), (297 - 12.7) / 25.4 * 6, 0.05);
    const double portraitWidthTwips = pdf.areaTwips().width();
    pdf.setOrientation(Orientation::Landscape);
    EXPECT_EQ(pdf.orientation(), Orientation::Landscape);
    EXPECT_NEAR(pdf.areaTwips().height(), portraitWidthTwips, 1);
    EXPECT_GT(pdf.scaleWidth(), pdf.scaleHeight() * 2);
}

TEST(PrintScale, TextMeasuresAreSaneAndTheSameOnPaperAndPreview)
{
    PrinterSurface pdf(kPdfPrinterName, Orientation::Portrait);
    PreviewSurface preview;
    preview.setSheetSize(pdf.areaTwips());
    for (Surface *s : {static_cast<Surface *>(&pdf), static_cast<Surface *>(&preview)}) {
        s->setScaleMode(ScaleMode::Characters);
        s->setFontName(QStringLiteral("arial"));
        s->setFontSize(8);
        s->setFontBold(false);
    }
    EXPECT_TRUE(QFontDatabase::families().contains(pdf.font().family()));

    const QString digits = QStringLiteral("0123456789");
    const double w8 = pdf.textWidth(digits);
    EXPECT_GT(w8, 5.0); // a digit at 8 points is a bit narrower than a 12-point character
    EXPECT_LT(w8, 10.0);
    EXPECT_DOUBLE_EQ(pdf.textWidth(QString()), 0.0);
    EXPECT_NEAR(preview.textWidth(digits), w8, 1e-9);
    EXPECT_GT(pdf.textHeight(), 0.5);
    EXPECT_LT(pdf.textHeight(), 1.0);
    EXPECT_NEAR(pdf.textHeight(QStringLiteral("a\nb")), 2 * pdf.textHeight(), 1e-9);

    pdf.setFontSize(11);
    EXPECT_NEAR(pdf.textWidth(digits) / w8, 11.0 / 8.0, 0.08);
    const double regular = pdf.textWidth(QStringLiteral("Cognome"));
    pdf.setFontBold(true);
    EXPECT_GE(pdf.textWidth(QStringLiteral("Cognome")), regular);
}

TEST(PrintScale, PrintAndLineMoveTheCurrentPosition)
{
    PreviewSurface s;
    s.setSheetSize(QSizeF(40 * 120, 20 * 240));
    s.setScaleMode(ScaleMode::Characters);
    s.setCurrentX(5);
    s.setCurrentY(2);
    s.printText(QStringLiteral("abc"), false);
    EXPECT_NEAR(s.currentX(), 5 + s.textWidth(QStringLiteral("abc")), 1e-9);
    EXPECT_EQ(s.currentY(), 2);
    s.printText(QStringLiteral("def"));
    EXPECT_EQ(s.currentX(), 0);
    EXPECT_NEAR(s.currentY(), 2 + s.textHeight(), 1e-9);
    s.line(1, 1, 7, 9);
    EXPECT_EQ(s.currentX(), 7);
    EXPECT_EQ(s.currentY(), 9);
    EXPECT_EQ(s.commands().size(), 3u);
    s.printText(QString());
    EXPECT_EQ(s.commands().size(), 3u); // an empty Print only moves to the next line
}

TEST(PrintJob, TwoPagesIntoPdfAndAbortLeavesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lista.pdf"));
    PrinterSurface printer(kPdfPrinterName, Orientation::Portrait, path);
    printer.setScaleMode(ScaleMode::Characters);

    // Nothing drawn: nothing is written.
    printer.endDoc();
    EXPECT_FALSE(QFile::exists(path));

    EXPECT_EQ(printer.page(), 1);
    drawTablePage(printer, 58);
    printer.newPage();
    EXPECT_EQ(printer.page(), 2);
    drawTablePage(printer, 3);
    printer.endDoc();
    EXPECT_EQ(pdfPageCount(path), 2);
    EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(path)));
    EXPECT_FALSE(printer.hasDocument());

    // An aborted job leaves the earlier file as it was; the next job starts on page 1.
    const qint64 size = QFileInfo(path).size();
    drawTablePage(printer, 5);
    printer.newPage();
    printer.killDoc();
    EXPECT_EQ(printer.page(), 1);
    EXPECT_EQ(QFileInfo(path).size(), size);
    drawTablePage(printer, 5);
    printer.endDoc();
    EXPECT_EQ(pdfPageCount(path), 1);
}

// A PDF job holds the drawing of the page in work only: each page goes into the file beside the
// target as the next one starts. Killed in the middle, the job leaves the old file and no work file;
// ended, the file holds every page.
TEST(PrintJob, PdfPagesGoIntoTheFileAsDrawnAndOnlyAWholeJobReplacesIt)
{
    QTemporaryDir dir;
    vb::setSettingsFile(dir.filePath(QStringLiteral("settings.ini")));
    struct Ripristina {
        ~Ripristina() { vb::setSettingsFile(QString()); }
    } ripristina;
    const QString path = dir.filePath(QStringLiteral("lista.pdf"));
    const QString work = vb::SwapFile::workPathFor(path);
    PrinterSurface printer(kPdfPrinterName, Orientation::Portrait, path);
    printer.setScaleMode(ScaleMode::Characters);
    drawTablePage(printer, 10);
    const size_t page = printer.heldCommands();
    printer.endDoc();
    ASSERT_EQ(pdfPageCount(path), 1);
    const QByteArray old = testutil::readFile(path);

    for (int i = 0; i < 40; ++i) {
        drawTablePage(printer, 10);
        EXPECT_LE(printer.heldCommands(), page);
        printer.newPage();
        EXPECT_EQ(printer.heldCommands(), 0u);
    }
    EXPECT_TRUE(QFile::exists(work));  // the pages so far are in the work file
    EXPECT_EQ(testutil::readFile(path), old);
    // Noted while it is written, so that a stop of the program leaves nothing of it past the next start.
    const auto notes = [] { return vb::GetAllSettings(QStringLiteral("NUVE"), QStringLiteral("Sostituzioni in corso")); };
    ASSERT_EQ(notes().size(), 1);
    EXPECT_EQ(notes().first().second, path);
    printer.killDoc();
    EXPECT_FALSE(QFile::exists(work));
    EXPECT_EQ(testutil::readFile(path), old);
    EXPECT_TRUE(notes().isEmpty());

    for (int i = 0; i < 40; ++i) {
        printer.newPage();
        drawTablePage(printer, 10);
    }
    printer.endDoc();
    EXPECT_EQ(pdfPageCount(path), 41);  // a first empty page, as newPage gives it
    EXPECT_FALSE(QFile::exists(work));

    // a job dropped with its printer object goes with it
    {
        PrinterSurface other(kPdfPrinterName, Orientation::Portrait, path);
        drawTablePage(other, 3);
        other.newPage();
        drawTablePage(other, 3);
    }
    EXPECT_FALSE(QFile::exists(work));
    EXPECT_EQ(pdfPageCount(path), 41);
}

TEST(PrintJob, FailuresAreThrownAndDropTheJob)
{
    EXPECT_THROW(PrinterSurface(QStringLiteral("Nessuna stampante con questo nome")), VbError);

    PrinterSurface noPath(kPdfPrinterName, Orientation::Portrait);
    drawTablePage(noPath, 2);
    try {
        noPath.endDoc();
        FAIL() << "a PDF job without a file name must fail";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), kPrinterErrorNumber);
        EXPECT_FALSE(e.description().isEmpty());
    }
    EXPECT_FALSE(noPath.hasDocument());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("manca/lista.pdf"));
    PrinterSurface badFolder(kPdfPrinterName, Orientation::Portrait, path);
    drawTablePage(badFolder, 2);
    EXPECT_THROW(badFolder.endDoc(), VbError);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(badFolder.hasDocument());
}

// A disk that fills while the file is written, as a limited file size shows it (the limit's signal
// ignored, so a write past it fails with EFBIG as one on a full disk fails with ENOSPC): whether it
// fills early or while the file's last part (its fonts, its table, its trailer) is written, the job
// fails naming the file, and the earlier PDF stays byte for byte, with no work file left.
TEST(PrintJob, APdfCutShortByAFullDiskIsToldAndLeavesTheOldOne)
{
    QTemporaryDir dir;
    vb::setSettingsFile(dir.filePath(QStringLiteral("settings.ini")));
    struct Ripristina {
        ~Ripristina() { vb::setSettingsFile(QString()); }
    } ripristina;
    const auto lavoro = [](const QString &target) {
        PrinterSurface printer(kPdfPrinterName, Orientation::Portrait, target);
        printer.setScaleMode(ScaleMode::Characters);
        for (int p = 0; p < 3; ++p) {
            if (p > 0)
                printer.newPage();
            drawTablePage(printer, 55);
        }
        printer.endDoc();
    };
    const QString path = dir.filePath(QStringLiteral("lista.pdf"));
    {
        PrinterSurface printer(kPdfPrinterName, Orientation::Portrait, path);
        printer.setScaleMode(ScaleMode::Characters);
        drawTablePage(printer, 2);
        printer.endDoc();
    }
    const QByteArray old = testutil::readFile(path);
    ASSERT_TRUE(old.contains("%%EOF"));
    const QString misura = dir.filePath(QStringLiteral("misura.pdf"));
    lavoro(misura);
    const qint64 intero = QFileInfo(misura).size();
    ASSERT_GT(intero, 10000);

    const QString detto = QStringLiteral("Impossibile scrivere il file \"%1\": ").arg(QDir::toNativeSeparators(path));
    for (const int percento : {30, 85, 92, 97, 99}) {
        EXPECT_EQ(testutil::fileLimitato(
                      intero * percento / 100, [&] { lavoro(path); },
                      [&](const VbError &e) { return e.number() == kPrinterErrorNumber && e.description().startsWith(detto); }),
                  testutil::Esito::Detto)
            << "room for " << percento << "% of the file";
        EXPECT_EQ(testutil::readFile(path), old) << percento;
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(path))) << percento;
    }
    // With the room it needs, the same job replaces the file.
    lavoro(path);
    EXPECT_EQ(pdfPageCount(path), 3);

    // The same on a small disk of its own, when the system lets the test mount one: what is left of it
    // after a file that fills the rest is the room for a part of the new PDF.
    const QString cartella = dir.filePath(QStringLiteral("disco"));
    const testutil::DiscoProva disco(cartella, testutil::DiscoProva::Piccolo);
    if (!disco.montato())
        return;
    const QString suDisco = cartella + QStringLiteral("/lista.pdf");
    ASSERT_NO_FATAL_FAILURE(testutil::writeFile(suDisco, old));
    const QString riempimento = cartella + QStringLiteral("/riempimento");
    for (const int percento : {30, 85, 92, 97, 99}) {
        QFile::remove(riempimento);
        struct statvfs libero {};
        ASSERT_EQ(::statvfs(QFile::encodeName(cartella).constData(), &libero), 0);
        const qint64 spazio = qint64(libero.f_bavail) * qint64(libero.f_frsize);
        ASSERT_GT(spazio, intero);
        ASSERT_NO_FATAL_FAILURE(testutil::writeFile(riempimento, QByteArray(spazio - intero * percento / 100, 'x')));
        try {
            lavoro(suDisco);
            ADD_FAILURE() << "the job said it was done with room for " << percento << "% of the file";
        } catch (const VbError &e) {
            EXPECT_EQ(e.description(), QStringLiteral("Impossibile scrivere il file \"%1\": spazio su disco insufficiente")
                                           .arg(QDir::toNativeSeparators(suDisco))) << percento;
        }
        EXPECT_EQ(testutil::readFile(suDisco), old) << percento;
        EXPECT_FALSE(QFile::exists(vb::SwapFile::workPathFor(suDisco))) << percento;
    }
}

TEST(PrinterList, AlwaysOffersThePdfEntry)
{
    const QStringList names = printerNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last(), kPdfPrinterName);
    EXPECT_EQ(names.count(kPdfPrinterName), 1);
    EXPECT_TRUE(names.contains(defaultPrinterName()));
    EXPECT_TRUE(names.contains(currentPrinterName()));

    const QString before = currentPrinterName();
    EXPECT_FALSE(setCurrentPrinterName(QStringLiteral("Nessuna stampante con questo nome")));
    EXPECT_EQ(currentPrinterName(), before);
    EXPECT_TRUE(setCurrentPrinterName(kPdfPrinterName));
    EXPECT_EQ(currentPrinterName(), kPdfPrinterName);

    setCurrentOrientation(Orientation::Landscape);
    EXPECT_EQ(int(currentOrientation()), 2);
    PrinterSurface current; // takes the current printer and orientation
    EXPECT_TRUE(current.isPdf());
    EXPECT_EQ(current.orientation(), Orientation::Landscape);
    setCurrentOrientation(Orientation::Portrait);
    setCurrentPrinterName(before);
}

TEST(Preview, RecordsAndPaintsAtPrintedSize)
{
    PreviewSurface sheet;
    sheet.setSheetSize(QSizeF(40 * 120, 20 * 240));
    sheet.setScaleMode(ScaleMode::Characters);
    EXPECT_NEAR(sheet.scaleWidth(), 40, 1e-9);
    EXPECT_NEAR(sheet.scaleHeight(), 20, 1e-9);
    EXPECT_EQ(sheet.width(), int(std::lround(40 * 120 * sheet.dpiX() / 1440)));

    drawTablePage(sheet, 3);
    sheet.line(10, 10, 16, 14, Qt::black, LineKind::FilledBox);
    const auto dark = [&](double x, double y) {
        const QImage image = sheet.grab().toImage();
        return qGray(image.pixel(int(sheet.toDeviceX(x)), int(sheet.toDeviceY(y)))) < 64;
    };
    EXPECT_TRUE(dark(13, 12));  // inside the filled box
    EXPECT_FALSE(dark(30, 16)); // blank paper
    EXPECT_FALSE(dark(15, 2.5)); // inside the grey header band
    EXPECT_TRUE(dark(2.5, 2.5)); // on the header cell's left edge

    sheet.cls();
    EXPECT_TRUE(sheet.commands().empty());
    EXPECT_EQ(sheet.currentX(), 0);
    EXPECT_FALSE(dark(13, 12));
}
