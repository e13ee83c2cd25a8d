// The workbook model: cells, formats, widths, merged areas and charts held in memory until saved.
#include "platform/xlsx/xlsx.h"
#include "platform/xlsx/xlsx_p.h"
#include "platform/runtime/error.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <set>

namespace xl {

namespace {

// Errors of the kind the spreadsheet reported as "application-defined" (1004).
constexpr int BadRequest = 1004;
// A range formatted cell by cell may not be larger than this.
constexpr long long MaxRangeCells = 1000000;

// Every refusal in this file goes through here, so all of them surface as the same VbError code
// with only the message text differing; callers never get a return value back from a failed check.
[[noreturn]] void fail(const QString &text)
{
    throw VbError(text, BadRequest);
}

// A colour index of the 56-colour palette as a style holds it: 0 (none) for the interface's own value
// `unset`, else 1-56; anything else is refused.
int paletteIndex(int colorIndex, int unset)
{
    // The interface's "unset" value is mapped to 0 before the range check, so a negative sentinel
    // passes while any other negative or anything above 56 is refused.
    if (colorIndex == unset)
        colorIndex = 0;
    if (colorIndex < 0 || colorIndex > 56)
        fail(QStringLiteral("Indice di colore non valido: %1").arg(colorIndex));
    return colorIndex;
}

// Indexed 1-56 from outside; paletteColor and paletteIndex subtract or add one to move between
// that numbering and this zero-based array.
const QRgb Palette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, // 1-8
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, // 9-16
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, // 17-24
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF, // 25-32
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99, // 33-40
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, // 41-48
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333, // 49-56
};

// These render an optional for Style::key: an unset field becomes "-", so an unset flag and an
// explicit false ("0") give different keys.
QString opt(const std::optional<bool> &v) { return v ? (*v ? QStringLiteral("1") : QStringLiteral("0")) : QStringLiteral("-"); }
QString opt(const std::optional<int> &v) { return v ? QString::number(*v) : QStringLiteral("-"); }
// Twelve significant digits, so two font sizes differing only beyond that print alike.
QString opt(const std::optional<double> &v) { return v ? QString::number(*v, 'g', 12) : QStringLiteral("-"); }
QString opt(const std::optional<QString> &v) { return v ? QLatin1Char('"') + *v + QLatin1Char('"') : QStringLiteral("-"); }
// Enums print as their underlying integer value.
template <class E>
QString optEnum(const std::optional<E> &v) { return v ? QString::number(int(*v)) : QStringLiteral("-"); }

// Only a set value is copied, so an unset field in the overlay leaves the existing value in place
// instead of clearing it.
template <class T>
void take(std::optional<T> &mine, const std::optional<T> &theirs)
{
    if (theirs)
        mine = theirs;
}

// Bounds are inclusive on both axes; a single-cell range contains exactly its own cell.
bool inside(const Range &r, int row, int col)
{
    return row >= r.firstRow() && row <= r.lastRow() && col >= r.firstColumn() && col <= r.lastColumn();
}

// Two ranges overlap when they intersect on both the row and the column axis; ranges that only
// touch at an edge do not.
bool overlaps(const Range &a, const Range &b)
{
    return a.firstRow() <= b.lastRow() && b.firstRow() <= a.lastRow() && a.firstColumn() <= b.lastColumn()
        && b.firstColumn() <= a.lastColumn();
}

// Width of a text in characters of the standard font, weighing narrow and wide letters.
double textWidth(QStringView line)
{
    // The narrow-letter table is built once, on first call, and indexed by ASCII code.
    static const auto narrow = [] {
        std::array<bool, 128> t{};
        for (const char c : std::string_view("iljtfr.,:;'|!() "))
            t[size_t(c)] = true;
        return t;
    }();
    // Weights per character: narrow punctuation and letters 0.55, "m" and "w" 1.35, capitals 1.25,
    // everything else 1.0. For example "Hi" gives 1.25 + 0.55 = 1.8.
    double w = 0;
    for (QChar ch : line) {
        // The `< 128` test keeps non-ASCII characters from indexing past the table; those
        // characters fall through to the capital or default weight.
        if (ch.unicode() < 128 && narrow[ch.unicode()])
            w += 0.55;
        else if (ch == QLatin1Char('m') || ch == QLatin1Char('w'))
            w += 1.35;
        else if (ch.isUpper())
            w += 1.25;
        else
            w += 1.0;
    }
    return w;
}

} // namespace

// ---- colours and columns ----

QString columnName(int column)
{
    // Bijective base 26 with no zero digit: for 28, (28-1)%26 = 1 gives "B", then (28-1)/26 = 1
    // gives "A", so the result is "AB". A column of 0 or less gives an empty string.
    QString name;
    while (column > 0) {
        const int d = (column - 1) % 26;
        name.prepend(QChar('A' + d));
        column = (column - 1) / 26;
    }
    return name;
}

int columnNumber(const QString &letters)
{
    // 0 is the failure value: empty input, more than three letters, any non-letter, or a number
    // above MaxColumns all return it.
    if (letters.isEmpty() || letters.size() > 3)
        return 0;
    int n = 0;
    for (QChar ch : letters) {
        const char16_t u = ch.toUpper().unicode();
        if (u < 'A' || u > 'Z')
            return 0;
        // Case is ignored; "ab" is read as 1*26 + 2 = 28, the inverse of columnName.
        n = n * 26 + (u - 'A' + 1);
    }
    return n <= MaxColumns ? n : 0;
}

QColor paletteColor(int index)
{
    // Outside 1-56 an invalid QColor is returned, not an error.
    if (index < 1 || index > 56)
        return {};
    return QColor::fromRgb(Palette[index - 1]);
}

int paletteIndex(QRgb rgb)
{
    // Alpha is masked off so only the RGB part is compared.
    rgb &= 0xFFFFFF;
    int best = 1;
    long long bestDist = -1;
    for (int i = 0; i < 56; ++i) {
        // An exact match returns at once, and the first matching index wins when the table holds
        // the same value twice.
        if (Palette[i] == rgb)
            return i + 1;
        const long long dr = qRed(Palette[i]) - qRed(rgb), dg = qGreen(Palette[i]) - qGreen(rgb),
                        db = qBlue(Palette[i]) - qBlue(rgb);
        const long long d = dr * dr + dg * dg + db * db;
        // Otherwise the nearest entry by squared RGB distance is kept; the strict `<` means that
        // on a tie the lower index is returned.
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i + 1;
        }
    }
    return best;
}

// ---- styles ----

void Style::overlay(const Style &o)
{
    // Layering rule shared by every formatting path: each field set in `o` replaces this one, and
    // unset fields leave this one untouched.
    take(fillIndex, o.fillIndex);
    take(fontColorIndex, o.fontColorIndex);
    take(bold, o.bold);
    take(italic, o.italic);
    take(underline, o.underline);
    take(fontSize, o.fontSize);
    take(fontName, o.fontName);
    take(hAlign, o.hAlign);
    take(vAlign, o.vAlign);
    take(wrap, o.wrap);
    take(indent, o.indent);
    take(numberFormat, o.numberFormat);
    take(borderLeft, o.borderLeft);
    take(borderTop, o.borderTop);
    take(borderRight, o.borderRight);
    take(borderBottom, o.borderBottom);
}

bool Style::isEmpty() const
{
    // True only when every field equals that of a default-constructed Style, which is the signal
    // that a cell holds no formatting of its own.
    return *this == Style{};
}

QString Style::key() const
{
    // Fields are joined with '|' in a fixed order, so equal field values always give equal keys.
    return QStringList{opt(fillIndex), opt(fontColorIndex), opt(bold), opt(italic), opt(underline),
                       opt(fontSize), opt(fontName), optEnum(hAlign), optEnum(vAlign), opt(wrap),
                       opt(indent), opt(numberFormat), opt(borderLeft), opt(borderTop),
                       opt(borderRight), opt(borderBottom)}
        .join(QLatin1Char('|'));
}

Style namedStyle(const QString &name)
{
    // Names are matched after trimming and lower-casing, in English or Italian; anything else is
    // refused.
    const QString n = name.trimmed().toLower();
    Style s;
    if (n == u"percent" || n == u"percentuale")
        s.numberFormat = QStringLiteral("0%");
    else if (n == u"comma" || n == u"migliaia")
        s.numberFormat = QStringLiteral("#,##0.00");
    else if (n == u"comma [0]" || n == u"migliaia [0]")
        s.numberFormat = QStringLiteral("#,##0");
    else if (n == u"currency" || n == u"valuta")
        s.numberFormat = QStringLiteral("\"€\" #,##0.00");
    else if (n == u"currency [0]" || n == u"valuta [0]")
        s.numberFormat = QStringLiteral("\"€\" #,##0");
    else if (n == u"normal" || n == u"normale") {
        // "Normal" sets every field except font size and name explicitly, so overlaying it resets
        // earlier formatting instead of leaving it in place.
        s.fillIndex = 0;
        s.fontColorIndex = 0;
        s.bold = s.italic = s.underline = false;
        s.hAlign = HAlign::General;
        s.vAlign = VAlign::Bottom;
        s.wrap = false;
        s.indent = 0;
        s.numberFormat = QStringLiteral("General");
        s.borderLeft = s.borderTop = s.borderRight = s.borderBottom = false;
    } else
        fail(QStringLiteral("Stile di cella sconosciuto: \"%1\"").arg(name));
    return s;
}

// ---- ranges ----

Range::Range(Worksheet *sheet, int row1, int col1, int row2, int col2)
    : m_sheet(sheet), m_r1(std::min(row1, row2)), m_c1(std::min(col1, col2)), m_r2(std::max(row1, row2)),
      m_c2(std::max(col1, col2))
{
    // The corners are normalised before this check, so Range(sheet, 5, 3, 2, 1) covers rows 2-5
    // and columns 1-3. The message still reports the arguments as given.
    if (m_r1 < 1 || m_r2 > MaxRows || m_c1 < 1 || m_c2 > MaxColumns)
        fail(QStringLiteral("Intervallo di celle fuori dal foglio: righe %1-%2, colonne %3-%4")
                 .arg(row1).arg(row2).arg(col1).arg(col2));
}

// Whole columns render as "B:D", whole rows as "3:5", a single cell as "B3", and anything else as
// "B3:D5".
QString Range::address() const
{
    if (isWholeColumns())
        return columnName(m_c1) + QLatin1Char(':') + columnName(m_c2);
    if (isWholeRows())
        return QString::number(m_r1) + QLatin1Char(':') + QString::number(m_r2);
    const QString a = columnName(m_c1) + QString::number(m_r1);
    if (m_r1 == m_r2 && m_c1 == m_c2)
        return a;
    return a + QLatin1Char(':') + columnName(m_c2) + QString::number(m_r2);
}

// Both getters read only the top-left cell, and a range with no sheet yields an empty value or
// style rather than failing.
QVariant Range::value() const { return m_sheet ? m_sheet->value(m_r1, m_c1) : QVariant(); }
Style Range::style() const { return m_sheet ? m_sheet->style(m_r1, m_c1) : Style(); }

const Range &Range::setValue(const QVariant &value) const
{
    // Checked first so that a range with no sheet fails with its own message before the size test.
    sheetRef();
    // Whole lines and anything over MaxRangeCells are refused because each cell is written one by
    // one and would then exist in the cell map.
    if (isWholeColumns() || isWholeRows() || (long long)rowCount() * columnCount() > MaxRangeCells)
        fail(QStringLiteral("Intervallo troppo grande per scriverci un valore: %1").arg(address()));
    for (int r = m_r1; r <= m_r2; ++r)
        for (int c = m_c1; c <= m_c2; ++c)
            m_sheet->setValue(r, c, value);
    return *this;
}

const Range &Range::clearContents() const
{
    // An invalid QVariant clears the value; cells that still carry formatting are kept, as
    // Worksheet::setValue shows.
    return setValue(QVariant());
}

// Every formatting setter builds a Style holding only its own field and funnels it through here,
// so the rest of each cell's format is preserved.
const Range &Range::apply(const Style &style) const
{
    sheetRef().applyStyle(*this, style);
    return *this;
}

const Range &Range::setFill(int colorIndex) const
{
    Style s;
    s.fillIndex = paletteIndex(colorIndex, -4142); // "none" of the old automation interface
    return apply(s);
}

// Each of these one-field setters leaves every other style field unset, so the cells keep their
// other formatting.
const Range &Range::setBold(bool on) const { Style s; s.bold = on; return apply(s); }
const Range &Range::setItalic(bool on) const { Style s; s.italic = on; return apply(s); }
const Range &Range::setFontName(const QString &name) const { Style s; s.fontName = name; return apply(s); }
const Range &Range::setHorizontalAlignment(HAlign a) const { Style s; s.hAlign = a; return apply(s); }
const Range &Range::setVerticalAlignment(VAlign a) const { Style s; s.vAlign = a; return apply(s); }
const Range &Range::setWrapText(bool on) const { Style s; s.wrap = on; return apply(s); }

const Range &Range::setFontSize(double points) const
{
    // Written as a negated range test so that NaN is refused along with values outside 1-409.
    if (!(points >= 1 && points <= 409))
        fail(QStringLiteral("Dimensione del carattere non valida: %1").arg(points));
    Style s;
    s.fontSize = points;
    return apply(s);
}

const Range &Range::setFontColor(int colorIndex) const
{
    Style s;
    s.fontColorIndex = paletteIndex(colorIndex, -4105); // "automatic" of the old automation interface
    return apply(s);
}

const Range &Range::setNumberFormat(const QString &format) const
{
    Style s;
    // An empty format falls back to "General" rather than leaving the field unset, so it still
    // overrides a format inherited from a row or column.
    s.numberFormat = format.isEmpty() ? QStringLiteral("General") : format;
    return apply(s);
}

const Range &Range::setStyle(const QString &styleName) const
{
    // Unknown names throw from namedStyle before anything is applied.
    return apply(namedStyle(styleName));
}

const Range &Range::setBorderAround() const
{
    // Each edge gets its own one-field Style so that only the outer sides are drawn; inner cells
    // get nothing. On a single cell all four edges land on that cell.
    Style top, bottom, left, right;
    top.borderTop = bottom.borderBottom = left.borderLeft = right.borderRight = true;
    // A whole-column range works too: the top and bottom edges then span whole rows and follow
    // applyStyle's whole-line path.
    Range(m_sheet, m_r1, m_c1, m_r1, m_c2).apply(top);
    Range(m_sheet, m_r2, m_c1, m_r2, m_c2).apply(bottom);
    Range(m_sheet, m_r1, m_c1, m_r2, m_c1).apply(left);
    Range(m_sheet, m_r1, m_c2, m_r2, m_c2).apply(right);
    return *this;
}

const Range &Range::setBorders() const
{
    Style s;
    // Unlike setBorderAround, every cell of the range gets all four sides, which draws the inner
    // grid as well.
    s.borderLeft = s.borderTop = s.borderRight = s.borderBottom = true;
    return apply(s);
}

Worksheet &Range::sheetRef() const
{
    // A default-constructed range has no sheet; every operation that writes goes through this
    // check.
    if (!m_sheet)
        fail(QStringLiteral("Intervallo di celle nullo"));
    return *m_sheet;
}

const Range &Range::merge() const
{
    sheetRef().merge(*this);
    return *this;
}

const Range &Range::unmerge() const
{
    sheetRef().unmerge(*this);
    return *this;
}

const Range &Range::setColumnWidth(double characters) const
{
    sheetRef().setColumnWidth(m_c1, m_c2, characters);
    return *this;
}

const Range &Range::setRowHeight(double points) const
{
    sheetRef().setRowHeight(m_r1, m_r2, points);
    return *this;
}

// ---- charts ----

ChartSeries &Chart::addSeries(const Range &values, const Range &categories, const QString &name)
{
    // An empty category range is accepted; only the values are required.
    if (values.isNull())
        fail(QStringLiteral("Serie del grafico senza valori"));
    m_series.push_back({values, categories, name});
    return m_series.back();
}

void Chart::setSourceData(const Range &source, bool categoryColumn, bool nameRow)
{
    if (source.isNull())
        fail(QStringLiteral("Dati del grafico nulli"));
    // Worked example: source B2:D5 with both flags gives data rows 3-5 and series columns C and D,
    // each series named from row 2 (C2, D2), with categories B3:B5.
    const int firstDataRow = source.firstRow() + (nameRow ? 1 : 0);
    const int firstSeriesCol = source.firstColumn() + (categoryColumn ? 1 : 0);
    // A source consisting only of its header row or its category column is refused before the old
    // series are cleared, so a failed call leaves the chart unchanged.
    if (firstDataRow > source.lastRow() || firstSeriesCol > source.lastColumn())
        fail(QStringLiteral("Dati del grafico senza valori: %1").arg(source.address()));
    Worksheet *ws = source.sheet();
    m_series.clear();
    for (int c = firstSeriesCol; c <= source.lastColumn(); ++c) {
        Range values(ws, firstDataRow, c, source.lastRow(), c);
        Range cats = categoryColumn ? Range(ws, firstDataRow, source.firstColumn(), source.lastRow(), source.firstColumn())
                                    : Range();
        // Names are read as text from the sheet at this moment; later edits to the header cells do
        // not rename the series.
        m_series.push_back({values, cats, nameRow ? ws->value(source.firstRow(), c).toString() : QString()});
    }
}

// ---- worksheets ----

void Worksheet::checkCell(int row, int column) const
{
    // Bounds shared with the Range constructor: 1-MaxRows and 1-MaxColumns, inclusive.
    if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
        fail(QStringLiteral("Cella fuori dal foglio: riga %1, colonna %2").arg(row).arg(column));
}

void Worksheet::checkRange(const Range &range) const
{
    // Only ownership is checked; the bounds were already enforced when the range was built.
    if (range.sheet() != this)
        fail(QStringLiteral("L'intervallo %1 non appartiene al foglio \"%2\"").arg(range.address(), m_name));
}

Range Worksheet::cells(int row, int column)
{
    // The explicit check gives a cell-specific message, whereas the constructor would report a
    // range.
    checkCell(row, column);
    return Range(this, row, column, row, column);
}

Range Worksheet::range(int row1, int col1, int row2, int col2)
{
    // Reversed corners are accepted and normalised by the constructor.
    return Range(this, row1, col1, row2, col2);
}

Range Worksheet::range(const QString &address)
{
    // One end: a cell ("$B$3"), a column ("B") or a row ("3").
    static const QRegularExpression endRx(QStringLiteral("^\\$?([A-Za-z]{0,3})\\$?([0-9]{0,7})$"));
    // A zero row or column marks that part as absent, which the kind test below relies on.
    struct End { int row = 0, col = 0; };
    auto parseEnd = [&](const QString &text, End &e) {
        const auto m = endRx.match(text.trimmed());
        // An end needs at least letters or digits, so an empty side as in "B3:" is refused.
        if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
            return false;
        // columnNumber returns 0 for letters beyond MaxColumns, which this assignment turns into a
        // parse failure.
        if (!m.captured(1).isEmpty() && !(e.col = columnNumber(m.captured(1))))
            return false;
        if (!m.captured(2).isEmpty()) {
            e.row = m.captured(2).toInt();
            if (e.row < 1 || e.row > MaxRows)
                return false;
        }
        return true;
    };
    const QStringList parts = address.split(QLatin1Char(':'));
    End a, b;
    // More than one ':' is refused. With a single part, the second end is a copy of the first, so
    // "B3" reads as B3:B3.
    bool ok = (parts.size() == 1 || parts.size() == 2) && parseEnd(parts.first(), a);
    if (ok && parts.size() == 2)
        ok = parseEnd(parts.last(), b);
    else
        b = a;
    // Both ends of the same kind; a lone column or row is no range.
    const auto kind = [](const End &e) { return (e.row ? 1 : 0) + (e.col ? 2 : 0); };
    if (ok)
        ok = kind(a) == kind(b) && (kind(a) == 3 || parts.size() == 2);
    if (!ok)
        fail(QStringLiteral("Indirizzo di cella non valido: \"%1\"").arg(address));
    // A column pair expands to full height and a row pair to full width, which makes these ranges
    // count as whole columns or rows elsewhere.
    if (kind(a) == 2) // columns
        return Range(this, 1, a.col, MaxRows, b.col);
    if (kind(a) == 1) // rows
        return Range(this, a.row, 1, b.row, MaxColumns);
    return Range(this, a.row, a.col, b.row, b.col);
}

QVariant Worksheet::value(int row, int column) const
{
    const auto it = m_cells.find({row, column});
    // A missing cell and a cell carrying only style both give an invalid QVariant.
    return it == m_cells.end() ? QVariant() : it->second.value;
}

void Worksheet::setValue(int row, int column, const QVariant &value)
{
    checkCell(row, column);
    QVariant v;
    // Values are normalised before storing: every integer type becomes a double, NaN and
    // infinities are dropped, and other types become text, with empty text dropped. A dropped
    // value clears the cell.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        break;
    case QMetaType::Bool:
    case QMetaType::QDate:
    case QMetaType::QTime:
        v = value.isNull() ? QVariant() : value;
        break;
    case QMetaType::QDateTime:
        // An invalid date-time is dropped even though it is not null.
        if (value.toDateTime().isValid())
            v = value;
        break;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Char: case QMetaType::SChar:
    case QMetaType::UChar: {
        const double d = value.toDouble();
        if (std::isfinite(d))
            v = d;
        break;
    }
    default:
        if (!value.isNull()) {
            const QString s = value.toString();
            if (!s.isEmpty())
                v = s;
        }
    }
    auto it = m_cells.find({row, column});
    // Clearing a cell keeps it while it still has formatting; it is erased only when nothing is
    // left, so the map holds no empty entries.
    if (!v.isValid()) {
        if (it != m_cells.end()) {
            it->second.value = QVariant();
            if (it->second.style.isEmpty())
                m_cells.erase(it);
        }
        return;
    }
    if (it == m_cells.end())
        it = m_cells.emplace(Key{row, column}, Cell{}).first;
    it->second.value = v;
}

Style Worksheet::style(int row, int column) const
{
    // Precedence runs column, then row, then cell: a row format overrides a column format at their
    // crossing, and a cell's own format overrides both.
    Style s;
    if (auto c = m_columns.find(column); c != m_columns.end())
        s.overlay(c->second.style);
    if (auto r = m_rows.find(row); r != m_rows.end())
        s.overlay(r->second.style);
    if (auto it = m_cells.find({row, column}); it != m_cells.end())
        s.overlay(it->second.style);
    return s;
}

void Worksheet::applyStyle(const Range &range, const Style &style)
{
    checkRange(range);
    // An empty style is a no-op and, in particular, creates no cells.
    if (style.isEmpty())
        return;
    const int r1 = range.firstRow(), r2 = range.lastRow(), c1 = range.firstColumn(), c2 = range.lastColumn();
    // operator[] creates the cell when it is missing, so formatting an empty cell adds a
    // style-only entry.
    auto overlayCell = [&](int r, int c) { m_cells[{r, c}].style.overlay(style); };
    // Whole lines are not expanded cell by cell: their format is stored on the row or column entry
    // and read through style().
    if (range.isWholeColumns() || range.isWholeRows()) {
        const bool cols = range.isWholeColumns();
        // The cells already there take the new format over their own.
        for (auto &[key, cell] : m_cells)
            if (inside(range, key.first, key.second))
                cell.style.overlay(style);
        // Where formatted rows cross the columns (or formatted columns the rows), the crossing cell gets
        // the format given last, as in the spreadsheet.
        std::vector<int> crossing;
        // When formatting columns, the formatted rows are collected, and when formatting rows, the
        // formatted columns. Rows take precedence over columns in style(), so without a
        // materialised crossing cell an older row format would hide a newer column format.
        for (const auto &[n, line] : (cols ? m_rows : m_columns))
            if (!line.style.isEmpty())
                crossing.push_back(n);
        // The crossing cells created are formatted lines times covered lines; for example, 3
        // formatted rows times 2 columns gives 6 cells, and the product must stay within
        // MaxRangeCells.
        const long long lineCount = cols ? (long long)c2 - c1 + 1 : (long long)r2 - r1 + 1;
        if ((long long)crossing.size() * lineCount > MaxRangeCells)
            fail(QStringLiteral("Intervallo troppo grande da formattare: %1").arg(range.address()));
        for (int n : crossing)
            for (int k = cols ? c1 : r1; k <= (cols ? c2 : r2); ++k)
                cols ? overlayCell(n, k) : overlayCell(k, n);
        // The line entries are written last; their stored size, if any, is untouched.
        for (int k = cols ? c1 : r1; k <= (cols ? c2 : r2); ++k)
            (cols ? m_columns : m_rows)[k].style.overlay(style);
        return;
    }
    // Ordinary ranges are formatted cell by cell, so their area is capped to bound how many
    // entries the map gains.
    if ((long long)range.rowCount() * range.columnCount() > MaxRangeCells)
        fail(QStringLiteral("Intervallo troppo grande da formattare: %1").arg(range.address()));
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c)
            overlayCell(r, c);
}

int Worksheet::lastRow() const
{
    // Cells are walked from the highest key down, relying on keys ordering by row before column.
    // Style-only cells are skipped, and an empty sheet gives 0.
    for (auto it = m_cells.rbegin(); it != m_cells.rend(); ++it)
        if (it->second.value.isValid())
            return it->first.first;
    return 0;
}

int Worksheet::lastColumn() const
{
    // Every cell is scanned, because the highest column can lie in any row; cells without a value
    // do not count.
    int last = 0;
    for (const auto &[key, cell] : m_cells)
        if (cell.value.isValid())
            last = std::max(last, key.second);
    return last;
}

double Worksheet::columnWidth(int column) const
{
    const auto it = m_columns.find(column);
    // A column entry may exist only for its style, with no size, and then the default width
    // applies.
    return it != m_columns.end() && it->second.size ? *it->second.size : DefaultColumnWidth;
}

void Worksheet::setColumnWidth(int firstColumn, int lastColumn, double characters)
{
    // Both ends are bounds-checked, and they may be given in either order.
    checkCell(1, firstColumn);
    checkCell(1, lastColumn);
    // The negated test also refuses NaN; 0 is allowed.
    if (!(characters >= 0 && characters <= 255))
        fail(QStringLiteral("Larghezza di colonna non valida: %1").arg(characters));
    for (int c = std::min(firstColumn, lastColumn); c <= std::max(firstColumn, lastColumn); ++c)
        m_columns[c].size = characters;
}

double Worksheet::rowHeight(int row) const
{
    const auto it = m_rows.find(row);
    return it != m_rows.end() && it->second.size ? *it->second.size : DefaultRowHeight;
}

void Worksheet::setRowHeight(int firstRow, int lastRow, double points)
{
    checkCell(firstRow, 1);
    checkCell(lastRow, 1);
    // The same negated-range form refuses NaN, and 0 is accepted.
    if (!(points >= 0 && points <= 409))
        fail(QStringLiteral("Altezza di riga non valida: %1").arg(points));
    // The span is capped because each row gets its own map entry.
    if (std::abs((long long)lastRow - firstRow) >= MaxRangeCells)
        fail(QStringLiteral("Troppe righe da dimensionare"));
    for (int r = std::min(firstRow, lastRow); r <= std::max(firstRow, lastRow); ++r)
        m_rows[r].size = points;
}

double detail::cellWidth(const QVariant &value, const Style &st)
{
    double chars = 0;
    const int type = value.typeId();
    // Only integer-valued numbers without an explicit format are counted digit by digit; every
    // other value is measured through displayText.
    if (!st.numberFormat && (type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong)) {
        // A whole number shown in the general format: its digits and its sign.
        const double d = value.toDouble();
        if (d == std::trunc(d) && std::fabs(d) < 1e9) {
            // Worked example: -123 gives 1 for the sign plus 3 digits, which is 4. Zero still
            // gives 1, because the loop counts one digit before testing.
            chars = std::signbit(d) ? 1 : 0;
            for (qint64 n = qint64(std::fabs(d)); ; n /= 10) {
                chars += 1;
                if (n < 10)
                    break;
            }
        }
    }
    // When the digits were already counted, no text is built, so the line loop below adds nothing.
    const QString text = chars > 0 ? QString() : displayText(value, st.numberFormat.value_or(QString()));
    // With several lines, the widest one decides.
    for (const QStringView line : QStringView(text).tokenize(QLatin1Char('\n')))
        chars = std::max(chars, textWidth(line));
    if (chars == 0)
        return 0;
    // Scaled linearly against size 11, with 10% more for bold, plus 1 of padding and 1.5 per
    // indent level. For -123 in bold at size 22: 4*22/11*1.1 + 1 = 9.8.
    return chars * st.fontSize.value_or(11) / 11 * (st.bold.value_or(false) ? 1.1 : 1.0) + 1 + st.indent.value_or(0) * 1.5;
}

void Worksheet::autoFitColumns(int firstColumn, int lastColumn)
{
    checkCell(1, firstColumn);
    checkCell(1, lastColumn);
    // The order of the two ends is free, like setColumnWidth.
    if (firstColumn > lastColumn)
        std::swap(firstColumn, lastColumn);
    std::map<int, double> need;
    for (const auto &[key, cell] : m_cells) {
        const int row = key.first;  // a copy: a lambda may not capture a structured binding everywhere
        const int col = key.second;
        if (col < firstColumn || col > lastColumn || !cell.value.isValid())
            continue;
        // A cell inside any merged area does not size its column, even if it is the area's
        // top-left cell.
        const bool merged = std::any_of(m_merges.begin(), m_merges.end(), [&](const Range &m) {
            return inside(m, row, col);
        });
        if (merged)
            continue;
        // The effective style, with row and column formats included, decides font size, bold and
        // number format.
        const double width = detail::cellWidth(cell.value, style(key.first, col));
        if (width > 0)
            need[col] = std::max(need[col], width);
    }
    // Only columns that hold measurable content are resized; the others in the span keep their
    // width. Widths are rounded to hundredths and capped at 255.
    for (const auto &[col, width] : need)
        m_columns[col].size = std::min(255.0, std::round(width * 100) / 100);
}

void Worksheet::merge(const Range &range)
{
    checkRange(range);
    // Merges are kept as ranges and scanned linearly, and a whole row or column is refused
    // outright.
    if (range.isWholeColumns() || range.isWholeRows())
        fail(QStringLiteral("Intervallo troppo grande da unire: %1").arg(range.address()));
    // Any merge overlapping the new one is removed first, so stored merges never overlap. A
    // single-cell range therefore only clears merges.
    unmerge(range);
    if (range.rowCount() > 1 || range.columnCount() > 1)
        m_merges.push_back(range);
}

void Worksheet::unmerge(const Range &range)
{
    checkRange(range);
    // An overlapping merge is removed whole, even when the range touches only part of it.
    std::erase_if(m_merges, [&](const Range &m) { return overlaps(m, range); });
}

void Worksheet::freezePanes(int rows, int columns)
{
    // Counts run from 0 up to one below the sheet's limits.
    if (rows < 0 || rows >= MaxRows || columns < 0 || columns >= MaxColumns)
        fail(QStringLiteral("Riquadri bloccati non validi: %1 righe, %2 colonne").arg(rows).arg(columns));
    m_freezeRows = rows;
    m_freezeCols = columns;
}

void Worksheet::moveColumn(int from, int before)
{
    checkCell(1, from);
    if (before < 1 || before > MaxColumns)
        fail(QStringLiteral("Colonna di destinazione non valida: %1").arg(before));
    // Moving a column before itself or before its right neighbour leaves the order unchanged.
    if (before == from || before == from + 1)
        return;
    // Worked example: from 2 before 5 maps 2 to 4, 3 to 2 and 4 to 3. From 5 before 2 maps 5 to 2
    // and shifts 2-4 right by one. Every other column keeps its number.
    const auto map = [&](int c) {
        if (c == from)
            return from < before ? before - 1 : before;
        if (from < before && c > from && c < before)
            return c - 1;
        if (from > before && c >= before && c < from)
            return c + 1;
        return c;
    };
    // A merged area that the move would tear apart is refused before anything changes.
    for (const Range &m : m_merges)
        if (map(m.lastColumn()) - map(m.firstColumn()) != m.lastColumn() - m.firstColumn())
            fail(QStringLiteral("Impossibile spostare la colonna %1: taglierebbe le celle unite %2")
                     .arg(columnName(from), m.address()));
    const auto mapRange = [&](const Range &r) {
        // Rows do not move, so whole-row ranges, null ranges and ranges on other sheets are
        // returned as they are.
        if (r.isNull() || r.sheet() != this || r.isWholeRows())
            return r;
        return Range(this, r.firstRow(), map(r.firstColumn()), r.lastRow(), map(r.lastColumn()));
    };
    // The map is rebuilt instead of edited in place, because remapped keys would otherwise collide
    // with keys that have not moved yet. The column mapping is one-to-one, so emplace never drops
    // an entry.
    std::map<Key, Cell> cells;
    for (auto &[key, cell] : m_cells)
        cells.emplace(Key{key.first, map(key.second)}, std::move(cell));
    m_cells = std::move(cells);
    std::map<int, Line> columns;
    for (auto &[c, line] : m_columns)
        columns.emplace(map(c), std::move(line));
    m_columns = std::move(columns);
    for (Range &m : m_merges)
        m = mapRange(m);
    // Only series of charts embedded in this sheet are remapped here.
    for (auto &chart : m_charts)
        for (ChartSeries &s : chart->series()) {
            s.values = mapRange(s.values);
            s.categories = mapRange(s.categories);
        }
}

Chart &Worksheet::addChart(ChartType type, const ChartPlacement &placement)
{
    checkCell(placement.row, placement.column);
    // The anchor cell is checked first, and then positive size and non-negative offsets; NaN fails
    // the negated test.
    if (!(placement.width > 0 && placement.height > 0 && placement.left >= 0 && placement.top >= 0))
        fail(QStringLiteral("Posizione o dimensioni del grafico non valide"));
    // Charts are held by unique_ptr, so the returned reference survives later additions.
    m_charts.push_back(std::make_unique<Chart>(type));
    m_charts.back()->placement = placement;
    return *m_charts.back();
}

// ---- workbooks ----

Workbook::Workbook(int worksheets)
{
    // A count of 0 or less still creates one sheet, so a workbook is never empty.
    for (int i = 0; i < std::max(1, worksheets); ++i)
        addWorksheet();
}

Workbook::~Workbook() = default;
Workbook::Workbook(Workbook &&) noexcept = default;
Workbook &Workbook::operator=(Workbook &&) noexcept = default;

const Workbook::Slot *Workbook::slotNamed(const QString &name) const
{
    // The search covers worksheets and chart sheets alike, ignoring case.
    for (const Slot &s : m_slots)
        if (s.name().compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    return nullptr;
}

void Workbook::checkNewName(const QString &name, const void *except) const
{
    static const QRegularExpression bad(QStringLiteral("[\\[\\]:*?/\\\\]"));
    // Names must be 1-31 characters, contain none of [ ] : * ? / \, and neither start nor end with
    // an apostrophe.
    if (name.isEmpty() || name.size() > 31 || name.contains(bad) || name.startsWith(QLatin1Char('\''))
        || name.endsWith(QLatin1Char('\'')))
        fail(QStringLiteral("Nome di foglio non valido: \"%1\"").arg(name));
    if (const Slot *s = slotNamed(name)) {
        // A clash is ignored when it is the object being renamed, which lets a sheet be renamed to
        // its own name in a different case.
        const void *self = s->sheet ? static_cast<const void *>(s->sheet.get()) : s->chart.get();
        if (self != except)
            fail(QStringLiteral("Esiste già un foglio di nome \"%1\"").arg(name));
    }
}

QString Workbook::freeName(const std::function<QString(int)> &nameFor, int &k, const QStringList &alsoTaken) const
{
    // `k` is advanced in place, so the caller can continue from it; `alsoTaken` reserves names not
    // yet in any slot.
    for (;; ++k) {
        const QString name = nameFor(k);
        if (!slotNamed(name) && !alsoTaken.contains(name, Qt::CaseInsensitive))
            return name;
    }
}

int Workbook::worksheetCount() const
{
    // Chart sheets are excluded, so this count matches the numbering used by worksheet(int) and
    // the active index.
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return bool(s.sheet); }));
}

Worksheet &Workbook::worksheet(int index)
{
    int k = 0;
    // The index is zero-based among worksheets only, and `k` advances only on slots that hold one;
    // the message reports it one-based.
    for (Slot &s : m_slots)
        if (s.sheet && k++ == index)
            return *s.sheet;
    fail(QStringLiteral("Il foglio %1 non esiste").arg(index + 1));
}

Worksheet *Workbook::findWorksheet(const QString &name)
{
    const Slot *s = slotNamed(name);
    // A chart sheet with that name gives nullptr, not an error.
    return s && s->sheet ? s->sheet.get() : nullptr;
}

Worksheet &Workbook::worksheet(const QString &name)
{
    if (Worksheet *ws = findWorksheet(name))
        return *ws;
    fail(QStringLiteral("Il foglio \"%1\" non esiste").arg(name));
}

Worksheet &Workbook::addWorksheet(const QString &name)
{
    int k = 1;
    // Default names are "Foglio" followed by the first free number, free of chart-sheet names too;
    // an explicit name is only validated.
    const QString n = name.isEmpty() ? freeName([](int i) { return QStringLiteral("Foglio%1").arg(i); }, k) : name;
    checkNewName(n, nullptr);
    Slot slot;
    slot.sheet.reset(new Worksheet(n));
    m_slots.push_back(std::move(slot));
    return *m_slots.back().sheet;
}

void Workbook::renameWorksheet(Worksheet &sheet, const QString &name)
{
    checkNewName(name, &sheet);
    // The name is stored directly on the sheet, which is where Worksheet's own messages read it.
    sheet.m_name = name;
}

Worksheet &Workbook::activeSheet()
{
    // m_active counts worksheets only, skipping chart sheets, as worksheet(int) does.
    return worksheet(m_active);
}

void Workbook::setActiveSheet(int index)
{
    // The index is zero-based, while the message shows it one-based.
    if (index < 0 || index >= worksheetCount())
        fail(QStringLiteral("Il foglio %1 non esiste").arg(index + 1));
    m_active = index;
}

void Workbook::setActiveSheet(const Worksheet &sheet)
{
    int k = 0;
    // The index is computed exactly as worksheet(int) counts it, so activeSheet() then returns
    // this same sheet.
    for (const Slot &s : m_slots) {
        if (!s.sheet)
            continue;
        if (s.sheet.get() == &sheet) {
            m_active = k;
            return;
        }
        ++k;
    }
    fail(QStringLiteral("Il foglio \"%1\" non appartiene alla cartella").arg(sheet.name()));
}

Chart &Workbook::addChartSheet(ChartType type, const QString &name)
{
    int k = 1;
    // Default names are "Grafico" followed by the first free number; a chart sheet's name lives in
    // the slot because the Chart itself holds none.
    const QString n = name.isEmpty() ? freeName([](int i) { return QStringLiteral("Grafico%1").arg(i); }, k) : name;
    checkNewName(n, nullptr);
    Slot slot;
    slot.chart = std::make_unique<Chart>(type);
    slot.chartName = n;
    m_slots.push_back(std::move(slot));
    return *m_slots.back().chart;
}

// ---- shared pieces ----

namespace detail {

namespace {
// With this epoch 1900-01-01 is day 2 before the adjustment below and day 1 after it.
const QDate Epoch1900(1899, 12, 30);
const QDate Epoch1904(1904, 1, 1);
}

double toSerial(const QVariant &v)
{
    const auto dayNumber = [](const QDate &d) {
        // For example, 1900-02-28 gives 60, then 59, while 1900-03-01 gives 61 unchanged, so
        // serial 60 never comes out of here.
        double n = Epoch1900.daysTo(d);
        // The spreadsheet counts a 29 February 1900 that never was: days before March 1900 are one less.
        if (n < 61)
            n -= 1;
        return n;
    };
    // This is the fraction of a day, so 12:00 gives 0.5.
    const auto dayFraction = [](const QTime &t) { return t.msecsSinceStartOfDay() / 86400000.0; };
    switch (v.typeId()) {
    case QMetaType::QDate:
        return dayNumber(v.toDate());
    case QMetaType::QTime:
        return dayFraction(v.toTime());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // Only the date and wall-clock time are used; any time zone or offset of the value is not
        // applied.
        return dayNumber(dt.date()) + dayFraction(dt.time());
    }
    default:
        // Non-date values go through QVariant's own double conversion.
        return v.toDouble();
    }
}

QVariant fromSerial(double serial, DateKind kind, bool date1904)
{
    // Values out of range are returned unchanged as a plain double, not as a date.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466) // up to 31/12/9999
        return serial;
    double days = std::floor(serial);
    // The fraction is rounded to whole milliseconds; for 45000.75 that is 64,800,000, which is
    // 18:00.
    qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    // A fraction close enough to 1 rounds up to a full day and is carried into the day count, so
    // QTime never receives 24:00.
    if (ms >= 86400000) {
        days += 1;
        ms -= 86400000;
    }
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(ms));
    // A time format with a whole part still yields a date-time, so the days are not lost.
    if (kind == DateKind::Time && days == 0)
        return time;
    QDate date;
    // The 1904 system has no phantom leap day, so no adjustment is made.
    if (date1904)
        date = Epoch1904.addDays(qint64(days));
    else if (days < 61)
        date = Epoch1900.addDays(qint64(days) + 1); // 60 stands for the missing 29/02/1900: shown as 1 March
    else
        date = Epoch1900.addDays(qint64(days));
    if (kind == DateKind::Date)
        return date;
    return QDateTime(date, time);
}

DateKind dateKindOf(const QString &numberFormat)
{
    // Only the first section counts; quoted texts, escaped characters and bracketed codes (colours,
    // locales) are no date letters, except the elapsed-time codes [h], [m], [s].
    const QString section = numberFormat.section(QLatin1Char(';'), 0, 0);
    // An empty section is not "General", but it contains no letters and so also ends as None.
    if (section.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0)
        return DateKind::None;
    bool date = false, time = false;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar ch = section.at(i);
        if (ch == QLatin1Char('"')) {
            i = section.indexOf(QLatin1Char('"'), i + 1);
            if (i < 0)
                break;
        } else if (ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('*')) {
            ++i;
        } else if (ch == QLatin1Char('[')) {
            const qsizetype end = section.indexOf(QLatin1Char(']'), i);
            if (end < 0)
                break;
            const QString code = section.mid(i + 1, end - i - 1).toLower();
            // Only codes made of one repeated letter from h, m or s count, such as [h] or [mm];
            // colour and locale codes like [Red] set nothing.
            if (!code.isEmpty() && (code.count(code.at(0)) == code.size())
                && QStringLiteral("hms").contains(code.at(0)))
                time = true;
            i = end;
        } else {
            const QChar l = ch.toLower();
            if (l == QLatin1Char('d') || l == QLatin1Char('y'))
                date = true;
            else if (l == QLatin1Char('h') || l == QLatin1Char('s'))
                time = true;
            else if (l == QLatin1Char('m'))
                date = true; // months, or minutes beside hours (then time is set as well)
        }
    }
    // "m" next to "h" or "s" alone means minutes.
    if (time && date) {
        QString letters;
        // Unlike the first scan, this one also looks at letters inside quotes and brackets.
        for (QChar ch : section)
            if (ch.isLetter())
                letters += ch.toLower();
        if (!letters.contains(QLatin1Char('d')) && !letters.contains(QLatin1Char('y')))
            date = false;
    }
    if (date && time)
        return DateKind::DateTime;
    if (date)
        return DateKind::Date;
    if (time)
        return DateKind::Time;
    return DateKind::None;
}

QString builtinNumberFormat(int id)
{
    // Only the ids listed have a text; any other id, including the gaps 23-36 and 41-44, gives an
    // empty string.
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 5: return QStringLiteral("($#,##0_);($#,##0)");
    case 6: return QStringLiteral("($#,##0_);[Red]($#,##0)");
    case 7: return QStringLiteral("($#,##0.00_);($#,##0.00)");
    case 8: return QStringLiteral("($#,##0.00_);[Red]($#,##0.00)");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    // "\?" is the same character as "?"; it keeps the sequence from forming a trigraph.
    case 13: return QStringLiteral("# ?\?/??");
    case 14: return QStringLiteral("m/d/yy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("m/d/yy h:mm");
    case 37: return QStringLiteral("(#,##0_);(#,##0)");
    case 38: return QStringLiteral("(#,##0_);[Red](#,##0)");
    case 39: return QStringLiteral("(#,##0.00_);(#,##0.00)");
    case 40: return QStringLiteral("(#,##0.00_);[Red](#,##0.00)");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return {};
    }
}

QString displayText(const QVariant &value, const QString &numberFormat)
{
    const int type = value.typeId();
    // Text is returned as stored, whatever the format.
    if (type == QMetaType::QString)
        return value.toString();
    // Numbers with no format use up to 10 significant digits.
    if (numberFormat.isEmpty() && (type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong))
        return QString::number(value.toDouble(), 'g', 10);
    // Booleans are shown with their Italian words, whatever the format.
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("VERO") : QStringLiteral("FALSO");
    // Only the first section of the format is used, the one for positive numbers.
    QString fmt = numberFormat.section(QLatin1Char(';'), 0, 0);
    const bool isDate = type == QMetaType::QDate || type == QMetaType::QDateTime || type == QMetaType::QTime;
    if (isDate && (fmt.isEmpty() || dateKindOf(fmt) == DateKind::None))
        fmt = type == QMetaType::QDate ? DateFormat : type == QMetaType::QTime ? TimeFormat : DateTimeFormat;
    // This branch yields a placeholder of typical width, not the real date: "dd/mm/yyyy" becomes
    // "00/00/2000", and "d-mmm-yy" becomes "00-Set-00". Numbers under a date format take this path
    // too.
    if (dateKindOf(fmt) != DateKind::None) {
        // A sample of what the format shows: each run of date letters becomes digits or a name.
        static const QRegularExpression brackets(QStringLiteral("\\[[^\\]]*\\]"));
        // Bracket codes, quote marks and backslashes are removed, but the text inside the quotes
        // is kept.
        fmt.remove(brackets).remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
        // AM/PM becomes a two-letter sample; its letters other than "m" are then copied as they
        // are.
        fmt.replace(QStringLiteral("AM/PM"), QStringLiteral("AM"), Qt::CaseInsensitive);
        QString out;
        for (qsizetype i = 0; i < fmt.size();) {
            const QChar l = fmt.at(i).toLower();
            qsizetype j = i;
            while (j < fmt.size() && fmt.at(j).toLower() == l)
                ++j;
            const qsizetype run = j - i;
            if (l == u'y')
                out += run > 2 ? QStringLiteral("2000") : QStringLiteral("00");
            else if (l == u'm' || l == u'd')
                out += run >= 4 ? QStringLiteral("Settembre") : run == 3 ? QStringLiteral("Set") : QStringLiteral("00");
            else if (l == u'h' || l == u's')
                out += QStringLiteral("00");
            else
                out += fmt.mid(i, run);
            i = j;
        }
        return out;
    }
    // A date under a non-date format is shown through its serial number.
    const double d = isDate ? toSerial(value) : value.toDouble();
    if (fmt.isEmpty() || fmt.compare(QStringLiteral("General"), Qt::CaseInsensitive) == 0 || fmt == u"@")
        return QString::number(d, 'g', 10);
    // Decimals are the 0 or # characters directly after the first '.', so "#,##0.00" gives 2.
    const qsizetype dot = fmt.indexOf(QLatin1Char('.'));
    int decimals = 0;
    for (qsizetype i = dot + 1; dot >= 0 && i < fmt.size() && (fmt.at(i) == u'0' || fmt.at(i) == u'#'); ++i)
        ++decimals;
    const bool percent = fmt.contains(QLatin1Char('%'));
    // With grouping requested, Italian separators are used: 1234.5 under "#,##0.00" becomes
    // "1.234,50". A percent format multiplies first, so 0.125 under "0.0%" becomes "12.5%".
    QString text = fmt.contains(QLatin1Char(','))
        ? QLocale(QLocale::Italian).toString(percent ? d * 100 : d, 'f', decimals)
        : QString::number(percent ? d * 100 : d, 'f', decimals);
    if (percent)
        text += QLatin1Char('%');
    // Literal texts of the format (currency signs and the like).
    static const QRegularExpression literal(QStringLiteral("\"([^\"]*)\""));
    // Quoted literals are appended after the number wherever they stand in the format: "\"€\"
    // #,##0.00" applied to 1234.5 gives "1.234,50€".
    for (auto it = literal.globalMatch(fmt); it.hasNext();)
        text += it.next().captured(1);
    return text;
}

} // namespace detail
} // namespace xl
