#pragma once
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QPainter;
class QPdfWriter;
class QPrinter;

namespace vb {
class SwapFile;
}

// The printer object and the drawing of the old runtime's picture boxes.
//
// A Surface keeps the old drawing model: a scale (characters of 120 twips across and 240 twips
// down, twips, pixels, ...), a current position, a font given by name, size and boldness, a fore
// colour, a fill colour and a line width counted in pixels of the device. Everything drawn is
// recorded as a list of commands in twips (1440 to the inch) and painted scaled to the device, so
// the same drawing comes out at the same size on paper and on the preview sheet.
//
// Two surfaces exist: PrinterSurface (a job on a system printer or into a PDF file) and
// PreviewSurface (printing_preview.h, a widget showing the drawing at printed size).
namespace printing {

class PdfFile;

inline constexpr double kTwipsPerInch = 1440.0;

// Units of a surface's scale, numbered as the old runtime numbered them.
enum class ScaleMode {
    Twips = 1,
    Points = 2,
    Pixels = 3,
    Characters = 4, // 120 twips across, 240 twips down
    Inches = 5,
    Millimeters = 6,
    Centimeters = 7,
};

// Twips in one unit of `mode` across (X) or down (Y) on a device of `dpi` pixels to the inch.
double twipsPerUnitX(ScaleMode mode, double dpi);
double twipsPerUnitY(ScaleMode mode, double dpi);

// Page orientation, numbered as the old runtime numbered it.
enum class Orientation { Portrait = 1, Landscape = 2 };

// What `Line` draws: a line, a box outline (B) or a box filled with the line's colour (BF).
enum class LineKind { Line, Box, FilledBox };

// How a Box (not a FilledBox) is filled: with the fill colour or not at all (the old default).
enum class FillStyle { Solid = 0, Transparent = 1 };

// One recorded drawing step, in twips from the top-left corner of the printable area.
struct DrawCommand
{
    enum Kind : unsigned char { Line, Box, FilledBox, Text };
    Kind kind = Line;
    QPointF p1;          // line start, box corner, or the text's baseline start
    QPointF p2;          // line end, opposite box corner
    QRgb color = 0;      // line, outline, box fill (FilledBox) or text colour
    QRgb fill = 0;       // inside of a Box when hasFill
    bool hasFill = false;
    float penPixels = 1; // line width in pixels of the device painted on
    QFont font;          // Text only; pixel size counted in twips
    QString text;
};

// Paints recorded commands on a painter whose device has `dpiX` x `dpiY` pixels to the inch and
// whose origin is the top-left corner of the printable area.
void paintCommands(QPainter &painter, const std::vector<DrawCommand> &commands, double dpiX, double dpiY);

// The family drawn for a font name: the name itself when installed, otherwise (e.g. "Arial" or
// "arial" on a system without it) an installed sans-serif family.
QString resolveFontFamily(const QString &name);

// The drawing state and commands shared by the printer and the preview.
class Surface
{
public:
    Surface();
    virtual ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    // Pixels to the inch of the device, and the drawable (printable) area in twips.
    virtual double dpiX() const = 0;
    virtual double dpiY() const = 0;
    virtual QSizeF areaTwips() const = 0;

    ScaleMode scaleMode() const { return m_scaleMode; }
    void setScaleMode(ScaleMode mode);
    // Size of the drawable area in the current scale.
    double scaleWidth() const;
    double scaleHeight() const;
    // Conversions between the current scale and device pixels, and twips.
    double toDeviceX(double units) const;
    double toDeviceY(double units) const;
    double toTwipsX(double units) const;
    double toTwipsY(double units) const;
    double fromTwipsX(double twips) const;
    double fromTwipsY(double twips) const;

    double currentX() const { return m_currentX; }
    double currentY() const { return m_currentY; }
    void setCurrentX(double x) { m_currentX = x; }
    void setCurrentY(double y) { m_currentY = y; }

    QString fontName() const { return m_fontName; }
    void setFontName(const QString &name);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double points);
    bool fontBold() const { return m_fontBold; }
    void setFontBold(bool bold);
    // The font drawn with: the resolved family, pixel size in twips.
    QFont font() const { return m_font; }

    QColor foreColor() const { return m_foreColor; }
    void setForeColor(const QColor &color) { m_foreColor = color; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color) { m_fillColor = color; }
    FillStyle fillStyle() const { return m_fillStyle; }
    void setFillStyle(FillStyle style) { m_fillStyle = style; }
    // Line width in pixels of the device (at least 1).
    int drawWidth() const { return m_drawWidth; }
    void setDrawWidth(int pixels);

    // Width of the text (its widest line) and height of its lines, in the current scale and font.
    double textWidth(const QString &text) const;
    double textHeight(const QString &text = QString()) const;

    // Line (x1, y1)-(x2, y2)[, color][, B | BF]. Without a colour the fore colour is used.
    // The current position moves to (x2, y2).
    void line(double x1, double y1, double x2, double y2, LineKind kind = LineKind::Line);
    void line(double x1, double y1, double x2, double y2, const QColor &color, LineKind kind = LineKind::Line);

    // Print: writes the text with the top of its first line at the current position. With
    // newLine (the old `Print text`) the position then goes to the left edge of the next line;
    // without (the old `Print text;`) it stays on the line, after the text.
    void printText(const QString &text, bool newLine = true);
    // Writes one line of text with its top-left corner at (x, y); the position ends after it.
    void drawText(double x, double y, const QString &text);

protected:
    // Takes one drawing step of the current page.
    virtual void record(DrawCommand command) = 0;

private:
    void rebuildFont();
    void writeLine(const QString &text);

    ScaleMode m_scaleMode = ScaleMode::Twips;
    double m_currentX = 0;
    double m_currentY = 0;
    QString m_fontName;
    double m_fontSize = 8.25;
    bool m_fontBold = false;
    QFont m_font;
    // The measures of m_font, and the last text measured with it (a list measures a cell's text to fit
    // it, then draws it): made again with the font.
    std::unique_ptr<QFontMetricsF> m_metrics;
    mutable QString m_measured;
    mutable double m_measuredWidth = 0;
    QColor m_foreColor = Qt::black;
    QColor m_fillColor = Qt::black;
    FillStyle m_fillStyle = FillStyle::Transparent;
    int m_drawWidth = 1;
};

// ---- Printers of the system -------------------------------------------------------------------

// Name of the always-offered entry that prints into a PDF file.
inline const QString kPdfPrinterName = QStringLiteral("Stampa su file PDF");
// Resolution and margins of the PDF entry, as a common office printer of the time.
inline constexpr int kPdfResolution = 300;
inline constexpr double kPdfMarginMillimeters = 6.35;

// Device names of the installed printers in the system's order, then the PDF entry.
QStringList printerNames();
bool isPdfPrinter(const QString &deviceName);
// The system's default printer, or the PDF entry when there is none.
QString defaultPrinterName();

// The program's current printer and orientation, kept until the program ends. The printer starts
// as the system default. setCurrentPrinterName ignores (and answers false for) a name not offered.
QString currentPrinterName();
bool setCurrentPrinterName(const QString &deviceName);
Orientation currentOrientation();
void setCurrentOrientation(Orientation orientation);

// Printer failures are thrown as VbError with this number.
inline constexpr int kPrinterErrorNumber = 482;

// A print job on one printer. The page size, orientation and printable area are known at once,
// before anything is drawn; every failure throws VbError.
// With the PDF entry each page is painted into the file as soon as the next one starts, so a job
// holds the drawing of one page whatever its length: the file is written beside pdfPath (a
// vb::SwapFile) and swapped in at endDoc, when the disk holds every byte of it (a disk that fills
// while the last part is written leaves a file with no end, which the PDF engine does not report);
// killDoc, or a failure, removes it and leaves the file at pdfPath as it was. A failure while a page
// is painted is thrown by endDoc; one of the disk says "Impossibile scrivere il file" with the file's
// name and the reason. A folder that cannot be flushed once the new file took the name is told as every
// swap tells it (vb::SwapFile::commit): the file was replaced, but the disk did not confirm it.
// On a system printer the drawing is collected page by page and sent at endDoc, so killDoc leaves
// nothing on the printer.
class PrinterSurface : public Surface
{
public:
    explicit PrinterSurface(const QString &deviceName = currentPrinterName(),
                            Orientation orientation = currentOrientation(), const QString &pdfPath = QString());
    ~PrinterSurface() override;

    QString deviceName() const { return m_deviceName; }
    bool isPdf() const { return m_pdf; }
    QString pdfPath() const { return m_pdfPath; }
    void setPdfPath(const QString &path) { m_pdfPath = path; }
    void setDocumentName(const QString &name);

    Orientation orientation() const;
    void setOrientation(Orientation orientation);
    QPageSize pageSize() const;
    void setPageSize(const QPageSize &size);

    double dpiX() const override;
    double dpiY() const override;
    QSizeF areaTwips() const override;

    // Number of the page being drawn (1 for the first).
    int page() const { return m_page; }
    // The drawing steps the job holds now, for every page not yet painted.
    size_t heldCommands() const;
    // True once something has been drawn since the last endDoc/killDoc.
    bool hasDocument() const { return m_started; }

    void newPage();
    // Sends the document to the printer (or writes the PDF file); then a new document may start.
    // Nothing is sent when nothing was drawn.
    void endDoc();
    // Drops the document.
    void killDoc();

protected:
    void record(DrawCommand command) override;

private:
    void send();
    // PDF: paints the page drawn so far into the file (the file made beside pdfPath at the first
    // page) and, with `another`, starts the next page. A failure is kept for endDoc.
    void paintPage(bool another);
    // PDF: closes the file and swaps it in, or throws.
    void finishPdf();
    // The text of a failure of this job; with errnum (an errno value) its reason too.
    QString failureText(int errnum = 0) const;

    QString m_deviceName;
    bool m_pdf = false;
    QString m_pdfPath;
    std::unique_ptr<QPrinter> m_printer;
    // The printer's resolution and printable area (twips), asked of it once and again when the page
    // changes: every position drawn is scaled by them.
    double m_dpi = 0;
    QSizeF m_area;
    std::vector<std::vector<DrawCommand>> m_pages; // finished pages
    std::vector<DrawCommand> m_current;
    bool m_started = false;
    int m_page = 1;
    // PDF: the file being written, the engine writing into it and the painter on that, from the first
    // page painted to the job's end (the printer only keeps the page's layout and the document's name).
    std::unique_ptr<vb::SwapFile> m_file;
    std::unique_ptr<PdfFile> m_out;
    std::unique_ptr<QPdfWriter> m_writer;
    std::unique_ptr<QPainter> m_painter;
    bool m_failed = false;
    QString m_failure;
};

}
