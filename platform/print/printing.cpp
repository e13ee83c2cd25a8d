#include "platform/print/printing.h"
#include "platform/runtime/error.h"
#include "platform/runtime/swapfile.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QDir>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace printing {

namespace {

double twipsPerUnit(ScaleMode mode, double dpi, double characterTwips)
{
    switch (mode) {
    case ScaleMode::Twips: return 1.0;
    case ScaleMode::Points: return 20.0;
    case ScaleMode::Pixels: return dpi > 0 ? kTwipsPerInch / dpi : 1.0;
    case ScaleMode::Characters: return characterTwips;
    case ScaleMode::Inches: return kTwipsPerInch;
    case ScaleMode::Millimeters: return kTwipsPerInch / 25.4;
    case ScaleMode::Centimeters: return kTwipsPerInch / 2.54;
    }
    return 1.0;
}

VbError printerError(const QString &description)
{
    return VbError(description, kPrinterErrorNumber);
}

} // namespace

double twipsPerUnitX(ScaleMode mode, double dpi) { return twipsPerUnit(mode, dpi, 120.0); }
double twipsPerUnitY(ScaleMode mode, double dpi) { return twipsPerUnit(mode, dpi, 240.0); }

QString resolveFontFamily(const QString &name)
{
    static QHash<QString, QString> cache;
    const QString key = name.toLower();
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const QStringList installed = QFontDatabase::families();
    auto find = [&](const QString &family) -> std::optional<QString> {
        for (const QString &f : installed)
            if (f.compare(family, Qt::CaseInsensitive) == 0)
                return f;
        return std::nullopt;
    };
    QString family;
    if (auto exact = find(name)) {
        family = *exact;
    } else {
        // Metric-compatible stand-ins for Arial first, then any common sans-serif family.
        for (const char *candidate : {"Arial", "Liberation Sans", "Arimo", "Helvetica", "Nimbus Sans",
                                      "DejaVu Sans", "Noto Sans", "FreeSans"}) {
            if (auto f = find(QLatin1String(candidate))) {
                family = *f;
                break;
            }
        }
        if (family.isEmpty())
            family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    cache.insert(key, family);
    return family;
}

void paintCommands(QPainter &painter, const std::vector<DrawCommand> &commands, double dpiX, double dpiY)
{
    painter.save();
    painter.scale(dpiX / kTwipsPerInch, dpiY / kTwipsPerInch);
    const double twipsPerPixel = kTwipsPerInch / std::max(1.0, (dpiX + dpiY) / 2);
    // The pen, brush and font are handed to the painter only when they change: a list's rows draw
    // box after box and text after text with the same ones.
    std::optional<QPen> lastPen;
    std::optional<QBrush> lastBrush;
    std::optional<QFont> lastFont;
    const auto usePen = [&](const QPen &pen) {
        if (!lastPen || *lastPen != pen) {
            painter.setPen(pen);
            lastPen = pen;
        }
    };
    for (const DrawCommand &c : commands) {
        QPen pen{QColor::fromRgb(c.color)};
        pen.setWidthF(c.penPixels * twipsPerPixel);
        switch (c.kind) {
        case DrawCommand::Line:
            pen.setCapStyle(Qt::RoundCap);
            usePen(pen);
            painter.drawLine(c.p1, c.p2);
            break;
        case DrawCommand::Box: {
            pen.setJoinStyle(Qt::MiterJoin);
            usePen(pen);
            const QBrush brush = c.hasFill ? QBrush(QColor::fromRgb(c.fill)) : QBrush(Qt::NoBrush);
            if (!lastBrush || *lastBrush != brush) {
                painter.setBrush(brush);
                lastBrush = brush;
            }
            painter.drawRect(QRectF(c.p1, c.p2).normalized());
            break;
        }
        case DrawCommand::FilledBox:
            painter.fillRect(QRectF(c.p1, c.p2).normalized(), QColor::fromRgb(c.color));
            break;
        case DrawCommand::Text:
            usePen(QPen(QColor::fromRgb(c.color)));
            if (!lastFont || *lastFont != c.font) {
                painter.setFont(c.font);
                lastFont = c.font;
            }
            painter.drawText(c.p1, c.text);
            break;
        }
    }
    painter.restore();
}

// ---- Surface -----------------------------------------------------------------------------------

Surface::Surface() : m_fontName(QStringLiteral("Arial"))
{
    rebuildFont();
}

Surface::~Surface() = default;

void Surface::setScaleMode(ScaleMode mode) { m_scaleMode = mode; }

double Surface::scaleWidth() const { return fromTwipsX(areaTwips().width()); }
double Surface::scaleHeight() const { return fromTwipsY(areaTwips().height()); }

double Surface::toTwipsX(double units) const { return units * twipsPerUnitX(m_scaleMode, dpiX()); }
double Surface::toTwipsY(double units) const { return units * twipsPerUnitY(m_scaleMode, dpiY()); }
double Surface::fromTwipsX(double twips) const { return twips / twipsPerUnitX(m_scaleMode, dpiX()); }
double Surface::fromTwipsY(double twips) const { return twips / twipsPerUnitY(m_scaleMode, dpiY()); }
double Surface::toDeviceX(double units) const { return toTwipsX(units) * dpiX() / kTwipsPerInch; }
double Surface::toDeviceY(double units) const { return toTwipsY(units) * dpiY() / kTwipsPerInch; }

void Surface::setFontName(const QString &name)
{
    m_fontName = name;
    rebuildFont();
}

void Surface::setFontSize(double points)
{
    m_fontSize = std::max(0.05, points);
    rebuildFont();
}

void Surface::setFontBold(bool bold)
{
    m_fontBold = bold;
    rebuildFont();
}

void Surface::rebuildFont()
{
    // The pixel size is counted in twips, so measures do not depend on any device and the
    // painter's scale brings the text to the same size on paper and on screen.
    QFont font(resolveFontFamily(m_fontName));
    font.setPixelSize(std::max(1, int(std::lround(m_fontSize * 20.0))));
    font.setBold(m_fontBold);
    font.setHintingPreference(QFont::PreferNoHinting);
    m_font = font;
    m_metrics = std::make_unique<QFontMetricsF>(m_font);
    m_measured = QString();
    m_measuredWidth = 0;
}

void Surface::setDrawWidth(int pixels) { m_drawWidth = std::max(1, pixels); }

double Surface::textWidth(const QString &text) const
{
    const QFontMetricsF &metrics = *m_metrics;
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        // one line, as nearly every text is
        if (text.isEmpty() || text != m_measured) {
            m_measured = text;
            m_measuredWidth = metrics.horizontalAdvance(text);
        }
        return fromTwipsX(m_measuredWidth);
    }
    double widest = 0;
    for (const QString &part : QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(part));
    return fromTwipsX(widest);
}

double Surface::textHeight(const QString &text) const
{
    const qsizetype lines = text.count(QLatin1Char('\n')) + 1;
    return fromTwipsY(m_metrics->lineSpacing() * double(lines));
}

void Surface::line(double x1, double y1, double x2, double y2, LineKind kind)
{
    line(x1, y1, x2, y2, m_foreColor, kind);
}

namespace {

// A drawing step with nothing set, copied for every new one: made anew, each would ask the
// application for its default font, under a lock. Kept to the end of the process (never destroyed
// after the application).
const DrawCommand &blankCommand()
{
    static const DrawCommand *blank = new DrawCommand;
    return *blank;
}

}  // namespace

void Surface::line(double x1, double y1, double x2, double y2, const QColor &color, LineKind kind)
{
    DrawCommand c = blankCommand();
    c.kind = kind == LineKind::Line ? DrawCommand::Line
                                    : (kind == LineKind::Box ? DrawCommand::Box : DrawCommand::FilledBox);
    c.p1 = QPointF(toTwipsX(x1), toTwipsY(y1));
    c.p2 = QPointF(toTwipsX(x2), toTwipsY(y2));
    c.color = color.rgb();
    c.hasFill = kind == LineKind::Box && m_fillStyle == FillStyle::Solid;
    c.fill = m_fillColor.rgb();
    c.penPixels = float(m_drawWidth);
    record(std::move(c));
    m_currentX = x2;
    m_currentY = y2;
}

void Surface::writeLine(const QString &text)
{
    if (!text.isEmpty()) {
        DrawCommand c = blankCommand();
        c.kind = DrawCommand::Text;
        c.p1 = QPointF(toTwipsX(m_currentX), toTwipsY(m_currentY) + m_metrics->ascent());
        c.color = m_foreColor.rgb();
        c.font = m_font;
        c.text = text;
        record(std::move(c));
    }
    m_currentX += textWidth(text);
}

void Surface::printText(const QString &text, bool newLine)
{
    const QStringList parts = QString(text).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            m_currentX = 0;
            m_currentY += textHeight();
        }
        writeLine(parts[i]);
    }
    if (newLine) {
        m_currentX = 0;
        m_currentY += textHeight();
    }
}

void Surface::drawText(double x, double y, const QString &text)
{
    m_currentX = x;
    m_currentY = y;
    writeLine(text);
}

// ---- Printers ----------------------------------------------------------------------------------

namespace {

struct CurrentSettings
{
    std::optional<QString> printer;
    Orientation orientation = Orientation::Portrait;
};

CurrentSettings &settings()
{
    static CurrentSettings s;
    return s;
}

} // namespace

QStringList printerNames()
{
    QStringList names = QPrinterInfo::availablePrinterNames();
    names.removeAll(kPdfPrinterName);
    names.append(kPdfPrinterName);
    return names;
}

bool isPdfPrinter(const QString &deviceName) { return deviceName == kPdfPrinterName; }

QString defaultPrinterName()
{
    const QString name = QPrinterInfo::defaultPrinterName();
    return name.isEmpty() ? kPdfPrinterName : name;
}

QString currentPrinterName()
{
    CurrentSettings &s = settings();
    if (!s.printer)
        s.printer = defaultPrinterName();
    return *s.printer;
}

bool setCurrentPrinterName(const QString &deviceName)
{
    if (!printerNames().contains(deviceName))
        return false;
    settings().printer = deviceName;
    return true;
}

Orientation currentOrientation() { return settings().orientation; }
void setCurrentOrientation(Orientation orientation) { settings().orientation = orientation; }

// ---- The PDF file -------------------------------------------------------------------------------

// The PDF file of a job as the PDF engine writes it: its bytes are gathered and written to the file a
// block at a time, every write checked. The engine goes on past a write that failed and its end
// reports none, so the first failure is kept here for the job's end.
class PdfFile : public QIODevice
{
public:
    explicit PdfFile(int fd) : m_fd(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    ~PdfFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PdfFile(const PdfFile &) = delete;
    PdfFile &operator=(const PdfFile &) = delete;

    bool isSequential() const override { return true; }

    // The reason (an errno value) of the first write that failed so far; 0 when none did.
    int error() const { return m_error; }

    // Writes what is gathered, makes the file last on disk, checks that the disk holds every byte the
    // engine gave and closes it: 0, or the reason (an errno value) of the first failure.
    int finish()
    {
        if (!m_buffer.isEmpty())
            put(m_buffer.constData(), m_buffer.size());
        m_buffer.clear();
        if (!m_error && ::fsync(m_fd) != 0)
            m_error = errno;
        struct stat st {};
        if (!m_error && ::fstat(m_fd, &st) != 0)
            m_error = errno;
        if (!m_error && st.st_size != m_given)
            m_error = EIO;
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && !m_error)
            m_error = errno;
        close();
        return m_error;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }

    qint64 writeData(const char *data, qint64 len) override
    {
        if (m_error)
            return -1;
        m_given += len;
        if (m_buffer.size() + len > kBlock) {
            put(m_buffer.constData(), m_buffer.size());
            m_buffer.clear();
            if (len > kBlock)
                put(data, len);
            else
                m_buffer.append(data, len);
        } else {
            m_buffer.append(data, len);
        }
        return m_error ? -1 : len;
    }

private:
    static constexpr qsizetype kBlock = qsizetype(1) << 16;

    void put(const char *data, qint64 len)
    {
        for (qint64 done = 0; done < len && !m_error;) {
            const ssize_t n = ::write(m_fd, data + done, size_t(len - done));
            if (n > 0)
                done += n;
            else if (n == 0)
                m_error = EIO;
            else if (errno != EINTR)
                m_error = errno;
        }
    }

    int m_fd;
    int m_error = 0;
    qint64 m_given = 0;  // bytes the engine gave
    QByteArray m_buffer;
};

// ---- PrinterSurface ----------------------------------------------------------------------------

PrinterSurface::PrinterSurface(const QString &deviceName, Orientation orientation, const QString &pdfPath)
    : m_deviceName(deviceName), m_pdf(isPdfPrinter(deviceName)), m_pdfPath(pdfPath)
{
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (m_pdf) {
        m_printer->setOutputFormat(QPrinter::PdfFormat);
        m_printer->setResolution(kPdfResolution);
        m_printer->setPageSize(QPageSize(QPageSize::A4));
        const double m = kPdfMarginMillimeters;
        m_printer->setPageMargins(QMarginsF(m, m, m, m), QPageLayout::Millimeter);
    } else {
        if (deviceName.isEmpty() || !QPrinterInfo::availablePrinterNames().contains(deviceName))
            throw printerError(QStringLiteral("La stampante \"%1\" non è installata.").arg(deviceName));
        m_printer->setPrinterName(deviceName);
        if (!m_printer->isValid())
            throw printerError(QStringLiteral("La stampante \"%1\" non risponde.").arg(deviceName));
    }
    m_printer->setDocName(QStringLiteral("NUVE"));
    m_dpi = m_printer->resolution();
    setOrientation(orientation);
}

PrinterSurface::~PrinterSurface()
{
    killDoc();
}

void PrinterSurface::setDocumentName(const QString &name) { m_printer->setDocName(name); }

Orientation PrinterSurface::orientation() const
{
    return m_printer->pageLayout().orientation() == QPageLayout::Landscape ? Orientation::Landscape
                                                                           : Orientation::Portrait;
}

void PrinterSurface::setOrientation(Orientation orientation)
{
    m_printer->setPageOrientation(orientation == Orientation::Landscape ? QPageLayout::Landscape
                                                                        : QPageLayout::Portrait);
    m_area = m_printer->pageLayout().paintRect(QPageLayout::Inch).size() * kTwipsPerInch;
}

QPageSize PrinterSurface::pageSize() const { return m_printer->pageLayout().pageSize(); }

void PrinterSurface::setPageSize(const QPageSize &size)
{
    if (!m_printer->setPageSize(size))
        throw printerError(QStringLiteral("La stampante \"%1\" non accetta il formato \"%2\".")
                               .arg(m_deviceName, size.name()));
    m_area = m_printer->pageLayout().paintRect(QPageLayout::Inch).size() * kTwipsPerInch;
}

double PrinterSurface::dpiX() const { return m_dpi; }
double PrinterSurface::dpiY() const { return m_dpi; }

QSizeF PrinterSurface::areaTwips() const { return m_area; }

void PrinterSurface::record(DrawCommand command)
{
    m_started = true;
    m_current.push_back(std::move(command));
}

size_t PrinterSurface::heldCommands() const
{
    size_t n = m_current.size();
    for (const std::vector<DrawCommand> &p : m_pages)
        n += p.size();
    return n;
}

void PrinterSurface::newPage()
{
    m_started = true;
    if (m_pdf)
        paintPage(true);
    else
        m_pages.push_back(std::move(m_current));
    m_current.clear();
    ++m_page;
}

void PrinterSurface::killDoc()
{
    if (m_painter) {
        m_painter->end();
        m_painter.reset();
    }
    m_writer.reset();
    m_out.reset();
    m_file.reset();  // the file written so far goes: the one at pdfPath stays as it was
    m_failed = false;
    m_pages.clear();
    m_current.clear();
    m_started = false;
    m_page = 1;
}

void PrinterSurface::endDoc()
{
    if (m_started) {
        try {
            if (m_pdf) {
                finishPdf();
            } else {
                m_pages.push_back(std::move(m_current));
                m_current.clear();
                send();
            }
        } catch (...) {
            killDoc();
            throw;
        }
    }
    killDoc();
}

QString PrinterSurface::failureText(int errnum) const
{
    if (!m_pdf)
        return QStringLiteral("La stampante \"%1\" non risponde.").arg(m_deviceName);
    const QString file = QDir::toNativeSeparators(m_pdfPath);
    if (errnum == 0)
        return QStringLiteral("Impossibile scrivere il file \"%1\".").arg(file);
    return QStringLiteral("Impossibile scrivere il file \"%1\": %2").arg(file, vb::SystemErrorText(errnum));
}

void PrinterSurface::paintPage(bool another)
{
    if (m_failed)
        return;
    try {
        if (!m_painter) {
            if (m_pdfPath.isEmpty())
                throw printerError(QStringLiteral("Manca il nome del file PDF in cui stampare."));
            // Noted, as workbooks are: a stop of the program leaves nothing of the job past the next start.
            auto file = std::make_unique<vb::SwapFile>(m_pdfPath, vb::SwapFile::Noted);
            file->createWork();  // as private as the file it replaces from its first byte
            m_file = std::move(file);
            // The work file just made (a link put at its name meanwhile is not followed).
            const int fd = ::open(QFile::encodeName(m_file->workPath()).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                throw printerError(failureText(errno));
            m_out = std::make_unique<PdfFile>(fd);
            m_writer = std::make_unique<QPdfWriter>(m_out.get());
            m_writer->setResolution(int(std::lround(m_dpi)));
            m_writer->setPageLayout(m_printer->pageLayout());
            m_writer->setTitle(m_printer->docName());
            m_writer->setCreator(m_printer->creator());
            auto painter = std::make_unique<QPainter>();
            if (!painter->begin(m_writer.get()))
                throw printerError(failureText());
            m_painter = std::move(painter);
        }
        paintCommands(*m_painter, m_current, dpiX(), dpiY());
        if (another && !m_writer->newPage())
            throw printerError(failureText());
        // A full disk ends the painting at once: the pages after it would go nowhere.
        if (m_out->error() != 0)
            throw printerError(failureText(m_out->error()));
    } catch (const VbError &e) {
        // told at endDoc, where the caller waits for the job's outcome
        m_failed = true;
        m_failure = e.number() == kPrinterErrorNumber ? e.description() : failureText();
    }
}

void PrinterSurface::finishPdf()
{
    paintPage(false);
    if (m_failed)
        throw printerError(m_failure);
    const bool ended = m_painter->end();
    m_painter.reset();
    m_writer.reset();
    // The engine's end does not tell whether its writes reached the file: the file tells.
    const int err = m_out->finish();
    m_out.reset();
    if (err != 0)
        throw printerError(failureText(err));
    if (!ended)
        throw printerError(failureText());
    // A failure once the new file took the name (its folder not flushed after the rename) is told in the
    // swap's own words: the file was replaced, but the disk did not confirm it. A failure before the
    // rename leaves the old file, and is told as one of the file's writes.
    struct stat nuovo {};
    const bool visto = ::lstat(QFile::encodeName(m_file->workPath()).constData(), &nuovo) == 0;
    try {
        m_file->commit();
    } catch (const VbError &e) {
        struct stat ora {};
        const bool sostituito = visto && ::lstat(QFile::encodeName(m_file->target()).constData(), &ora) == 0
                                && ora.st_dev == nuovo.st_dev && ora.st_ino == nuovo.st_ino;
        throw printerError(sostituito ? e.description() : failureText());
    }
    m_file.reset();
}

void PrinterSurface::send()
{
    QPainter painter;
    if (!painter.begin(m_printer.get()))
        throw printerError(failureText());
    bool ok = true;
    for (size_t i = 0; i < m_pages.size() && ok; ++i) {
        if (i > 0)
            ok = m_printer->newPage();
        if (ok)
            paintCommands(painter, m_pages[i], dpiX(), dpiY());
    }
    ok = painter.end() && ok && m_printer->printerState() != QPrinter::Error;
    if (!ok)
        throw printerError(failureText());
}

}
