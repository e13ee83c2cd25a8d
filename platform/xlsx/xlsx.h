#pragma once
// Spreadsheet workbooks: built in memory cell by cell and range by range, written as an .xlsx file,
// and read back from .xlsx files.
//
// Rows and columns are counted from 1 as on the sheet (row 1 at the top, column 1 = "A"). Fills and
// font colours are given as indexes of the spreadsheet's standard 56-colour palette (1 black, 2 white,
// 3 red, 4 bright green, 5 blue, 6 yellow, 7 magenta, 8 cyan, ...). Every failure (a bad address, a
// file that cannot be written or read) throws VbError with a description the user can be shown.
#include <QColor>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QMetaType>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace xl {

constexpr int MaxRows = 1048576;
constexpr int MaxColumns = 16384;
constexpr double DefaultColumnWidth = 8.43; // in characters of the standard font
constexpr double DefaultRowHeight = 15.0;   // in points

// Column letters: 1 -> "A", 26 -> "Z", 27 -> "AA", 30 -> "AD". columnNumber answers 0 for a text that is
// no column name within the sheet's limits.
QString columnName(int column);
int columnNumber(const QString &letters);

// An error value a cell holds in place of a value (its text as the spreadsheet shows it: "#N/A",
// "#DIV/0!", "#VALUE!", ...). SheetReader gives it so that a reader can tell it from an empty cell.
struct ErrorValue
{
    QString text;
    bool operator==(const ErrorValue &) const = default;
};
bool isErrorValue(const QVariant &value);

// The standard palette: paletteColor(1..56); 0 or an index outside the palette gives an invalid colour.
QColor paletteColor(int index);
// The palette index of a colour: the exact entry with the lowest index, else the nearest entry.
int paletteIndex(QRgb rgb);

enum class HAlign { General, Left, Center, Right, Justify };
enum class VAlign { Bottom, Center, Top, Justify };

// Cell formatting. A field left unset leaves the cell's current setting; applying a Style over a range
// changes only the fields it sets.
struct Style
{
    std::optional<int> fillIndex;      // solid fill of this palette index; 0 = no fill
    std::optional<int> fontColorIndex; // 0 = automatic
    std::optional<bool> bold;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<double> fontSize; // points
    std::optional<QString> fontName;
    std::optional<HAlign> hAlign;
    std::optional<VAlign> vAlign;
    std::optional<bool> wrap;
    std::optional<int> indent;
    std::optional<QString> numberFormat; // "General" is the plain format
    std::optional<bool> borderLeft, borderTop, borderRight, borderBottom; // thin lines

    // Fields set in `over` replace these.
    void overlay(const Style &over);
    bool isEmpty() const;
    bool operator==(const Style &) const = default;
    // One text per distinct combination (the writer builds one cell format per key).
    QString key() const;
};

// The number format of a named cell style ("Percent" -> "0%", "Comma", "Comma [0]", "Currency",
// "Currency [0]", also under their Italian names "Percentuale", "Migliaia", "Valuta"). "Normal"
// ("Normale") gives a style resetting every field. An unknown name throws.
Style namedStyle(const QString &name);

class Worksheet;

// A rectangle of cells of one worksheet, like the spreadsheet's Range: a light handle, copied freely.
// Whole columns ("A:Z") span every row and whole rows ("2:3") every column; their formats also apply to
// the cells written there later. The setters change the sheet and return the range for chaining.
class Range
{
public:
    Range() = default;
    Range(Worksheet *sheet, int row1, int col1, int row2, int col2);

    Worksheet *sheet() const { return m_sheet; }
    bool isNull() const { return m_sheet == nullptr; }
    int firstRow() const { return m_r1; }
    int firstColumn() const { return m_c1; }
    int lastRow() const { return m_r2; }
    int lastColumn() const { return m_c2; }
    int rowCount() const { return m_r2 - m_r1 + 1; }
    int columnCount() const { return m_c2 - m_c1 + 1; }
    bool isWholeColumns() const { return m_r1 == 1 && m_r2 == MaxRows; }
    bool isWholeRows() const { return m_c1 == 1 && m_c2 == MaxColumns; }
    // "B3", "A2:M2", "A:Z", "2:2".
    QString address() const;

    // The top-left cell's value and effective format.
    QVariant value() const;
    Style style() const;

    // Every cell of the range receives the value (not allowed on whole rows or columns).
    const Range &setValue(const QVariant &value) const;
    const Range &clearContents() const;

    const Range &apply(const Style &style) const;
    const Range &setFill(int colorIndex) const; // solid pattern; 0 clears the fill
    const Range &setBold(bool on = true) const;
    const Range &setItalic(bool on = true) const;
    const Range &setFontSize(double points) const;
    const Range &setFontColor(int colorIndex) const;
    const Range &setFontName(const QString &name) const;
    const Range &setHorizontalAlignment(HAlign a) const;
    const Range &setVerticalAlignment(VAlign a) const;
    const Range &setWrapText(bool on) const;
    const Range &setNumberFormat(const QString &format) const;
    const Range &setStyle(const QString &styleName) const; // see namedStyle
    // Thin lines: around the whole range, or around every cell of it.
    const Range &setBorderAround() const;
    const Range &setBorders() const;

    const Range &merge() const;   // one merged area; overlapping merged areas are dropped first
    const Range &unmerge() const; // drops every merged area touching the range

    const Range &setColumnWidth(double characters) const;
    const Range &setRowHeight(double points) const;

private:
    Worksheet &sheetRef() const; // throws on a null range
    Worksheet *m_sheet = nullptr;
    int m_r1 = 0, m_c1 = 0, m_r2 = 0, m_c2 = 0;
};

enum class ChartType { Line, Area, Column, Bar };

struct ChartAxis
{
    QString title;
    int logBase = 0; // 0 = linear; 10 = logarithmic scale
    std::optional<double> minimum, maximum;
    std::optional<bool> majorGridlines, minorGridlines; // unset = the chart type's default
    QString numberFormat;                               // empty = as the source cells
    QString labelFontName;                              // tick labels; empty = default
    double labelFontSize = 0;                           // 0 = default
    int labelRotation = 0;                              // degrees, -90 .. 90
    bool visible = true;
};

struct ChartSeries
{
    Range values;
    Range categories; // null = 1, 2, 3, ...
    QString name;
};

// Where an embedded chart stands: its top-left corner at (left, top) points from the top-left corner of
// cell (row, column), with the given size in points.
struct ChartPlacement
{
    int row = 1;
    int column = 1;
    double left = 0;
    double top = 0;
    double width = 360;
    double height = 216;
};

class Chart
{
public:
    explicit Chart(ChartType type) : m_type(type) {}
    ChartType type() const { return m_type; }

    void setTitle(const QString &title) { m_title = title; }
    const QString &title() const { return m_title; }
    void setLegendVisible(bool shown) { m_legend = shown; }
    bool legendVisible() const { return m_legend; }

    ChartSeries &addSeries(const Range &values, const Range &categories = {}, const QString &name = {});
    // A source plotted by columns: with categoryColumn the first column gives the categories, with
    // nameRow the first row gives the series names; every other column is one series.
    void setSourceData(const Range &source, bool categoryColumn = true, bool nameRow = false);
    std::vector<ChartSeries> &series() { return m_series; }
    const std::vector<ChartSeries> &series() const { return m_series; }

    ChartAxis &categoryAxis() { return m_catAxis; }
    ChartAxis &valueAxis() { return m_valAxis; }
    const ChartAxis &categoryAxis() const { return m_catAxis; }
    const ChartAxis &valueAxis() const { return m_valAxis; }

    ChartPlacement placement; // for charts embedded in a worksheet

private:
    ChartType m_type;
    QString m_title;
    bool m_legend = true;
    std::vector<ChartSeries> m_series;
    ChartAxis m_catAxis, m_valAxis;
};

class Worksheet
{
public:
    Worksheet(const Worksheet &) = delete;
    Worksheet &operator=(const Worksheet &) = delete;

    const QString &name() const { return m_name; }

    Range cells(int row, int column);
    Range range(int row1, int col1, int row2, int col2);
    // "A1", "A1:C3", "$A$1:$C$3", "A:Z", "2:2" (case is ignored).
    Range range(const QString &address);

    QVariant value(int row, int column) const;
    // An invalid or null QVariant, or an empty text, empties the cell (its format stays).
    // Texts stay texts; QDate / QDateTime / QTime become dates shown as "dd/mm/yyyy" (with the time)
    // unless the cell has a number format of its own; non-finite numbers leave the cell empty.
    void setValue(int row, int column, const QVariant &value);
    // The cell's format: its column's, its row's and its own, in that order.
    Style style(int row, int column) const;
    void applyStyle(const Range &range, const Style &style);

    // The last row and column holding a value (0 on an empty sheet).
    int lastRow() const;
    int lastColumn() const;

    double columnWidth(int column) const;
    void setColumnWidth(int firstColumn, int lastColumn, double characters);
    double rowHeight(int row) const;
    void setRowHeight(int firstRow, int lastRow, double points);
    // Estimates from the cells' display texts (the longest line, its font size and weight) the width each
    // column needs and sets it; columns without text, and merged cells, are left out as the spreadsheet does.
    void autoFitColumns(int firstColumn, int lastColumn);

    void merge(const Range &range);
    void unmerge(const Range &range);
    const std::vector<Range> &mergedRanges() const { return m_merges; }

    // Keeps the first `rows` rows and `columns` columns in view (0, 0 = no frozen panes).
    void freezePanes(int rows, int columns);
    std::pair<int, int> frozenPanes() const { return {m_freezeRows, m_freezeCols}; }
    void select(const Range &range) { m_selection = range; }
    const Range &selection() const { return m_selection; }
    void setPrintArea(const Range &range) { m_printArea = range; }
    const Range &printArea() const { return m_printArea; }

    // Cut column `from` and insert it before column `before`, the cells between shifting over; cell
    // formats, widths and the ranges of this sheet's charts follow their cells.
    void moveColumn(int from, int before);

    Chart &addChart(ChartType type, const ChartPlacement &placement);
    const std::vector<std::unique_ptr<Chart>> &charts() const { return m_charts; }

private:
    friend class Workbook;
    friend struct WorkbookWriter;
    friend struct WorkbookReader;
    explicit Worksheet(QString name) : m_name(std::move(name)) {}
    struct Cell
    {
        QVariant value;
        Style style;
    };
    struct Line // one column or one row
    {
        std::optional<double> size;
        Style style;
    };
    using Key = std::pair<int, int>; // row, column

    void checkCell(int row, int column) const;
    void checkRange(const Range &range) const;

    QString m_name;
    std::map<Key, Cell> m_cells;
    std::map<int, Line> m_columns;
    std::map<int, Line> m_rows;
    std::vector<Range> m_merges;
    std::vector<std::unique_ptr<Chart>> m_charts;
    int m_freezeRows = 0, m_freezeCols = 0;
    Range m_selection, m_printArea;
};

// The rows a workbook's saveAsStreaming writes straight into the file below a worksheet's own cells.
class RowWriter
{
public:
    // One cell of the current row or of a later one: rows come in ascending order, below the sheet's
    // own cells, and the cells of one row in any order. Values as Worksheet::setValue takes them, with no
    // format of their own (dates get the date format); an invalid value writes nothing. A row above the
    // current one throws.
    virtual void setValue(int row, int column, const QVariant &value) = 0;
    // The same with a style of its own (an invalid value writes a blank cell with that style).
    virtual void setCell(int row, int column, const QVariant &value, const Style &style) = 0;
    // From now on the columns first..last are as wide as Worksheet::autoFitColumns would make them for
    // their values written here, and never narrower than the sheet's own width for them.
    virtual void fitColumns(int firstColumn, int lastColumn) = 0;
    // The last row the current sheet takes (MaxRows). Rows beyond it need a new sheet:
    virtual int lastRow() const = 0;
    // From now on the rows go to a new sheet added after the others, named as the streamed sheet with
    // " (2)", " (3)", ... (or the first such name free), with the streamed sheet's column widths and
    // styles; its rows start again at 1. The sheet left behind keeps the widths fitted to its own rows.
    virtual void continueOnNewSheet() = 0;

protected:
    ~RowWriter() = default;
};

// Tests: the last row a streamed sheet takes (0 = MaxRows again), so that a test can reach it.
void setStreamedRowLimitForTests(int rows);
using RowSource = std::function<void(RowWriter &rows)>;

class Workbook
{
public:
    // A new workbook with `worksheets` empty sheets named "Foglio1", "Foglio2", ...; the first is active.
    explicit Workbook(int worksheets = 1);
    ~Workbook();
    Workbook(Workbook &&) noexcept;
    Workbook &operator=(Workbook &&) noexcept;
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Reads an .xlsx file: every worksheet's values, cell formats, column widths, row heights, merged
    // cells and frozen panes, and the active sheet. Values come as QString, double, bool, QDate (numbers
    // under a date format), QDateTime (date and time formats) or QTime; error values (#N/A, ...) read as
    // empty cells. A cell read from a file has every field of its format set. Charts, pictures and
    // chart sheets are not read. A file that is no readable workbook throws VbError naming the file.
    static Workbook open(const QString &path);

    int worksheetCount() const;
    // Worksheets counted from 0 in tab order; by name without regard to case.
    Worksheet &worksheet(int index);
    Worksheet &worksheet(const QString &name);
    Worksheet *findWorksheet(const QString &name);
    Worksheet &addWorksheet(const QString &name = {}); // appended; "FoglioN" when no name is given
    void renameWorksheet(Worksheet &sheet, const QString &name);

    Worksheet &activeSheet();
    int activeSheetIndex() const { return m_active; }
    void setActiveSheet(int index);
    void setActiveSheet(const Worksheet &sheet);

    // A sheet holding only a chart, placed after the sheets added so far.
    Chart &addChartSheet(ChartType type, const QString &name = {});

    // The file the workbook was read from or last saved to (empty for a new one).
    const QString &path() const { return m_path; }
    // Writes the .xlsx file: to a new file beside the target that then replaces it, so that a failed
    // save leaves any earlier file whole. The new file is read back first: one that a full disk (its
    // own, or the temporary folder's, where the parts are made first) left incomplete is refused with
    // "Impossibile scrivere il file ..." naming it.
    void saveAs(const QString &path);
    void save();
    // saveAs in constant memory, for sheets of many thousands of rows: every worksheet goes to the file
    // row by row as it is written (texts inline in their cells), and `rows` then writes further rows of
    // `sheet` below its own cells, none of them kept in memory. Merged areas are refused in this mode.
    void saveAsStreaming(const QString &path, const Worksheet &sheet, const RowSource &rows);

    // Saves under a new name in the user's reports folder ("<baseName> <date> <time>.xlsx") and answers
    // the path: a report the user is then shown, opened with the desktop's program for .xlsx files.
    QString saveInReports(const QString &baseName);
    // The same, saved with saveAsStreaming: the active sheet's own cells, then `rows` below them.
    QString saveInReportsStreaming(const QString &baseName, const RowSource &rows);

private:
    friend struct WorkbookWriter;
    friend struct WorkbookReader;
    struct Slot
    {
        std::unique_ptr<Worksheet> sheet; // a worksheet, or
        std::unique_ptr<Chart> chart;     // a chart sheet
        QString chartName;
        const QString &name() const { return sheet ? sheet->name() : chartName; }
    };
    // The sheet or chart sheet of that name, without regard to case; nullptr when there is none.
    const Slot *slotNamed(const QString &name) const;
    // Refuses a name a sheet cannot have or that another sheet than `except` has.
    void checkNewName(const QString &name, const void *except) const;
    // The first of nameFor(k), nameFor(k + 1), ... that no sheet has, nor any of alsoTaken; k is left
    // at the number used.
    QString freeName(const std::function<QString(int)> &nameFor, int &k, const QStringList &alsoTaken = {}) const;
    void saveFile(const QString &path, const Worksheet *streamed, const RowSource *rows);

    std::vector<Slot> m_slots;
    int m_active = 0; // worksheet index
    QString m_path;
};

// Reads the rows of one worksheet of an .xlsx file in order, one at a time, without building the
// workbook in memory: for sheets of many thousands of rows. Values come as Workbook::open reads them
// (shared and inline texts alike, numbers under a date format as dates), except error values, which
// come as ErrorValue; formats are not kept.
class SheetReader
{
public:
    // Opens the file (failing as Workbook::open does) on its active worksheet.
    explicit SheetReader(const QString &path);
    ~SheetReader();
    SheetReader(const SheetReader &) = delete;
    SheetReader &operator=(const SheetReader &) = delete;

    QStringList sheetNames() const; // the worksheets in tab order
    int activeSheetIndex() const;
    // Starts reading that worksheet from its first row.
    void selectSheet(int index);
    // The last row the file declares for the sheet being read; 0 when it declares none.
    int declaredLastRow() const;
    // The next row holding a value: its number and its values from column 1 on (an empty cell gives an
    // invalid QVariant; the list ends with the row's last value). False after the sheet's last row.
    bool nextRow(int &row, QVariantList &values);

private:
    struct State;
    std::unique_ptr<State> m_d;
};

// The folder where saveInReports saves: the user's documents folder + "/NUVE" unless set otherwise;
// created when missing.
QString reportsFolder();
void setReportsFolder(const QString &folder); // empty = the default again

} // namespace xl

Q_DECLARE_METATYPE(xl::ErrorValue)
