#pragma once
// The data grid of the forms: a table over the rows of a bound data control (db::DataControl).
//
// Rows. The grid shows the rows of the data control's recordset in the recordset's order. It reads them
// lazily through its own clone of the recordset (by position, a few screens at a time, in a small cache
// dropped whenever the recordset changes), so a list of a million cards scrolls without loading them
// all. The current row of the grid is the current row of the data control: a click or a key that moves
// the grid moves the recordset, and every move of the recordset (Reposition) moves the grid and scrolls
// the row into view. A refresh of the data control (a new query) rebinds the grid: rows read again,
// selection dropped. Rows written through the recordset or its clones show at once; rows deleted
// through them leave the grid.
// A row whose read failed is not data: it is not kept; it shows greyed with empty cells and opens no
// editor until it is read. The reads of painting never show the archive's waiting window nor run
// events: each waits a moment at most (db::BoundedWait), and once one was refused because another copy
// or process holds the archive, the grid reads nothing more until a quarter-second timer finds the
// archive free again (one row read without waiting): then it paints again by itself, with no action of
// the user, and every row not read is read again as it is painted. While the archive's waiting window
// is up (another statement waits) it reads no rows either. A refresh or a change of the rows reads them
// all again.
//
// Columns. `Columns(i)` gives caption, bound field (any case), width in twips, visibility, left
// position, display order, alignment, lock, number format and value items (stored value → text shown,
// used when `ValueItems().setTranslate(true)`). A grid without columns when it binds gets one per
// field of the recordset.
//
// Events are the signals below (`Click`, `KeyDown`, `HeadClick`, ...); the forms connect them to their
// handlers `TDBGrid1_Click` etc. `PostMsg(n)` queues a number that comes back as
// `PostEvent(n)` once control is back in the event loop, never inside the handler that posted it; a
// disabled grid raises no mouse or key events, but still delivers the messages posted to it.
//
// Selection: with `MultiSelect` on, Ctrl+click adds or removes a row, Shift+click a range, a click on a
// record selector (the narrow column at the left) selects that row alone; `SelBookmarks()` holds the
// recordset bookmarks of the selected rows in the order they were selected. The selection is left
// alone when rows are deleted (a walk over it may delete them), and dropped when the grid rebinds.
#include "platform/db/datacontrol.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTableView>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace vb {

class DataGrid;
class GridColumn;

// A field's value as text, the way the grid shows it without a format: Null gives "", numbers are
// written as CStr writes them ("12", "1.5"), dates "dd/mm/yyyy", Booleans "Vero" / "Falso".
QString plainText(const QVariant &value);
// True when a field's value is a number (whole or not), as opposed to text, dates, Booleans and Null.
bool isNumber(const QVariant &value);
namespace detail {
class GridModel;
}

// Column alignment (`Alignment`): general puts numbers right and text left.
enum GridAlignment : int { dbgLeft = 0, dbgRight = 1, dbgCenter = 2, dbgGeneral = 3 };
// `MultiSelect`: none; simple (a click adds or removes its row); extended (Ctrl and Shift).
enum GridMultiSelect : int { dbgMultiSelectNone = 0, dbgMultiSelectSimple = 1, dbgMultiSelectExtended = 2 };

// The value items of a column: a stored value and the text shown in its place. Values compare by their
// text ("7" matches 7), so items can be added with numbers or texts.
class GridValueItems
{
public:
    void Add(const QVariant &value, const QString &display);
    void Clear();
    int Count() const { return int(m_items.size()); }
    QVariant Value(int index) const;    // error 9 out of range
    QString Display(int index) const;   // error 9 out of range
    // Whether the grid shows the display texts in place of the stored values.
    bool Translate() const { return m_translate; }
    void setTranslate(bool on);
    // The display text of a stored value; false when no item holds it.
    bool lookup(const QVariant &value, QString &display) const;

private:
    friend class GridColumn;
    friend class detail::GridModel;
    explicit GridValueItems(GridColumn *owner) : m_owner(owner) {}
    GridColumn *m_owner;
    std::vector<std::pair<QVariant, QString>> m_items;
    QHash<QString, int> m_index;  // value text → first item holding it
    bool m_translate = false;
};

// One column of the grid.
class GridColumn
{
public:
    int ColIndex() const;  // its index in Columns()

    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    // The bound field, by name in any case; an empty or unknown field shows empty cells.
    QString DataField() const { return m_dataField; }
    void setDataField(const QString &field);
    // Width in twips (as given: reading it back gives the same number; a width dragged by the user is
    // the dragged size in twips).
    int Width() const { return m_width; }
    void setWidth(int twips);
    bool Visible() const { return m_visible; }
    void setVisible(bool visible);
    // Left edge in twips from the grid's left edge (frame and record selectors included), taking the
    // horizontal scroll into account; 0 for a hidden column or one scrolled out on the left.
    int Left() const;
    // Display position among all columns, 0 first (hidden ones counted).
    int Order() const;
    void setOrder(int position);
    int Alignment() const { return m_alignment; }
    void setAlignment(int alignment);
    // A locked column is never edited in the grid, even when the grid allows updates.
    bool Locked() const { return m_locked; }
    void setLocked(bool locked) { m_locked = locked; }
    // Display format of numbers and dates: "#,##0", "0.00", "0%", "Standard", "Fixed", "Percent",
    // date patterns of d, m, y ("mmmm yyyy", "dd/mm/yyyy"), "Short Date", "Long Date"; "" = as stored.
    QString NumberFormat() const { return m_numberFormat; }
    void setNumberFormat(const QString &format);
    GridValueItems &ValueItems() { return m_valueItems; }
    const GridValueItems &ValueItems() const { return m_valueItems; }
    // The display text of a value, in place of value items, format and the default conversion.
    using DisplayHook = std::function<QString(const QVariant &value)>;
    void setDisplayHook(DisplayHook hook);

    // The value of the bound field in the grid's current row (Null without a current row or field).
    QVariant Value() const;
    // Its text as the column shows it.
    QString Text() const;
    // The value and text of the row with this bookmark (Null / "" when it cannot be read).
    QVariant CellValue(qint64 bookmark) const;
    QString CellText(qint64 bookmark) const;
    // The text this column shows for a value.
    QString displayText(const QVariant &value) const;
    // The width in twips that shows the column's heading whole: its caption in the heading's font, with
    // the heading's margins.
    int HeadingWidth() const;

private:
    friend class DataGrid;
    friend class GridValueItems;
    friend class detail::GridModel;
    explicit GridColumn(DataGrid *grid) : m_grid(grid), m_valueItems(this) {}
    void changed();  // repaint the cells

    DataGrid *m_grid;
    QString m_caption;
    QString m_dataField;
    int m_fieldIndex = -1;  // in the bound recordset
    int m_width = 1440;
    bool m_visible = true;
    int m_alignment = dbgGeneral;
    bool m_locked = false;
    QString m_numberFormat;
    GridValueItems m_valueItems;
    DisplayHook m_displayHook;
};

// The columns collection.
class GridColumns
{
public:
    int Count() const;
    GridColumn &operator()(int index) const;  // error 9 out of range
    // Inserts a new column at index (Count() appends) and answers it; later columns move up one.
    GridColumn &Add(int index);
    void Remove(int index);  // error 9 out of range

private:
    friend class DataGrid;
    explicit GridColumns(DataGrid *grid) : m_grid(grid) {}
    DataGrid *m_grid;
};

// The bookmarks of the selected rows, in the order they were selected.
class GridSelBookmarks
{
public:
    int Count() const { return int(m_items.size()); }
    qint64 operator()(int index) const;  // error 9 out of range
    void Add(qint64 bookmark);            // a bookmark already held is not added again
    void Remove(int index);               // error 9 out of range
    void Clear();
    bool contains(qint64 bookmark) const { return m_set.contains(bookmark); }
    QList<qint64> list() const { return m_items; }

private:
    friend class DataGrid;
    explicit GridSelBookmarks(DataGrid *grid) : m_grid(grid) {}
    void toggle(qint64 bookmark);
    DataGrid *m_grid;
    QList<qint64> m_items;
    QSet<qint64> m_set;
};

class DataGrid : public QTableView
{
    Q_OBJECT

public:
    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    // ---- binding ----
    // Binds the grid to a data control (nullptr unbinds). The grid follows its refreshes and moves.
    void setDataSource(db::DataControl *data);
    db::DataControl *DataSource() const { return m_data; }
    // Refresh: the rows are read again from the data control's recordset (rebinding when the control
    // holds another recordset than the one shown, or none).
    void Refresh();
    // ReBind: binds again from scratch (fields looked up again, selection dropped).
    void ReBind();

    // ---- columns ----
    GridColumns &Columns() { return m_columnsApi; }
    GridColumn &Columns(int index) { return m_columnsApi(index); }

    // ---- rows and the current cell ----
    int ApproxCount() const { return m_rows; }  // number of rows
    // Bookmark of the current row (that of the data control's recordset); error 3021 without one.
    qint64 Bookmark() const;
    // Makes the row with this bookmark current: moves the data control's recordset.
    void setBookmark(qint64 bookmark);
    // Runs step, which moves the data control's recordset from outside the grid, with the rows on screen
    // kept where they are: the current row follows the recordset but is not scrolled into view (a move
    // taken back, after the user clicked a row far from it, leaves that row under the mouse).
    void keepingTheView(const std::function<void()> &step);
    // Current row relative to the first row shown (0 = top row on screen); -1 without a current row.
    int Row() const;
    void setRow(int visibleRow);
    // Current column (index in Columns()).
    int Col() const { return m_curCol; }
    void setCol(int colIndex);
    // First column shown at the left (scrolled whole columns at a time).
    int LeftCol() const;
    void setLeftCol(int colIndex);
    // Bookmark of the first row shown; -1 when the grid is empty.
    qint64 FirstRow() const;
    void setFirstRow(qint64 bookmark);
    // Rows on screen (a partly shown last row included) and the bookmark of one of them.
    int VisibleRows() const;
    qint64 RowBookmark(int visibleRow) const;  // -1 when there is no such row
    // Scrolls by columns and rows (positive: right and down).
    void ScrollBy(int cols, int rows);

    // ---- selection ----
    GridSelBookmarks &SelBookmarks() { return m_sel; }
    int MultiSelect() const { return m_multiSelect; }
    void setMultiSelect(int mode) { m_multiSelect = mode; }

    // ---- updates ----
    // AllowUpdate (off by default): cells of bound, unlocked columns can be edited; the value is written
    // through the data control's recordset on its row (edit, set, update). A refused value is reported
    // and the row keeps what it held. Only the cell's field is written: a change of the row's other fields
    // made meanwhile stays. When that same field changed since the grid read it, it is not written over:
    // the grid shows the row as stored, names the stored value and asks whether to write the typed one.
    // A row deleted meanwhile: the grid asks whether to store it anew, as it showed it with the typed value.
    // A cell counts as edited only when its editor commits another text than the cell showed as the
    // editor opened: the same text writes nothing (the cell may show a stored value in another form).
    // A write refused because another copy kept the archive busy asks whether to try it again or drop it.
    bool AllowUpdate() const { return m_allowUpdate; }
    void setAllowUpdate(bool allow);
    // The gate of the deleted-row road: asked with the row as the grid read it before the row is offered
    // anew, and again inside the write transaction that stores it; a non-empty answer is why it may not
    // be stored again (a row that belongs to something deleted too): the grid says so and stores nothing.
    using NewRowCheck = std::function<QString(const db::Recordset::RowImage &row)>;
    void setNewRowCheck(NewRowCheck check) { m_newRowCheck = std::move(check); }
    // The translation of the grid's own questions (a cell written over a row changed or deleted
    // meanwhile) into the user's language; empty: shown as written.
    void setTextTranslation(std::function<QString(const QString &)> translate) { m_translate = std::move(translate); }
    // AllowDelete (off by default): the Delete key deletes the selected rows from the table.
    bool AllowDelete() const { return m_allowDelete; }
    void setAllowDelete(bool allow) { m_allowDelete = allow; }

    bool Enabled() const { return isEnabled(); }

    // ---- look ----
    QColor BackColor() const;
    void setBackColor(const QColor &color);
    QColor ForeColor() const;
    void setForeColor(const QColor &color);
    QColor HeadBackColor() const { return m_headBack; }
    void setHeadBackColor(const QColor &color);
    QColor HeadForeColor() const { return m_headFore; }
    void setHeadForeColor(const QColor &color);
    QFont HeadFont() const;
    void setHeadFont(const QFont &font);
    // Row and header heights in twips.
    int RowHeight() const;
    void setRowHeight(int twips);
    int HeadHeight() const;
    void setHeadHeight(int twips);
    // Header lines: captions wrap over this many lines (the header grows to fit them).
    void setHeadLines(int lines);
    // The narrow column of record selectors at the left (shown by default).
    bool RecordSelectors() const { return m_recordSelectors; }
    void setRecordSelectors(bool shown);

    // The style of a row as drawn: colours and font; invalid colours and no font keep the grid's own.
    struct RowStyle {
        QColor backColor;
        QColor foreColor;
        QFont font;
        bool hasFont = false;
    };
    // Asked for every row read: the row's bookmark and the style to fill in.
    using RowStyleHook = std::function<void(qint64 bookmark, RowStyle &style)>;
    void setRowStyleHook(RowStyleHook hook);

    // ---- posted messages ----
    // Queues msg; it comes back as PostEvent(msg) once the current handler has returned.
    void PostMsg(int msg);

    // ---- test hook ----
    // Rows read from the recordset since the grid was made (tries that failed included).
    int rowReads() const { return m_rowReads; }

signals:
    void Click();
    void DblClick();
    void KeyDown(int keyCode, int shift);
    void KeyPress(int keyAscii);
    void KeyUp(int keyCode, int shift);
    // A click on a column heading.
    void HeadClick(int colIndex);
    // The current cell changed (by the user or the recordset): the previous row's bookmark (-1 none)
    // and column.
    void RowColChange(qint64 lastRow, int lastCol);
    // The user changed the selection.
    void SelChange();
    // The user dragged a column's width / moved a column to another position.
    void ColResize(int colIndex);
    void ColMove(int colIndex, int position);
    // The grid scrolled sideways.
    void Scroll();
    // A cell edited in the grid was written.
    void AfterColUpdate(int colIndex);
    // A message posted with PostMsg.
    void PostEvent(int msg);

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

public:
    void keyboardSearch(const QString &search) override;
    using QTableView::edit;

private:
    friend class GridColumn;
    friend class GridColumns;
    friend class GridSelBookmarks;
    friend class GridValueItems;
    friend class detail::GridModel;

    struct CachedRow {
        qint64 bookmark = -1;
        QVariantList values;
        db::Recordset::RowImage image;  // the row as read, when cells can be edited: a write goes only over it
        RowStyle style;
        bool hasStyle = false;
        bool unread = false;  // the read failed: nothing of it is data
    };

    // binding and rows
    db::Recordset sharedRecordset() const;
    void onReposition();
    void onRecordsChanged();
    void bindIfChanged();
    void rebind();
    void resolveFields();
    void setRowCount(int rows);
    CachedRow row(int position) const;
    CachedRow readRow(int position, int waitMs) const;
    void retryUnread();
    qint64 bookmarkAt(int position) const;
    int positionOf(qint64 bookmark) const;  // -1 when not a live row
    void dropCache();
    void repaintCells();
    bool writeCell(int position, int colIndex, const QVariant &value);
    void deleteSelectedRows();

    // current row and view
    void syncCurrent(bool scroll);
    void ensureRowVisible(int position);
    int firstVisiblePosition() const;
    int fullyVisibleRows() const;
    void selectByClick(int position, Qt::KeyboardModifiers modifiers, bool onSelector);
    void selectionEdited(bool byUser);

    // columns
    void applyColumn(int colIndex);
    void insertColumn(int index);
    void removeColumn(int index);
    int columnIndexOf(const GridColumn *column) const;
    int viewportLeft() const;  // pixels from the grid's left edge to the cells
    void updateHeaderStyle();

    QPointer<db::DataControl> m_data;
    db::Recordset m_reader;  // clone of the shared recordset, for reading rows
    int m_rows = 0;
    mutable QHash<int, CachedRow> m_cache;
    // Rows whose read failed, until the archive is found free or the rows change (never data).
    mutable QHash<int, CachedRow> m_unread;
    mutable int m_busyRow = -1;  // a row refused because the archive was busy: nothing is read until it reads
    QTimer *m_retry;             // tries m_busyRow again
    mutable int m_rowReads = 0;
    RowStyleHook m_rowStyleHook;

    detail::GridModel *m_model;
    std::vector<std::unique_ptr<GridColumn>> m_columns;
    GridColumns m_columnsApi{this};
    GridSelBookmarks m_sel{this};

    int m_curRow = -1;  // position of the current row among the rows shown, -1 none
    qint64 m_curBookmark = -1;
    int m_curCol = 0;
    int m_anchor = -1;  // where a Shift+click range starts
    int m_multiSelect = dbgMultiSelectExtended;
    bool m_allowUpdate = false;
    // The cell whose editor is open: what it showed and its row as read when the editor opened.
    struct EditStart {
        int position = -1;
        int column = -1;
        QString shown;
        db::Recordset::RowImage image;
    };
    EditStart m_editStart;
    NewRowCheck m_newRowCheck;
    std::function<QString(const QString &)> m_translate;
    QString translated(const QString &text) const { return m_translate ? m_translate(text) : text; }
    bool m_allowDelete = false;
    bool m_recordSelectors = true;
    bool m_rowHeightSet = false;  // RowHeight given: a font change keeps it

    int m_syncing = 0;       // the view's current index is being set from code
    int m_internal = 0;      // header sizes and order are being set from code
    bool m_fromView = false; // the recordset is being moved by the grid itself
    int m_keepView = 0;      // moves of the recordset scroll nothing (keepingTheView)
    bool m_pressOnCell = false;
    bool m_pressOnSelector = false;
    bool m_afterDoubleClick = false;

    QColor m_headBack;
    QColor m_headFore;
};

}  // namespace vb
