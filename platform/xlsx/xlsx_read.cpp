// Reading .xlsx files: the ZIP package through libzip, its XML parts through QXmlStreamReader.
#include "platform/xlsx/xlsx.h"
#include "platform/xlsx/xlsx_p.h"
#include "platform/runtime/error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<zip.h>)
#include <zip.h>
// NUVE_HAVE_LIBZIP gates every ZIP step below. Without it, openPackage refuses any file and
// packageIsWhole reports every package as whole.
#define NUVE_HAVE_LIBZIP 1
#endif

namespace xl {

namespace {

constexpr int FileNotFound = 53;
constexpr int BadFileFormat = 321; // "Invalid file format" of the old runtime
// The whole file is read into memory, so its size is capped at 512 MiB before readAll runs.
constexpr qint64 MaxFileSize = qint64(512) << 20;
// readPart checks a part's stated unpacked size against this 256 MiB cap before allocating its
// buffer. Parts read through streamPart are not held whole, so they are not checked against it.
constexpr qint64 MaxPartSize = qint64(256) << 20; // one XML part, unpacked

// Colours of the standard office theme, in the order the theme indexes of cell formats use.
const QRgb ThemeColors[10] = {0xFFFFFF, 0x000000, 0xEEECE1, 0x1F497D, 0x4F81BD,
                              0xC0504D, 0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646};

// Character codes written as _xHHHH_ in the file.
QString unescape(QString text)
{
    // Text with no "_x" at all is returned untouched, which skips the regular expression for most
    // strings.
    if (!text.contains(QStringLiteral("_x")))
        return text;
    // Static, so it is compiled once. It takes exactly four hex digits between "_x" and "_", so
    // "_x0041_" becomes 'A' and "_x41_" stays as it is.
    static const QRegularExpression rx(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype last = 0;
    for (auto it = rx.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        // Copies, unchanged, the text between the end of the previous escape and the start of this
        // one.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        // Each escape becomes one UTF-16 unit. The match already guarantees four hex digits, so
        // the conversion cannot fail.
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        last = m.capturedEnd();
    }
    // The text after the last escape, or the whole string when the regex found none.
    out += QStringView(text).mid(last);
    return out;
}

bool truthy(QStringView v)
{
    // Only these exact lower-case spellings count as true. "TRUE", "0" and an empty value all give
    // false.
    return v == u"1" || v == u"true" || v == u"on";
}

// A colour element of a format: 0 for automatic / none, else its palette index.
int colorIndexOf(const QXmlStreamAttributes &a, bool themeCounts)
{
    // rgb is ARGB hex. The mask drops alpha and the rest goes to paletteIndex. A value that does
    // not parse as hex gives 0.
    if (a.hasAttribute(QStringLiteral("rgb"))) {
        bool ok = false;
        const uint argb = a.value(QStringLiteral("rgb")).toUInt(&ok, 16);
        return ok ? paletteIndex(QRgb(argb & 0xFFFFFF)) : 0;
    }
    if (a.hasAttribute(QStringLiteral("indexed"))) {
        const int n = a.value(QStringLiteral("indexed")).toInt();
        // Legacy indexes map to palette numbers from 1: indexes 0-7 give 1-8, and 8-63 give 1-56.
        // For example, indexed 10 gives 3.
        if (n >= 0 && n < 8)
            return n + 1;
        if (n >= 8 && n < 64)
            return n - 7;
        return 0; // system colours
    }
    // Theme colours count only when the caller asks for them. Fonts pass false, so a theme font
    // colour reads as automatic (0); fills pass true.
    if (themeCounts && a.hasAttribute(QStringLiteral("theme"))) {
        const int n = a.value(QStringLiteral("theme")).toInt();
        // A theme index outside 0-9 falls through to 0.
        if (n >= 0 && n < 10)
            return paletteIndex(ThemeColors[n]);
    }
    return 0;
}

// A font as read from styles. Its defaults stand for any element a font leaves out, and for an xf
// whose fontId has no font.
struct Font
{
    bool bold = false, italic = false, underline = false;
    // 11 is also put back later when a font states a size of zero or less.
    double size = 11;
    QString name = QStringLiteral("Calibri");
    int color = 0;
};

// Records only whether each side has a line; style and colour of the line are not kept.
struct Border
{
    bool left = false, top = false, right = false, bottom = false;
};

#ifdef NUVE_HAVE_LIBZIP
// One part of the package read as it is unpacked, for parts too large to hold at once. A damaged entry
// (a failed read or checksum) sets `failed`.
class ZipEntryDevice : public QIODevice
{
public:
    // Unbuffered, so each read goes straight to zip_fread. The device owns the handle and closes
    // it exactly once, either at the stream's end or in the destructor.
    explicit ZipEntryDevice(zip_file_t *file) : m_file(file) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    ~ZipEntryDevice() override
    {
        if (m_file)
            zip_fclose(m_file);
    }
    // Sequential: QXmlStreamReader must not seek or ask for a size, since an unpacking entry has
    // neither.
    bool isSequential() const override { return true; }
    // Read by SheetReader::State::finish once parsing ends, because a checksum error only appears
    // when the entry is read to its end.
    bool failed = false;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // After the handle is closed, any further read reports end of data.
        if (!m_file || maxSize <= 0)
            return 0;
        const zip_int64_t n = zip_fread(m_file, data, zip_uint64_t(maxSize));
        if (n < 0)
            failed = true;
        // At the end or on an error the entry is closed at once, because zip_fclose is where a
        // checksum mismatch is reported. Nulling the handle keeps the destructor from closing it
        // again.
        if (n <= 0) {
            failed = zip_fclose(m_file) != 0 || failed;
            m_file = nullptr;
            return 0;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    zip_file_t *m_file;
};
#endif

} // namespace

// Holds one package in memory along with everything gathered from its workbook part. readWorkbook
// must run before any sheet is read: it fills the shared strings, formats, date system and sheet
// list that cell values depend on. Every format error leaves through bad as an exception.
struct WorkbookReader
{
    QString path;
#ifdef NUVE_HAVE_LIBZIP
    zip_t *zip = nullptr;
#endif
    // The file's bytes. libzip reads them in place (freep is 0), so they must outlive zip. The
    // destructor body discards zip before this member is destroyed.
    QByteArray data;
    // Keys are lower-cased with '/' separators, so has, readPart and streamPart find parts
    // regardless of case or slash style.
    QHash<QString, qint64> entries; // lower-case part name -> entry index
    QStringList sharedStrings;
    // Indexed in parallel with xfDates by cellXfs position, which is the number a cell's or row's
    // s attribute gives.
    std::vector<Style> xfStyles;
    std::vector<detail::DateKind> xfDates;
    bool date1904 = false;
    // Workbook::open leaves this false. SheetReader sets it true, so its rows can carry
    // ErrorValue.
    bool errorValues = false; // error values as ErrorValue; else as empty cells

    // Every format problem raises BadFileFormat with the file's native path and the reason;
    // missing or unopenable files raise FileNotFound instead.
    [[noreturn]] void bad(const QString &why) const
    {
        throw VbError(QStringLiteral("Il file \"%1\" non è una cartella di lavoro .xlsx leggibile: %2")
                          .arg(QDir::toNativeSeparators(path), why),
                      BadFileFormat);
    }

    // zip_discard closes the archive without writing anything back and frees the source it was
    // opened from.
    ~WorkbookReader()
    {
#ifdef NUVE_HAVE_LIBZIP
        if (zip)
            zip_discard(zip);
#endif
    }

    void openPackage()
    {
        QFile f(path);
        // A missing file and one that cannot be opened both raise the FileNotFound code, with
        // different texts.
        if (!f.exists())
            throw VbError(QStringLiteral("File non trovato: \"%1\"").arg(QDir::toNativeSeparators(path)), FileNotFound);
        if (!f.open(QIODevice::ReadOnly))
            throw VbError(QStringLiteral("Impossibile aprire il file \"%1\": %2")
                              .arg(QDir::toNativeSeparators(path), f.errorString()),
                          FileNotFound);
        // The size is checked before readAll, so an oversized file is never loaded.
        if (f.size() > MaxFileSize)
            bad(QStringLiteral("il file è troppo grande"));
        data = f.readAll();
        // The binary workbooks of older spreadsheet programs are compound files, not ZIP packages.
        if (data.startsWith(QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")))
            bad(QStringLiteral("è nel vecchio formato binario (.xls); aprilo con il programma dei fogli di calcolo e "
                               "salvalo come cartella di lavoro .xlsx"));
#ifdef NUVE_HAVE_LIBZIP
        zip_error_t err;
        zip_error_init(&err);
        // The source wraps data without copying or taking ownership of it.
        zip_source_t *src = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &err);
        if (!src)
            bad(QString::fromUtf8(zip_error_strerror(&err)));
        zip = zip_open_from_source(src, ZIP_RDONLY, &err);
        if (!zip) {
            // When opening fails, the source has not been taken over by an archive, so it is freed
            // here.
            zip_source_free(src);
            const int code = zip_error_code_zip(&err);
            zip_error_fini(&err);
            // Not-a-ZIP and inconsistent-archive errors get their own message. Any other code is
            // described by libzip's own text.
            if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
                bad(QStringLiteral("non è un archivio ZIP integro (file di altro tipo, troncato o danneggiato)"));
            // err is rebuilt from the bare code so zip_error_strerror still has something to
            // describe after the earlier zip_error_fini.
            zip_error_init_with_code(&err, code);
            const QString text = QString::fromUtf8(zip_error_strerror(&err));
            zip_error_fini(&err);
            bad(text);
        }
        zip_error_fini(&err);
        const zip_int64_t n = zip_get_num_entries(zip, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            // ZIP_FL_ENC_GUESS lets libzip detect the name's encoding and hand it back as UTF-8.
            const char *raw = zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            if (!raw)
                bad(QStringLiteral("voce dell'archivio illeggibile"));
            const QString name = QString::fromUtf8(raw);
            // Names that would point outside the package are refused, whatever they are.
            const QString unified = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
            // Refuses the whole file for names like "/x", "c:x" or "xl/../x", after backslashes
            // have been turned into slashes.
            if (unified.startsWith(QLatin1Char('/')) || unified.contains(QLatin1Char(':'))
                || unified.split(QLatin1Char('/')).contains(QStringLiteral("..")))
                bad(QStringLiteral("l'archivio contiene un percorso non ammesso: \"%1\"").arg(name));
            entries.insert(unified.toLower(), i);
        }
#else
        bad(QStringLiteral("la lettura dei file .xlsx non è disponibile in questa installazione"));
#endif
    }

    // Case-insensitive, matching how entries are keyed.
    bool has(const QString &part) const { return entries.contains(part.toLower()); }

    // Reads one part whole. It throws when the part is missing, over MaxPartSize, shorter or
    // longer than its stated size, or when its close reports a checksum error.
    QByteArray readPart(const QString &part)
    {
        const auto it = entries.constFind(part.toLower());
        if (it == entries.constEnd())
            bad(QStringLiteral("manca la parte \"%1\"").arg(part));
#ifdef NUVE_HAVE_LIBZIP
        zip_stat_t st;
        zip_stat_init(&st);
        // The stated size is needed to allocate the buffer in one go and to check the length
        // afterwards.
        if (zip_stat_index(zip, zip_uint64_t(*it), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            bad(QStringLiteral("parte \"%1\" illeggibile").arg(part));
        if (st.size > zip_uint64_t(MaxPartSize))
            bad(QStringLiteral("la parte \"%1\" è troppo grande").arg(part));
        zip_file_t *zf = zip_fopen_index(zip, zip_uint64_t(*it), 0);
        if (!zf)
            bad(QStringLiteral("parte \"%1\" illeggibile: %2").arg(part, QString::fromUtf8(zip_strerror(zip))));
        // Uninitialized is enough: either every byte gets filled, or the part is rejected before
        // the buffer is returned.
        QByteArray out(qsizetype(st.size), Qt::Uninitialized);
        zip_int64_t got = 0;
        // zip_fread may return fewer bytes than asked, so reading repeats until the stated size is
        // reached or a read returns nothing.
        while (got < zip_int64_t(st.size)) {
            const zip_int64_t k = zip_fread(zf, out.data() + got, st.size - zip_uint64_t(got));
            if (k <= 0)
                break;
            got += k;
        }
        // Reading past the stated size tells whether the entry holds more than it declares; a CRC
        // mismatch shows up as a failing read or close.
        char extra;
        // The one-byte probe runs only when the stated size was reached; a short read already
        // fails.
        const bool more = got == zip_int64_t(st.size) && zip_fread(zf, &extra, 1) > 0;
        const bool closed = zip_fclose(zf) == 0;
        if (got != zip_int64_t(st.size) || more || !closed)
            bad(QStringLiteral("la parte \"%1\" è danneggiata").arg(part));
        return out;
#else
        return {};
#endif
    }

#ifdef NUVE_HAVE_LIBZIP
    // Opens a part for streaming. Unlike readPart, it does not check the part's size or read it
    // here; damage shows up later through the device's failed flag.
    std::unique_ptr<ZipEntryDevice> streamPart(const QString &part)
    {
        const auto it = entries.constFind(part.toLower());
        if (it == entries.constEnd())
            bad(QStringLiteral("manca la parte \"%1\"").arg(part));
        zip_file_t *zf = zip_fopen_index(zip, zip_uint64_t(*it), 0);
        if (!zf)
            bad(QStringLiteral("parte \"%1\" illeggibile: %2").arg(part, QString::fromUtf8(zip_strerror(zip))));
        // The device takes ownership of zf and closes it.
        return std::make_unique<ZipEntryDevice>(zf);
    }
#endif

    // Does nothing when the reader has no error, so it is called after a parsing loop. A document
    // cut short shows up here as a premature-end error.
    void xmlFailed(const QXmlStreamReader &x, const QString &part) const
    {
        if (x.hasError())
            bad(QStringLiteral("XML non valido in \"%1\" (riga %2): %3")
                    .arg(part).arg(x.lineNumber()).arg(x.errorString()));
    }

    // Relationship id -> (type, part name), targets resolved against the folder of `source`.
    QHash<QString, std::pair<QString, QString>> relationships(const QString &source)
    {
        // For example, source "xl/workbook.xml" gives folder "xl/" and
        // "xl/_rels/workbook.xml.rels". An empty source (the package root) gives "_rels/.rels".
        const qsizetype slash = source.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QString() : source.left(slash + 1);
        const QString relsPart = folder + QStringLiteral("_rels/") + source.mid(slash + 1) + QStringLiteral(".rels");
        QHash<QString, std::pair<QString, QString>> rels;
        // A part with no relationships part yields an empty map, not an error.
        if (!has(relsPart))
            return rels;
        QXmlStreamReader x(readPart(relsPart));
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"Relationship") {
                const auto a = x.attributes();
                // External targets point outside the package and are never resolved as parts.
                if (a.value(QStringLiteral("TargetMode")) == u"External")
                    continue;
                QString target = a.value(QStringLiteral("Target")).toString();
                // A leading '/' means package-absolute; anything else is relative to the source's
                // folder. For example, "worksheets/sheet1.xml" from "xl/" gives
                // "xl/worksheets/sheet1.xml", and "../docProps/app.xml" from "xl/" gives
                // "docProps/app.xml".
                target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : folder + target;
                // Resolve "." and ".." inside the package; a target climbing out of it is refused.
                QStringList parts;
                for (const QString &p : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                    if (p == u"..") {
                        if (parts.isEmpty())
                            bad(QStringLiteral("riferimento fuori dal pacchetto: \"%1\"").arg(target));
                        parts.removeLast();
                    } else if (p != u".") {
                        parts << p;
                    }
                }
                // If an Id appears twice, the later relationship replaces the earlier one.
                rels.insert(a.value(QStringLiteral("Id")).toString(),
                            {a.value(QStringLiteral("Type")).toString(), parts.join(QLatin1Char('/'))});
            }
        }
        xmlFailed(x, relsPart);
        return rels;
    }

    static QString textOf(QXmlStreamReader &x) // the <t> texts below the current element, phonetic runs left out
    {
        QString text;
        // Depth starts at 1 for the element the reader stands on, so the loop ends just after that
        // element's end tag.
        int depth = 1;
        while (depth > 0 && !x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                if (x.name() == u"rPh") {
                    // Phonetic runs are skipped whole, so any <t> inside them never reaches the
                    // text.
                    x.skipCurrentElement();
                    continue;
                }
                ++depth;
                if (x.name() == u"t") {
                    // readElementText consumes through </t>, so the depth just added is taken
                    // back. Rich-text runs <r><t> are joined in order.
                    text += x.readElementText();
                    --depth;
                }
            } else if (x.isEndElement()) {
                --depth;
            }
        }
        return unescape(text);
    }

    void readSharedStrings(const QString &part)
    {
        // Each <si> adds exactly one entry, even an empty one, so entry positions match the
        // indexes that cells of type "s" use.
        QXmlStreamReader x(readPart(part));
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == u"si")
                sharedStrings << textOf(x);
        }
        xmlFailed(x, part);
    }

    void readStyles(const QString &part)
    {
        // Tables keyed or indexed by the ids that cellXfs entries point to; they are combined into
        // Styles after the whole part is read.
        QHash<int, QString> numFmts;
        std::vector<Font> fonts;
        std::vector<int> fills;
        std::vector<Border> borders;
        // align holds only the alignment attributes actually present, left as unset optionals
        // otherwise, so defaults can be chosen when the styles are combined.
        struct Xf { int numFmt = 0, font = 0, fill = 0, border = 0; Style align; };
        std::vector<Xf> xfs;
        QXmlStreamReader x(readPart(part));
        // The name of the current child of the root (depth 2), which decides how deeper elements
        // are read.
        QString section;    // fonts, fills, borders, cellXfs, ...
        int sectionDepth = 0, depth = 0;
        QString fillPattern;
        QString borderSide;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isEndElement()) {
                // The post-decrement compares the depth of the element being closed. Closing the
                // section element itself (depth 2) clears the section.
                if (depth-- == sectionDepth)
                    section.clear();
                continue;
            }
            if (!x.isStartElement())
                continue;
            ++depth;
            const auto n = x.name();
            const auto a = x.attributes();
            // Depth 2 elements are the root's direct children; they only open a section.
            if (depth == 2) {
                section = n.toString();
                sectionDepth = depth;
                continue;
            }
            if (section == u"numFmts" && n == u"numFmt") {
                // Custom formats, looked up before the built-in ones.
                numFmts.insert(a.value(QStringLiteral("numFmtId")).toInt(), a.value(QStringLiteral("formatCode")).toString());
            } else if (section == u"fonts") {
                // Only a <font> directly under <fonts> starts an entry. Font properties met before
                // any font are skipped.
                if (n == u"font" && depth == 3)
                    fonts.emplace_back();
                else if (fonts.empty())
                    continue;
                else if (n == u"b")
                    fonts.back().bold = !a.hasAttribute(QStringLiteral("val")) || truthy(a.value(QStringLiteral("val")));
                else if (n == u"i")
                    fonts.back().italic = !a.hasAttribute(QStringLiteral("val")) || truthy(a.value(QStringLiteral("val")));
                else if (n == u"u")
                    fonts.back().underline = a.value(QStringLiteral("val")) != u"none";
                else if (n == u"sz")
                    fonts.back().size = a.value(QStringLiteral("val")).toDouble();
                else if (n == u"name")
                    fonts.back().name = a.value(QStringLiteral("val")).toString();
                else if (n == u"color")
                    fonts.back().color = colorIndexOf(a, false);
            } else if (section == u"fills") {
                // A fill defaults to 0 (no colour). Only the fgColor of a solid patternFill sets
                // its colour, and the pattern is reset for each fill.
                if (n == u"fill" && depth == 3) {
                    fills.push_back(0);
                    fillPattern.clear();
                }
                else if (n == u"patternFill")
                    fillPattern = a.value(QStringLiteral("patternType")).toString();
                else if (n == u"fgColor" && !fills.empty() && fillPattern == u"solid")
                    fills.back() = colorIndexOf(a, true);
            } else if (section == u"borders") {
                // Only the sides (depth 4) are read. A side counts as a line when its style is
                // present and not "none".
                if (n == u"border" && depth == 3) {
                    borders.emplace_back();
                } else if (!borders.empty() && depth == 4) {
                    const bool line = !a.value(QStringLiteral("style")).isEmpty() && a.value(QStringLiteral("style")) != u"none";
                    Border &b = borders.back();
                    // start/end are taken as left/right.
                    if (n == u"left" || n == u"start")
                        b.left = line;
                    else if (n == u"right" || n == u"end")
                        b.right = line;
                    else if (n == u"top")
                        b.top = line;
                    else if (n == u"bottom")
                        b.bottom = line;
                }
            } else if (section == u"cellXfs") {
                if (n == u"xf" && depth == 3) {
                    Xf xf;
                    // Missing ids read as 0 through toInt.
                    xf.numFmt = a.value(QStringLiteral("numFmtId")).toInt();
                    xf.font = a.value(QStringLiteral("fontId")).toInt();
                    xf.fill = a.value(QStringLiteral("fillId")).toInt();
                    xf.border = a.value(QStringLiteral("borderId")).toInt();
                    xfs.push_back(xf);
                } else if (n == u"alignment" && !xfs.empty()) {
                    Style &s = xfs.back().align;
                    const auto h = a.value(QStringLiteral("horizontal"));
                    if (h == u"left")
                        s.hAlign = HAlign::Left;
                    else if (h == u"center" || h == u"centerContinuous")
                        s.hAlign = HAlign::Center;
                    else if (h == u"right")
                        s.hAlign = HAlign::Right;
                    else if (h == u"justify" || h == u"distributed")
                        s.hAlign = HAlign::Justify;
                    const auto v = a.value(QStringLiteral("vertical"));
                    if (v == u"top")
                        s.vAlign = VAlign::Top;
                    else if (v == u"center")
                        s.vAlign = VAlign::Center;
                    else if (v == u"justify" || v == u"distributed")
                        s.vAlign = VAlign::Justify;
                    if (truthy(a.value(QStringLiteral("wrapText"))))
                        s.wrap = true;
                    // Only a positive indent is stored.
                    if (const int ind = a.value(QStringLiteral("indent")).toInt(); ind > 0)
                        s.indent = ind;
                }
            }
        }
        xmlFailed(x, part);
        // Builds one Style and one DateKind per cellXfs entry. A font, fill or border id with no
        // entry falls back to the defaults.
        for (const Xf &xf : xfs) {
            Style s;
            const Font f = xf.font >= 0 && size_t(xf.font) < fonts.size() ? fonts[size_t(xf.font)] : Font();
            s.fillIndex = xf.fill >= 0 && size_t(xf.fill) < fills.size() ? fills[size_t(xf.fill)] : 0;
            s.fontColorIndex = f.color;
            s.bold = f.bold;
            s.italic = f.italic;
            s.underline = f.underline;
            s.fontSize = f.size > 0 ? f.size : 11;
            s.fontName = f.name;
            s.hAlign = xf.align.hAlign.value_or(HAlign::General);
            s.vAlign = xf.align.vAlign.value_or(VAlign::Bottom);
            s.wrap = xf.align.wrap.value_or(false);
            s.indent = xf.align.indent.value_or(0);
            // A custom format with this id takes precedence over the built-in text; with neither,
            // the format is "General".
            QString fmt = numFmts.value(xf.numFmt);
            if (fmt.isEmpty())
                fmt = detail::builtinNumberFormat(xf.numFmt);
            s.numberFormat = fmt.isEmpty() ? QStringLiteral("General") : fmt;
            const Border b = xf.border >= 0 && size_t(xf.border) < borders.size() ? borders[size_t(xf.border)] : Border();
            s.borderLeft = b.left;
            s.borderTop = b.top;
            s.borderRight = b.right;
            s.borderBottom = b.bottom;
            // Built-in date formats 14-22 and 45-47 are dates whatever text they carry.
            detail::DateKind kind = detail::dateKindOf(*s.numberFormat);
            // For example, numFmt 20 whose text dateKindOf reads as None is still read as Time.
            if (xf.numFmt >= 14 && xf.numFmt <= 17 && kind == detail::DateKind::None)
                kind = detail::DateKind::Date;
            else if (xf.numFmt >= 18 && xf.numFmt <= 21 && kind == detail::DateKind::None)
                kind = detail::DateKind::Time;
            else if (xf.numFmt == 22 && kind == detail::DateKind::None)
                kind = detail::DateKind::DateTime;
            // Pushed in cellXfs order, so a cell's s attribute indexes both vectors.
            xfStyles.push_back(s);
            xfDates.push_back(kind);
        }
    }

    const Style *xfStyle(int index) const
    {
        // Out-of-range indexes give null, which callers treat as "no style".
        return index >= 0 && size_t(index) < xfStyles.size() ? &xfStyles[size_t(index)] : nullptr;
    }

    // The rows or columns a frozen pane keeps (a count, written as a number): 0 when absent; a
    // number that is no whole count within the sheet makes the file unreadable.
    int split(const QXmlStreamAttributes &a, const QString &name, int max, const QString &part) const
    {
        // For example, ySplit "3" gives 3. "2.5", "-1" or a count beyond max make bad throw.
        if (!a.hasAttribute(name))
            return 0;
        bool ok = false;
        const double d = a.value(name).toDouble(&ok);
        if (!ok || !std::isfinite(d) || d < 0 || d > max || d != std::floor(d))
            bad(QStringLiteral("riquadro bloccato non valido in \"%1\"").arg(part));
        return int(d);
    }

    // "AD5" -> (5, 30).
    bool parseRef(QStringView ref, int &row, int &col) const
    {
        qsizetype i = 0;
        // Leading letters form the column and the rest the row. For example, "AD5" splits into
        // "AD" and "5".
        while (i < ref.size() && ref[i].isLetter())
            ++i;
        col = columnNumber(ref.left(i).toString());
        bool ok = false;
        row = ref.mid(i).toInt(&ok);
        // True only for a positive column and a row in 1..MaxRows. No upper column check is made
        // here.
        return col > 0 && ok && row >= 1 && row <= MaxRows;
    }

    void readSheet(const QString &part, Worksheet &ws)
    {
        QXmlStreamReader x(readPart(part));
        // row and col carry the position forward for rows and cells that omit r.
        int row = 0, col = 0;
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement())
                continue;
            const auto n = x.name();
            const auto a = x.attributes();
            if (n == u"pane") {
                const auto state = a.value(QStringLiteral("state"));
                // Only frozen panes are kept: ySplit counts rows and xSplit counts columns. Other
                // pane states are ignored.
                if (state == u"frozen" || state == u"frozenSplit")
                    ws.freezePanes(split(a, QStringLiteral("ySplit"), MaxRows, part),
                                   split(a, QStringLiteral("xSplit"), MaxColumns, part));
            } else if (n == u"col") {
                const int first = a.value(QStringLiteral("min")).toInt();
                // max is clipped to the sheet. For example, min 5 and max 20000 cover columns
                // 5..MaxColumns, while a min beyond MaxColumns makes last < first and is refused.
                const int last = std::min(a.value(QStringLiteral("max")).toInt(), MaxColumns);
                if (first < 1 || last < first)
                    bad(QStringLiteral("colonne non valide in \"%1\"").arg(part));
                // A style index with no cellXfs entry gives null, leaving the columns' styles as
                // they are.
                const Style *style = a.hasAttribute(QStringLiteral("style")) ? xfStyle(a.value(QStringLiteral("style")).toInt()) : nullptr;
                for (int c = first; c <= last; ++c) {
                    auto &line = ws.m_columns[c];
                    if (a.hasAttribute(QStringLiteral("width")))
                        line.size = widthInCharacters(a.value(QStringLiteral("width")).toDouble());
                    if (style)
                        line.style = *style;
                }
            } else if (n == u"row") {
                // An explicit r must be 1..MaxRows; a row without r follows the previous one.
                if (a.hasAttribute(QStringLiteral("r"))) {
                    bool ok = false;
                    row = a.value(QStringLiteral("r")).toInt(&ok);
                    if (!ok || row < 1 || row > MaxRows)
                        bad(QStringLiteral("numero di riga non valido in \"%1\"").arg(part));
                } else if (++row > MaxRows) {
                    bad(QStringLiteral("numero di riga non valido in \"%1\"").arg(part));
                }
                // Resets col so cells without r count from column 1.
                col = 0;
                // The row entry is subscripted only when a height or a style is actually stored.
                auto line = [&]() -> Worksheet::Line & { return ws.m_rows[row]; };
                // ht is used only when customHeight marks it.
                if (truthy(a.value(QStringLiteral("customHeight"))) && a.hasAttribute(QStringLiteral("ht")))
                    line().size = a.value(QStringLiteral("ht")).toDouble();
                // The row style applies only with customFormat, and only for a known xf.
                if (truthy(a.value(QStringLiteral("customFormat"))))
                    if (const Style *s = xfStyle(a.value(QStringLiteral("s")).toInt()))
                        line().style = *s;
            } else if (n == u"c") {
                // An explicit reference sets both row and column. A cell without r takes the next
                // column and needs a row to be open.
                if (a.hasAttribute(QStringLiteral("r"))) {
                    int r = 0;
                    if (!parseRef(a.value(QStringLiteral("r")), r, col))
                        bad(QStringLiteral("riferimento di cella non valido \"%1\" in \"%2\"")
                                .arg(a.value(QStringLiteral("r")).toString(), part));
                    row = r;
                } else if (++col > MaxColumns || row < 1) {
                    bad(QStringLiteral("cella fuori dal foglio in \"%1\"").arg(part));
                }
                // readCell consumes the cell element to its end.
                readCell(x, a, ws, row, col);
            } else if (n == u"mergeCell") {
                ws.merge(ws.range(a.value(QStringLiteral("ref")).toString()));
            }
        }
        xmlFailed(x, part);
    }

    // The stored width of a column (characters plus the cell margin) back to characters.
    static double widthInCharacters(double stored)
    {
        // Stored width times 7 gives pixels. Under 12 pixels, the width is pixels/12; otherwise it
        // is (pixels-5)/7. For example, 9.140625 gives 64 px, then 8.43 characters.
        const double pixels = std::round(stored * 7);
        const double chars = pixels < 12 ? pixels / 12 : (pixels - 5) / 7;
        return std::max(0.0, std::round(chars * 100) / 100);
    }

    void readCell(QXmlStreamReader &x, const QXmlStreamAttributes &a, Worksheet &ws, int row, int col)
    {
        // A missing s reads as 0, so such cells take cellXfs[0] when the part has one.
        const int xf = a.value(QStringLiteral("s")).toInt();
        const QVariant value = cellValue(x, a, row, col);
        const Style *style = xfStyle(xf);
        // A cell entry is created only for a value or a known style.
        if (!value.isValid() && !style)
            return;
        auto &cell = ws.m_cells[{row, col}];
        cell.value = value;
        if (style)
            cell.style = *style;
    }

    // The value of the cell element the reader stands on (read to its end); an empty text reads as an
    // empty cell.
    QVariant cellValue(QXmlStreamReader &x, const QXmlStreamAttributes &a, int row, int col) const
    {
        const auto type = a.value(QStringLiteral("t"));
        const int xf = a.value(QStringLiteral("s")).toInt();
        QString v;
        QString inlineText;
        bool haveV = false, haveInline = false;
        // Depth 1 is the <c> itself. <v> and <is> are read through their end tags and any other
        // child (such as a formula) is skipped whole, so only </c> brings depth to 0.
        int depth = 1;
        while (depth > 0 && !x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                if (x.name() == u"v") {
                    v = x.readElementText();
                    haveV = true;
                } else if (x.name() == u"is") {
                    inlineText = textOf(x);
                    haveInline = true;
                } else {
                    x.skipCurrentElement();
                }
            } else if (x.isEndElement()) {
                --depth;
            }
        }
        QVariant value;
        // An inline string uses only <is>; any <v> is ignored.
        if (type == u"inlineStr") {
            if (haveInline)
                value = inlineText;
        } else if (!haveV) {
        } else if (type == u"s") {
            bool ok = false;
            // A shared-string index that does not parse or is out of range makes the whole file
            // unreadable.
            const int idx = v.trimmed().toInt(&ok);
            if (!ok || idx < 0 || idx >= sharedStrings.size())
                bad(QStringLiteral("testo condiviso inesistente nella cella %1%2").arg(columnName(col)).arg(row));
            value = sharedStrings.at(idx);
        } else if (type == u"str") {
            value = unescape(v);
        } else if (type == u"b") {
            // Booleans: only the truthy spellings give true.
            value = truthy(v.trimmed());
        } else if (type == u"e") {
            // Error values (#N/A, #DIV/0!, ...): empty cells unless the reader asked for them.
            if (errorValues)
                value = QVariant::fromValue(ErrorValue{v.trimmed().isEmpty() ? QStringLiteral("#N/A") : v.trimmed()});
        } else if (type == u"d") {
            // ISO date-time first, then a bare date at midnight. A value whose time is midnight is
            // returned as a date alone.
            QDateTime dt = QDateTime::fromString(v.trimmed(), Qt::ISODateWithMs);
            if (!dt.isValid())
                dt = QDateTime(QDate::fromString(v.trimmed(), Qt::ISODate), QTime(0, 0));
            if (dt.isValid())
                value = dt.time() == QTime(0, 0) ? QVariant(dt.date()) : QVariant(dt);
        } else {
            // Untyped and "n" cells: a number is turned into a date or time by its xf's DateKind,
            // using the workbook's date system. Text that is not a number is kept as a string.
            bool ok = false;
            const double d = v.trimmed().toDouble(&ok);
            if (ok) {
                const detail::DateKind kind =
                    xf >= 0 && size_t(xf) < xfDates.size() ? xfDates[size_t(xf)] : detail::DateKind::None;
                value = kind == detail::DateKind::None ? QVariant(d) : detail::fromSerial(d, kind, date1904);
            } else if (!v.isEmpty()) {
                value = v;
            }
        }
        // An empty string becomes an invalid QVariant, so empty text and no value read alike.
        return value.typeId() == QMetaType::QString && value.toString().isEmpty() ? QVariant() : value;
    }

    // worksheet is false for other sheet types. part is empty when the sheet's id has no
    // relationship.
    struct SheetEntry { QString name, part; bool worksheet; };
    std::vector<SheetEntry> sheets;
    // Counts every sheet in the workbook part, worksheets or not.
    int activeTab = 0;

    // The package, its shared texts and formats, and the list of its sheets.
    void readWorkbook()
    {
        // Must come first: every later step reads parts through entries and zip.
        openPackage();
        // The package's main part, from its relationships (xl/workbook.xml as a rule).
        QString main;
        // An empty source reads the package-level "_rels/.rels".
        for (const auto &[type, target] : relationships(QString()))
            if (type.endsWith(QStringLiteral("/officeDocument")))
                main = target;
        if (main.isEmpty())
            main = QStringLiteral("xl/workbook.xml");
        if (!has(main))
            bad(QStringLiteral("manca la parte principale della cartella di lavoro"));
        const auto rels = relationships(main);
        // Shared strings and styles are loaded before any sheet is parsed, since cell values
        // depend on both.
        for (const auto &[type, target] : rels) {
            if (type.endsWith(QStringLiteral("/sharedStrings")))
                readSharedStrings(target);
            else if (type.endsWith(QStringLiteral("/styles")))
                readStyles(target);
        }
        QXmlStreamReader x(readPart(main));
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement())
                continue;
            const auto a = x.attributes();
            if (x.name() == u"workbookPr") {
                // The date system is used only when cells are converted, which happens after
                // readWorkbook returns.
                date1904 = truthy(a.value(QStringLiteral("date1904")));
            } else if (x.name() == u"workbookView") {
                activeTab = a.value(QStringLiteral("activeTab")).toInt();
            } else if (x.name() == u"sheet") {
                QString rid;
                // The relationship id is found by its local name "id" with any namespace, so its
                // prefix does not matter. An "id" attribute with no namespace is ignored.
                for (const auto &attr : a)
                    if (attr.name() == u"id" && !attr.namespaceUri().isEmpty())
                        rid = attr.value().toString();
                // An unknown id gives an empty pair, so the sheet is treated as not a worksheet.
                const auto rel = rels.value(rid);
                sheets.push_back({a.value(QStringLiteral("name")).toString(), rel.second,
                                  rel.first.endsWith(QStringLiteral("/worksheet"))});
            }
        }
        xmlFailed(x, main);
    }

    Workbook run()
    {
        readWorkbook();
        Workbook book(0);
        book.m_slots.clear();
        int active = 0, worksheetIndex = 0;
        for (size_t i = 0; i < sheets.size(); ++i) {
            const SheetEntry &e = sheets[i];
            if (!e.worksheet)
                continue; // chart sheets and the like are not read
            Worksheet &ws = book.addWorksheet(e.name);
            readSheet(e.part, ws);
            // activeTab counts all sheets. For example, sheets [chart, worksheet, worksheet] with
            // activeTab 2 make worksheet 1 active.
            if (int(i) == activeTab)
                active = worksheetIndex;
            ++worksheetIndex;
        }
        if (book.worksheetCount() == 0)
            bad(QStringLiteral("non contiene fogli di lavoro"));
        book.setActiveSheet(active);
        // The path is stored absolute.
        book.m_path = QFileInfo(path).absoluteFilePath();
        return book;
    }
};

Workbook Workbook::open(const QString &path)
{
    // The whole workbook is read at once, with error values read as empty cells.
    WorkbookReader reader;
    reader.path = path;
    return reader.run();
}

// ---- one worksheet read row by row ------------------------------------------------------------------

struct SheetReader::State
{
    WorkbookReader reader;
    // Positions in reader.sheets, so sheet indexes seen by callers count worksheets only.
    std::vector<size_t> worksheets; // entries of reader.sheets that are worksheets
    int active = 0;
    QString part;
#ifdef NUVE_HAVE_LIBZIP
    // Owns the open entry that xml reads from; it is replaced on each selectSheet.
    std::unique_ptr<ZipEntryDevice> device;
#endif
    std::unique_ptr<QXmlStreamReader> xml;
    // The last row named by the sheet's dimension, or 0 when there is none or it does not parse.
    int declared = 0;
    // The last row number returned, so explicit row numbers must be greater than it.
    int row = 0;
    // Once true, nextRow returns false until another sheet is selected.
    bool done = true;

    void finish()
    {
        // done is set before the checks, so a sheet that failed here yields no more rows even if
        // the exception is caught.
        done = true;
        reader.xmlFailed(*xml, part);
#ifdef NUVE_HAVE_LIBZIP
        // Known only once the stream has been read to its end.
        if (device->failed)
            reader.bad(QStringLiteral("la parte \"%1\" è danneggiata").arg(part));
#endif
    }
};

// Shared strings, formats and the sheet list are read now; sheet data is streamed later by
// nextRow.
SheetReader::SheetReader(const QString &path) : m_d(std::make_unique<State>())
{
    m_d->reader.path = path;
    m_d->reader.errorValues = true;
    m_d->reader.readWorkbook();
    for (size_t i = 0; i < m_d->reader.sheets.size(); ++i) {
        if (!m_d->reader.sheets[i].worksheet)
            continue;
        // Maps the workbook's activeTab onto a worksheet index.
        if (int(i) == m_d->reader.activeTab)
            m_d->active = int(m_d->worksheets.size());
        m_d->worksheets.push_back(i);
    }
    if (m_d->worksheets.empty())
        m_d->reader.bad(QStringLiteral("non contiene fogli di lavoro"));
    // Leaves the reader positioned at the active sheet's data.
    selectSheet(m_d->active);
}

SheetReader::~SheetReader() = default;

QStringList SheetReader::sheetNames() const
{
    QStringList names;
    for (size_t i : m_d->worksheets)
        names << m_d->reader.sheets[i].name;
    return names;
}

int SheetReader::activeSheetIndex() const
{
    return m_d->active;
}

int SheetReader::declaredLastRow() const
{
    return m_d->declared;
}

void SheetReader::selectSheet(int index)
{
    State &d = *m_d;
    if (index < 0 || size_t(index) >= d.worksheets.size())
        throw VbError(QStringLiteral("Indice non compreso nell'intervallo"), 9);
    d.part = d.reader.sheets[d.worksheets[size_t(index)]].part;
    // The XML reader is dropped before its device is replaced, since it reads from the old device.
    d.xml.reset();
#ifdef NUVE_HAVE_LIBZIP
    d.device = d.reader.streamPart(d.part);
    d.xml = std::make_unique<QXmlStreamReader>(d.device.get());
#else
    d.xml = std::make_unique<QXmlStreamReader>();
#endif
    d.declared = 0;
    d.row = 0;
    d.done = false;
    // Up to the rows: the dimension names the sheet's last row.
    QXmlStreamReader &x = *d.xml;
    // Reads the header elements and stops at <sheetData>, leaving the reader at its start for
    // nextRow.
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.name() == u"sheetData")
            return;
        if (x.name() == u"dimension") {
            const QString ref = x.attributes().value(QStringLiteral("ref")).toString();
            int r = 0, c = 0;
            // For example, "A1:D20" gives "D20" and declared 20. A single "A1" has no ':', so
            // indexOf -1 + 1 keeps the whole text.
            if (d.reader.parseRef(QStringView(ref).mid(ref.indexOf(QLatin1Char(':')) + 1), r, c))
                d.declared = r;
        }
    }
    // A sheet without <sheetData> ends here, with its errors checked.
    d.finish();
}

bool SheetReader::nextRow(int &row, QVariantList &values)
{
    State &d = *m_d;
    // Cleared on every call, so a false return always comes with an empty list.
    values.clear();
    if (d.done)
        return false;
    QXmlStreamReader &x = *d.xml;
    // The next child element of that name before the end of `parent`; others are skipped whole.
    const auto nextChild = [&x](QStringView name, QStringView parent) {
        while (!x.atEnd()) {
            x.readNext();
            if (x.isEndElement() && x.name() == parent)
                return false;
            if (!x.isStartElement())
                continue;
            if (x.name() == name)
                return true;
            x.skipCurrentElement();
        }
        return false;
    };
    while (nextChild(u"row", u"sheetData")) {
        const auto ra = x.attributes();
        if (ra.hasAttribute(QStringLiteral("r"))) {
            bool ok = false;
            const int r = ra.value(QStringLiteral("r")).toInt(&ok);
            // Rows must strictly increase here; a repeated or earlier row number is an error.
            if (!ok || r <= d.row || r > MaxRows)
                d.reader.bad(QStringLiteral("numero di riga non valido in \"%1\"").arg(d.part));
            d.row = r;
        } else if (++d.row > MaxRows) {
            d.reader.bad(QStringLiteral("troppe righe in \"%1\"").arg(d.part));
        }
        int col = 0;
        bool any = false;
        while (nextChild(u"c", u"row")) {
            const auto a = x.attributes();
            if (a.hasAttribute(QStringLiteral("r"))) {
                int r = 0;
                // A cell's reference must lie in the current row.
                if (!d.reader.parseRef(a.value(QStringLiteral("r")), r, col) || r != d.row)
                    d.reader.bad(QStringLiteral("riferimento di cella non valido \"%1\" in \"%2\"")
                                     .arg(a.value(QStringLiteral("r")).toString(), d.part));
            } else if (++col > MaxColumns) {
                d.reader.bad(QStringLiteral("cella fuori dal foglio in \"%1\"").arg(d.part));
            }
            // cellValue consumes the cell element, so nextChild resumes after it.
            QVariant v = d.reader.cellValue(x, a, d.row, col);
            if (!v.isValid())
                continue;
            // The list grows to the last non-empty column, leaving gaps as invalid values. For
            // example, cells in A and C give three entries, the second invalid.
            if (values.size() < col)
                values.resize(col);
            values[col - 1] = std::move(v);
            any = true;
        }
        // Rows with no non-empty cell are passed over, so a caller never receives an empty row.
        if (any) {
            row = d.row;
            return true;
        }
    }
    // No more rows: </sheetData> or the stream's end was reached, and finish checks for XML and
    // checksum errors.
    d.finish();
    values.clear();
    return false;
}

bool isErrorValue(const QVariant &value)
{
    // Only an exact ErrorValue type counts.
    return value.metaType() == QMetaType::fromType<ErrorValue>();
}

namespace {

// Whether an XML part is whole, fed as it is unpacked: every tag is closed by '>' (one inside a quoted
// attribute value does not count), the elements close in the order they opened, and the first element
// closes at the part's end with nothing but blanks after it. A part cut short, or one that lost bytes
// in its middle, fails. It is no full XML parser: a written part is checked at the speed it is unpacked.
class XmlWhole
{
public:
    // Blocks may split a tag anywhere; m_inTag, m_quotes and m_tag carry a partial tag over to the
    // next call.
    void feed(const char *data, size_t n)
    {
        const char *p = data;
        const char *const end = data + n;
        while (m_ok && p < end) {
            if (!m_inTag) {
                // Outside a tag, only the next '<' matters. Text between elements inside the root
                // is not examined.
                const char *lt = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
                // Once the root has closed, only blanks may follow.
                if (m_rootDone && !std::all_of(p, lt ? lt : end, isBlank))
                    m_ok = false;  // text after the root element
                if (!lt)
                    return;
                p = lt + 1;
                m_inTag = true;
                m_quotes = 0;
                m_tag.clear();
            }
            // The tag's end: the first '>' outside a quoted value (after an even number of quotes).
            const char *gt = static_cast<const char *>(std::memchr(p, '>', size_t(end - p)));
            const char *stop = gt ? gt : end;
            size_t quotes = 0;
            // Only double quotes are counted; single-quoted values are not considered.
            for (const char *c = p; c < stop; ++c)
                quotes += *c == '"';
            m_quotes += quotes;
            // An odd count means this '>' sits inside a quoted value; the text, that '>' included,
            // is kept and the scan goes on.
            if (!gt || m_quotes % 2 != 0) {
                // it goes on in the next block, or past a '>' inside a quoted value
                m_tag.append(p, size_t(stop - p) + (gt ? 1 : 0));
                p = gt ? gt + 1 : end;
                continue;
            }
            // A tag lying whole in this block is checked in place, without copying.
            if (m_tag.empty()) {
                tag(std::string_view(p, size_t(gt - p)));
            } else {
                // The rest of a tag that began in an earlier block is joined on. m_tag is emptied
                // when the next tag opens.
                m_tag.append(p, size_t(gt - p));
                tag(m_tag);
            }
            m_inTag = false;
            p = gt + 1;
        }
    }

    // Whole only with no error, no tag left open, the root closed, and no element still open.
    bool whole() const { return m_ok && !m_inTag && m_rootDone && m_starts.empty(); }

private:
    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    void tag(std::string_view t)
    {
        // "<>" has no content and fails.
        if (t.empty()) {
            m_ok = false;
            return;
        }
        const char first = t.front();
        // Declarations, comments and similar markup are not elements and are passed over.
        if (first == '?' || first == '!')
            return;  // the declaration
        if (first == '/')
            t.remove_prefix(1);
        size_t length = 0;
        // The name ends at a blank or '/'. For example, `row r="1"` gives "row" and "br/" gives
        // "br".
        while (length < t.size() && !isBlank(t[length]) && t[length] != '/')
            ++length;
        const std::string_view name = t.substr(0, length);
        // Any element tag after the root has closed fails.
        if (m_rootDone || name.empty()) {
            m_ok = false;  // a second root, or no name
        } else if (first == '/') {
            // m_names holds the open names end to end and m_starts their offsets. For example,
            // open "a" then "bc" gives "abc" with [0, 1], and "</bc>" compares substr(1), which is
            // "bc".
            m_ok = !m_starts.empty() && std::string_view(m_names).substr(m_starts.back()) == name;
            if (m_ok) {
                m_names.resize(m_starts.back());
                m_starts.pop_back();
            }
            m_rootDone = m_starts.empty();
        } else if (t.back() == '/') {
            // A self-closing element at the top level is itself the whole root.
            m_rootDone = m_starts.empty();  // an empty element
        } else {
            m_starts.push_back(m_names.size());
            m_names.append(name);
        }
    }

    bool m_ok = true;
    bool m_rootDone = false;
    bool m_inTag = false;
    size_t m_quotes = 0;  // in the tag so far
    std::string m_tag;  // a tag's text so far, when it goes on in the next block
    // The names of the elements open, one after the other, and where each begins.
    std::string m_names;
    std::vector<size_t> m_starts;
};

} // namespace

namespace detail {

bool packageIsWhole(const QString &path)
{
#ifdef NUVE_HAVE_LIBZIP
    int error = 0;
    // ZIP_CHECKCONS asks libzip for extra consistency checks of the archive when opening it.
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip)
        return false;
    // Discards the archive on every return path.
    struct Discard {
        zip_t *zip;
        ~Discard() { zip_discard(zip); }
    } discard{zip};
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    // An archive with no entries is not whole.
    if (n <= 0)
        return false;
    std::vector<char> buffer(size_t(1) << 16);
    for (zip_int64_t i = 0; i < n; ++i) {
        // The raw stored bytes are enough for the suffix test. Only .xml and .rels entries get the
        // structure check; other entries are checked for length and checksum only.
        const char *raw = zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        zip_stat_t st;
        zip_stat_init(&st);
        if (!raw || zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return false;
        const QByteArray name(raw);
        const bool xml = name.endsWith(".xml") || name.endsWith(".rels");
        zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (!file)
            return false;
        XmlWhole check;
        zip_uint64_t got = 0;
        zip_int64_t k = 0;
        // The checksum is compared as the entry's end is read: a mismatch fails that read or the close.
        while ((k = zip_fread(file, buffer.data(), buffer.size())) > 0) {
            got += zip_uint64_t(k);
            if (xml)
                check.feed(buffer.data(), size_t(k));
        }
        const bool closed = zip_fclose(file) == 0;
        // A failed read, a failed close, a length differing from the stated size, or an XML part
        // that is not whole makes the package fail.
        if (k < 0 || !closed || got != st.size || (xml && !check.whole()))
            return false;
    }
    return true;
#else
    Q_UNUSED(path);
    // Without libzip nothing can be checked, and every package is reported whole.
    return true;
#endif
}

} // namespace detail

} // namespace xl
