/*
 * A table view that shows a shared recordset's rows by absolute position. Rows are read lazily
 * through a cloned reader into a position-keyed cache, and GridModel answers every Qt data query
 * by asking the grid for the row. The current row follows the shared recordset through
 * onReposition and syncCurrent, and a move made in the view is pushed back through currentChanged.
 * The counters m_syncing, m_internal and m_keepView and the flag m_fromView stop the two
 * directions from echoing each other and stop programmatic header changes from raising user
 * events. Selection is kept as bookmarks in m_sel and painted by the model rather than by Qt's
 * selection model. Cell edits go through writeCell, which writes over the row image taken when the
 * editor opened and asks the user how to handle busy, deleted or changed rows. Rows refused as
 * busy are retried by a timer.
 */
#include "platform/forms/grid.h"

#include <QScopeGuard>

#include "platform/db/transaction.h"
#include "platform/runtime/dates.h"
#include "platform/forms/archivewait.h"
#include "platform/forms/forms_util.h"
#include "platform/forms/keys.h"
#include "platform/forms/msgbox.h"
#include "platform/runtime/vb.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace vb {

namespace {

constexpr int kSelectorWidth = 16;  // pixels of the record selectors' column
// When the cache reaches this size, readRow clears all of it before adding the next row, rather
// than evicting one row at a time.
constexpr int kCacheRows = 2000;    // rows kept before the cache starts again
constexpr int kPaintWaitMs = 50;    // longest wait of a row's read for the archive another copy holds
constexpr int kRetryMs = 250;       // how often a row refused as busy is tried again
const QColor kUnreadBack(220, 220, 220);  // the look of a row not read

// Every index check below throws through here, with error number 9 and its fixed message.
[[noreturn]] void outOfRange()
{
    throw VbError(QStringLiteral("Indice non compreso nell'intervallo"), 9);
}


// A number in a format of digit placeholders: "#,##0", "0.00", "#,##0.00 €", "0%".
QString formatNumber(double x, QString fmt)
{
    const QString named = fmt.trimmed().toLower();
    if (named == u"general number")
        return CStrNum(x);
    if (named == u"fixed")
        fmt = QStringLiteral("0.00");
    else if (named == u"standard")
        fmt = QStringLiteral("#,##0.00");
    else if (named == u"percent")
        fmt = QStringLiteral("0.00%");
    // Any negative, zero or null sections after ';' are ignored, so a negative number is always
    // written with a leading "-".
    if (const qsizetype semi = fmt.indexOf(u';'); semi >= 0)
        fmt = fmt.left(semi);
    auto isPlaceholder = [](QChar c) { return c == u'#' || c == u'0' || c == u'.' || c == u','; };
    qsizetype first = 0;
    while (first < fmt.size() && !isPlaceholder(fmt[first]))
        ++first;
    qsizetype last = fmt.size() - 1;
    // If the format has no placeholder, first ends at the size and last at size-1. The whole
    // format then becomes the prefix, the body is empty, and the number is rounded to a whole.
    while (last >= first && !isPlaceholder(fmt[last]))
        --last;
    const QString prefix = fmt.left(first);
    const QString suffix = fmt.mid(last + 1);
    const QString body = fmt.mid(first, last - first + 1);
    // A '%' anywhere outside the digits scales the value, so "0%" with 0.25 gives "25%".
    if (prefix.contains(u'%') || suffix.contains(u'%'))
        x *= 100;
    const qsizetype dot = body.indexOf(u'.');
    const QString intPart = dot >= 0 ? body.left(dot) : body;
    const QString frac = dot >= 0 ? body.mid(dot + 1) : QString();
    const int maxDec = int(frac.count(u'0') + frac.count(u'#'));
    const int minDec = int(frac.count(u'0'));
    QLocale loc;
    // Group separators are written only if the integer part of the pattern contains ','. This
    // follows the current QLocale, so the separator characters depend on the locale.
    loc.setNumberOptions(intPart.contains(u',') ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    const double factor = std::pow(10.0, maxDec);
    // The absolute value is rounded, and the sign is added back at the end. This makes halves
    // round away from zero on both sides, for example -2.5 with "0" becomes "-3".
    const double rounded = std::round(std::fabs(x) * factor) / factor;  // halves away from zero
    QString s = loc.toString(rounded, 'f', maxDec);
    // Only the optional '#' decimals are trimmed. Example: "#.##" with 3 gives "3.00", then two
    // zeros are dropped, then the bare point, leaving "3".
    if (maxDec > minDec) {
        const QString point = loc.decimalPoint();
        int drop = 0;
        while (drop < maxDec - minDec && s.endsWith(u'0')) {
            s.chop(1);
            ++drop;
        }
        if (s.endsWith(point))
            s.chop(point.size());
    }
    if (!intPart.contains(u'0') && s.startsWith(u'0') && s.size() > 1 && !s[1].isDigit())
        s.remove(0, 1);  // "#.##" writes 0.5 as ".5"
    // The sign is taken from the rounded value, so -0.001 with "0.00" is written "0.00", not
    // "-0.00".
    const bool negative = x < 0 && rounded != 0;
    return (negative ? QStringLiteral("-") : QString()) + prefix + s + suffix;
}

// A date in a pattern of the old format codes: d dd ddd dddd, m mm mmm mmmm, yy yyyy, h hh, n nn, s ss.
QString formatDate(const QDateTime &when, const QString &fmt)
{
    const QString named = fmt.trimmed().toLower();
    QLocale loc;
    if (named == u"short date")
        return FormatDMY(when.date());
    if (named == u"general date")
        return GeneralDate(when);
    if (named == u"long date")
        return loc.toString(when.date(), QLocale::LongFormat);
    QString qt;
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty()) {
            qt += u'\'' + QString(literal).replace(u'\'', QStringLiteral("''")) + u'\'';
            literal.clear();
        }
    };
    // Each character is checked case-insensitively, so "DD" and "dd" map alike, and the mapped
    // code is always written in Qt's own case.
    for (const QChar c : fmt) {
        const QChar l = c.toLower();
        QChar mapped;
        if (l == u'd' || l == u'y' || l == u'h' || l == u's')
            mapped = l;
        else if (l == u'm')
            mapped = u'M';
        else if (l == u'n')
            mapped = u'm';
        if (!mapped.isNull()) {
            flush();
            qt += mapped;
        } else if (c.isLetter() || c == u'\'') {
            literal += c;
        } else {
            flush();
            qt += c;
        }
    }
    flush();
    return loc.toString(when, qt);
}

// A null or invalid value shows as empty under any format. A QDate is treated as midnight of that
// day, and a value that is neither date nor number ignores the format and shows plain.
QString formatValue(const QVariant &v, const QString &fmt)
{
    if (!v.isValid() || v.isNull())
        return QString();
    if (v.typeId() == QMetaType::QDate)
        return formatDate(QDateTime(v.toDate(), QTime(0, 0)), fmt);
    if (v.typeId() == QMetaType::QDateTime)
        return formatDate(v.toDateTime(), fmt);
    if (isNumber(v))
        return formatNumber(v.toDouble(), fmt);
    return plainText(v);
}

}  // namespace

bool isNumber(const QVariant &v)
{
    return db::isIntegral(v) || db::isFloating(v);
}

// The text a cell shows with no format or hook. It is also the key that value items match on, so
// equal texts match whatever the stored type.
QString plainText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Bool:
        // Booleans are written as the fixed words in the strings, not through QVariant::toString.
        return v.toBool() ? QStringLiteral("Vero") : QStringLiteral("Falso");
    case QMetaType::QDate:
        return FormatDMY(v.toDate());
    case QMetaType::QDateTime:
        return GeneralDate(v.toDateTime());
    case QMetaType::Double:
    case QMetaType::Float:
        return CStrNum(v.toDouble());
    default:
        return v.toString();
    }
}

namespace {

// The text a cell's editor starts with: a Boolean as its number, anything else as the cell shows it plain.
QString editText(const QVariant &v)
{
    // True becomes "-1" and false "0", so editing and committing an unchanged Boolean compares
    // equal in writeCell.
    return v.typeId() == QMetaType::Bool ? QString::number(v.toBool() ? -1 : 0) : plainText(v);
}

}  // namespace

// ---- the model under the view ------------------------------------------------------------------

namespace detail {

// A flat table model with no data of its own: the row count, the columns and every cell are read
// from the owning DataGrid. The begin/end members are protected in QAbstractTableModel and are
// re-exported so that the grid can announce its own row and column changes.
class GridModel : public QAbstractTableModel
{
public:
    explicit GridModel(DataGrid *grid) : QAbstractTableModel(grid), g(grid) {}

    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::endRemoveRows;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // m_rows changes only through DataGrid::setRowCount, which brackets each change with the
        // begin/end calls.
        return parent.isValid() ? 0 : g->m_rows;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(g->m_columns.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // A stale index after a shrink gets no data rather than reading past the row count or the
        // column vector.
        if (!index.isValid() || index.row() >= g->m_rows || index.column() >= int(g->m_columns.size()))
            return QVariant();
        const GridColumn &c = *g->m_columns[size_t(index.column())];
        switch (role) {
        case Qt::DisplayRole:
            return c.displayText(value(index.row(), c));
        case Qt::EditRole:
            return editText(value(index.row(), c));
        // Right and Center alignments are fixed. General alignment right-aligns a numeric value,
        // unless value items translate it to a display text, which is then left-aligned like text.
        case Qt::TextAlignmentRole: {
            Qt::Alignment h = Qt::AlignLeft;
            if (c.m_alignment == dbgRight)
                h = Qt::AlignRight;
            else if (c.m_alignment == dbgCenter)
                h = Qt::AlignHCenter;
            else if (c.m_alignment == dbgGeneral) {
                const QVariant v = value(index.row(), c);
                QString shown;
                if (isNumber(v) && !(c.m_valueItems.m_translate && c.m_valueItems.lookup(v, shown)))
                    h = Qt::AlignRight;
            }
            return QVariant::fromValue(h | Qt::AlignVCenter);
        }
        // The background is chosen in this order: a selected bookmark, then a row not read, then
        // the row style's colour, then a faint tint (alpha 48) of the highlight colour on the
        // current row. Each call goes through row(), which is normally a cache hit.
        case Qt::BackgroundRole: {
            const DataGrid::CachedRow r = g->row(index.row());
            if (r.bookmark >= 0 && g->m_sel.contains(r.bookmark))
                return g->palette().brush(QPalette::Highlight);
            if (r.unread)
                return QBrush(kUnreadBack);
            if (r.hasStyle && r.style.backColor.isValid())
                return QBrush(r.style.backColor);
            if (index.row() == g->m_curRow) {
                QColor tint = g->palette().color(QPalette::Highlight);
                tint.setAlpha(48);
                return QBrush(tint);
            }
            return QVariant();
        }
        case Qt::ForegroundRole: {
            const DataGrid::CachedRow r = g->row(index.row());
            if (r.bookmark >= 0 && g->m_sel.contains(r.bookmark))
                return g->palette().brush(QPalette::HighlightedText);
            if (r.hasStyle && r.style.foreColor.isValid())
                return QBrush(r.style.foreColor);
            return QVariant();
        }
        case Qt::FontRole: {
            const DataGrid::CachedRow r = g->row(index.row());
            if (r.hasStyle && r.style.hasFont)
                return r.style.font;
            return QVariant();
        }
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal) {
            if (section < 0 || section >= int(g->m_columns.size()))
                return QVariant();
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return g->m_columns[size_t(section)]->m_caption;
            return QVariant();
        }
        // The record selector column has no numbers and shows only a marker on the current row.
        if (role == Qt::DisplayRole)
            return section == g->m_curRow ? QStringLiteral("\u25B8") : QString();
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        return QVariant();
    }

    // Column headings can be written through the model (the translation of a form does so).
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role) override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= int(g->m_columns.size())
            || (role != Qt::DisplayRole && role != Qt::EditRole))
            return false;
        g->m_columns[size_t(section)]->setCaption(value.toString());
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // A row not read has no value to edit, nor the row as read that a write goes over.
        if (g->m_allowUpdate && index.column() < int(g->m_columns.size()) && !g->m_unread.contains(index.row())) {
            const GridColumn &c = *g->m_columns[size_t(index.column())];
            // m_fieldIndex is -1 when the column has no field or the field could not be found in
            // the reader, so such columns never edit.
            if (!c.m_locked && c.m_fieldIndex >= 0)
                f |= Qt::ItemIsEditable;
        }
        return f;
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // The flags are checked again at commit, so a cell whose row became unread while its
        // editor was open refuses the write.
        if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
            return false;
        return g->writeCell(index.row(), index.column(), value);
    }

private:
    // An unbound column, or a row read with fewer values than the field index, gives an invalid
    // value, which shows as empty.
    QVariant value(int row, const GridColumn &c) const
    {
        if (c.m_fieldIndex < 0)
            return QVariant();
        const DataGrid::CachedRow r = g->row(row);
        return c.m_fieldIndex < r.values.size() ? r.values[c.m_fieldIndex] : QVariant();
    }

    DataGrid *g;
};

}  // namespace detail

// ---- value items -------------------------------------------------------------------------------

void GridValueItems::Add(const QVariant &value, const QString &display)
{
    // Items are keyed by their plain text, and only the first item with a given key enters the
    // index. Example: Add(1,"One") then Add(1,"Uno") gives Count 2, but lookup of 1 returns "One".
    const QString key = plainText(value);
    if (!m_index.contains(key))
        m_index.insert(key, int(m_items.size()));
    m_items.emplace_back(value, display);
    // The owning column repaints the whole grid after every change to its items.
    m_owner->changed();
}

void GridValueItems::Clear()
{
    m_items.clear();
    m_index.clear();
    m_owner->changed();
}

QVariant GridValueItems::Value(int index) const
{
    if (index < 0 || index >= Count())
        outOfRange();
    return m_items[size_t(index)].first;
}

QString GridValueItems::Display(int index) const
{
    if (index < 0 || index >= Count())
        outOfRange();
    return m_items[size_t(index)].second;
}

void GridValueItems::setTranslate(bool on)
{
    m_translate = on;
    m_owner->changed();
}

// Null never matches. Matching is by text, so the number 5 and the string "5" find the same item.
bool GridValueItems::lookup(const QVariant &value, QString &display) const
{
    if (!value.isValid() || value.isNull())
        return false;
    const auto it = m_index.constFind(plainText(value));
    if (it == m_index.constEnd())
        return false;
    display = m_items[size_t(*it)].second;
    return true;
}

// ---- columns -----------------------------------------------------------------------------------

int GridColumn::ColIndex() const
{
    // A linear search by pointer through the grid's columns. It gives -1 for a column the grid no
    // longer holds.
    return m_grid->columnIndexOf(this);
}

void GridColumn::changed()
{
    m_grid->repaintCells();
}

void GridColumn::setCaption(const QString &caption)
{
    m_caption = caption;
    const int i = ColIndex();
    emit m_grid->m_model->headerDataChanged(Qt::Horizontal, i, i);
}

// The field is resolved at once only if a reader exists. Otherwise resolveFields does it at the
// next rebind, and a name not found leaves the column unbound (-1).
void GridColumn::setDataField(const QString &field)
{
    m_dataField = field;
    m_fieldIndex = -1;
    if (!field.isEmpty() && !m_grid->m_reader.isNull())
        tryStep([&] { m_fieldIndex = m_grid->m_reader.fieldIndex(field); });
    changed();
}

// The width is kept in twips, clamped at zero, and converted to pixels only when applied to the
// header section.
void GridColumn::setWidth(int twips)
{
    m_width = qMax(0, twips);
    m_grid->applyColumn(ColIndex());
}

void GridColumn::setVisible(bool visible)
{
    m_visible = visible;
    m_grid->applyColumn(ColIndex());
}

// A hidden column, or one scrolled out to the left (negative viewport position), reports 0.
// Otherwise the result adds the frame and the selector column, so it is measured from the grid's
// left edge, in twips.
int GridColumn::Left() const
{
    if (!m_visible)
        return 0;
    const int x = m_grid->horizontalHeader()->sectionViewportPosition(ColIndex());
    if (x < 0)
        return 0;
    return pixelsToTwipsX(m_grid->viewportLeft() + x);
}

int GridColumn::HeadingWidth() const
{
    // The heading's own measure: caption in its font, margins, the style's frame; 0 while hidden.
    const int pixel = m_grid->horizontalHeader()->sectionSizeHint(ColIndex());
    return pixel > 0 ? pixelsToTwipsX(pixel) : 0;
}

int GridColumn::Order() const
{
    // The visual position, which differs from the column's index after the user or setOrder moves
    // it.
    return m_grid->horizontalHeader()->visualIndex(ColIndex());
}

void GridColumn::setOrder(int position)
{
    QHeaderView *h = m_grid->horizontalHeader();
    if (position < 0 || position >= h->count())
        outOfRange();
    // m_internal makes the sectionMoved handler skip ColMove, so only moves the user makes are
    // reported.
    ++m_grid->m_internal;
    h->moveSection(h->visualIndex(ColIndex()), position);
    --m_grid->m_internal;
}

void GridColumn::setAlignment(int alignment)
{
    m_alignment = alignment;
    changed();
}

void GridColumn::setNumberFormat(const QString &format)
{
    m_numberFormat = format;
    changed();
}

void GridColumn::setDisplayHook(DisplayHook hook)
{
    m_displayHook = std::move(hook);
    changed();
}

// The text is chosen in this order: a translated value item, then the display hook, then the
// number format, then plain text. A hook therefore overrides any format.
QString GridColumn::displayText(const QVariant &value) const
{
    QString shown;
    if (m_valueItems.m_translate && m_valueItems.lookup(value, shown))
        return shown;
    if (m_displayHook)
        return m_displayHook(value);
    if (!m_numberFormat.isEmpty())
        return formatValue(value, m_numberFormat);
    return plainText(value);
}

// The value comes from the shared recordset's current record by field name, not from the grid's
// reader. A failed read or an unbound column gives an invalid value.
QVariant GridColumn::Value() const
{
    QVariant v;
    const db::Recordset rs = m_grid->sharedRecordset();
    if (!rs.isNull() && !m_dataField.isEmpty())
        tryStep([&] { v = rs.value(m_dataField); });
    return v;
}

QString GridColumn::Text() const
{
    return displayText(Value());
}

// The value is read through the grid's reader at the given bookmark. The shared recordset and the
// current row are not touched here.
QVariant GridColumn::CellValue(qint64 bookmark) const
{
    QVariant v;
    db::Recordset rd = m_grid->m_reader;
    if (!rd.isNull() && !m_dataField.isEmpty())
        tryStep([&] {
            rd.setBookmark(bookmark);
            v = rd.value(m_dataField);
        });
    return v;
}

QString GridColumn::CellText(qint64 bookmark) const
{
    return displayText(CellValue(bookmark));
}

int GridColumns::Count() const
{
    return int(m_grid->m_columns.size());
}

GridColumn &GridColumns::operator()(int index) const
{
    if (index < 0 || index >= Count())
        outOfRange();
    return *m_grid->m_columns[size_t(index)];
}

// An index equal to Count appends the column. The new column has default properties until the
// caller sets them.
GridColumn &GridColumns::Add(int index)
{
    if (index < 0 || index > Count())
        outOfRange();
    m_grid->insertColumn(index);
    return *m_grid->m_columns[size_t(index)];
}

void GridColumns::Remove(int index)
{
    if (index < 0 || index >= Count())
        outOfRange();
    m_grid->removeColumn(index);
}

// ---- selection ---------------------------------------------------------------------------------

qint64 GridSelBookmarks::operator()(int index) const
{
    if (index < 0 || index >= Count())
        outOfRange();
    return m_items[index];
}

// A bookmark already selected is ignored. selectionEdited(false) repaints but raises no SelChange,
// so changes made by code are not reported as the user's.
void GridSelBookmarks::Add(qint64 bookmark)
{
    if (m_set.contains(bookmark))
        return;
    m_items.append(bookmark);
    m_set.insert(bookmark);
    m_grid->selectionEdited(false);
}

void GridSelBookmarks::Remove(int index)
{
    if (index < 0 || index >= Count())
        outOfRange();
    // takeAt removes the bookmark from the ordered list and from the lookup set together, which
    // keeps the two consistent.
    m_set.remove(m_items.takeAt(index));
    m_grid->selectionEdited(false);
}

void GridSelBookmarks::Clear()
{
    m_items.clear();
    m_set.clear();
    m_grid->selectionEdited(false);
}

// Neither repaints nor signals. selectByClick does both once, after comparing the whole list.
void GridSelBookmarks::toggle(qint64 bookmark)
{
    if (m_set.remove(bookmark))
        m_items.removeOne(bookmark);
    else {
        m_items.append(bookmark);
        m_set.insert(bookmark);
    }
}

// ---- the grid ----------------------------------------------------------------------------------

DataGrid::DataGrid(QWidget *parent) : QTableView(parent), m_model(new detail::GridModel(this))
{
    // Qt's own selection is turned off because the grid keeps its selection as bookmarks in m_sel
    // and paints it through the model's background role. Editing stays off until setAllowUpdate
    // turns it on.
    setModel(m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With per-item scrolling, the scroll bar values count columns and rows. ensureRowVisible,
    // setLeftCol, setFirstRow and ScrollBy all set them as counts.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);

    QHeaderView *hh = horizontalHeader();
    hh->setSectionsMovable(true);
    hh->setSectionsClickable(true);
    hh->setHighlightSections(false);
    hh->setStretchLastSection(false);
    hh->setMinimumSectionSize(4);
    // New sections start at 1440 twips converted to pixels, until applyColumn sets the column's
    // own width.
    hh->setDefaultSectionSize(twipsToPixelsX(1440));
    // The view's own heading press and drag handlers are removed, so pressing a heading does not
    // select the column. Clicking it only raises HeadClick.
    disconnect(hh, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(hh, &QHeaderView::sectionEntered, this, nullptr);
    connect(hh, &QHeaderView::sectionClicked, this, [this](int logical) {
        if (isEnabled() && logical >= 0 && logical < int(m_columns.size()))
            emit HeadClick(logical);
    });
    // Only resizes the user makes are written back into m_width. Resizes under m_internal are
    // skipped, and so are hidden sections, so hiding a column (size 0) keeps its width.
    connect(hh, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (m_internal || logical < 0 || logical >= int(m_columns.size()) || isColumnHidden(logical))
            return;
        m_columns[size_t(logical)]->m_width = pixelsToTwipsX(size);
        emit ColResize(logical);
    });
    connect(hh, &QHeaderView::sectionMoved, this, [this](int logical, int, int newVisual) {
        if (!m_internal)
            emit ColMove(logical, newVisual);
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit Scroll(); });

    QHeaderView *vh = verticalHeader();
    // Every row shares the one default height, which fullyVisibleRows and VisibleRows divide by.
    // setRowHeight and font changes alter it for all rows together.
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setMinimumSectionSize(1);
    vh->setDefaultSectionSize(fontMetrics().height() + 6);
    vh->setFixedWidth(kSelectorWidth);
    vh->setHighlightSections(false);
    // The view's own row press and drag handlers are removed, and the event filter takes the
    // record selector mouse events instead.
    disconnect(vh, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(vh, &QHeaderView::sectionEntered, this, nullptr);
    vh->viewport()->installEventFilter(this);

    // The timer starts only when a row is refused as busy, and retryUnread stops it.
    m_retry = new QTimer(this);
    m_retry->setInterval(kRetryMs);
    connect(m_retry, &QTimer::timeout, this, &DataGrid::retryUnread);
}

DataGrid::~DataGrid()
{
    // The data control is disconnected first, so its signals, including the destroyed handler that
    // rebinds, no longer reach this grid while it is being torn down.
    if (m_data)
        disconnect(m_data, nullptr, this, nullptr);
}

// ---- binding and rows ----

db::Recordset DataGrid::sharedRecordset() const
{
    return m_data ? m_data->recordset() : db::Recordset();
}

// Signals from the previous source are removed before the new one is wired. If the source is
// destroyed, the grid rebinds to nothing and clears its current row.
void DataGrid::setDataSource(db::DataControl *data)
{
    if (m_data)
        disconnect(m_data, nullptr, this, nullptr);
    m_data = data;
    if (data) {
        connect(data, &db::DataControl::Reposition, this, &DataGrid::onReposition);
        connect(data, &db::DataControl::recordsChanged, this, &DataGrid::onRecordsChanged);
        connect(data, &QObject::destroyed, this, [this] {
            m_data = nullptr;
            rebind();
            onReposition();
        });
    }
    rebind();
    onReposition();
}

// The row count stays as it was if counting fails. The cache is dropped whichever way the count
// goes, so every visible row is read again.
void DataGrid::Refresh()
{
    bindIfChanged();
    if (!m_reader.isNull()) {
        int rows = m_rows;
        tryStep([&] { rows = m_reader.recordCount(); });
        ++m_syncing;
        setRowCount(rows);
        --m_syncing;
    }
    dropCache();
    repaintCells();
    onReposition();
}

void DataGrid::ReBind()
{
    rebind();
    onReposition();
}

// A rebind is done only when the shared recordset's keyset differs from the reader's. Both being
// null counts as the same.
void DataGrid::bindIfChanged()
{
    const db::Recordset rs = sharedRecordset();
    const bool same = rs.isNull() ? m_reader.isNull() : rs.sameKeyset(m_reader);
    if (!same)
        rebind();
}

// Rows are read through the clone m_reader, which leaves the shared recordset's position for the
// current row. If cloning or counting fails, the grid binds to a null reader with 0 rows.
void DataGrid::rebind()
{
    const db::Recordset rs = sharedRecordset();
    db::Recordset reader;
    int rows = 0;
    if (!rs.isNull())
        tryStep([&] {
            reader = rs.clone();
            rows = reader.recordCount();
        });
    ++m_syncing;
    // The model is emptied before the reader is swapped, so the view drops its indexes before any
    // new rows are counted. m_syncing stops currentChanged from moving the recordset meanwhile.
    setRowCount(0);
    m_reader = reader;
    dropCache();
    // The selection and anchor are cleared because their bookmarks belonged to the old reader.
    m_sel.m_items.clear();
    m_sel.m_set.clear();
    m_anchor = -1;
    m_curRow = -1;
    m_curBookmark = -1;
    if (m_columns.empty() && !reader.isNull()) {
        // a grid without columns shows every field
        QStringList names;
        tryStep([&] {
            for (int i = 0; i < reader.fieldCount(); ++i)
                names << reader.fieldName(i);
        });
        for (const QString &name : names) {
            insertColumn(int(m_columns.size()));
            m_columns.back()->m_caption = name;
            m_columns.back()->m_dataField = name;
        }
    }
    // Field names are resolved against the new reader before the rows are announced, so the first
    // paint already finds the columns bound.
    resolveFields();
    setRowCount(rows);
    --m_syncing;
    repaintCells();
}

void DataGrid::resolveFields()
{
    for (auto &c : m_columns) {
        c->m_fieldIndex = -1;
        if (!c->m_dataField.isEmpty() && !m_reader.isNull())
            tryStep([&] { c->m_fieldIndex = m_reader.fieldIndex(c->m_dataField); });
    }
}

// The rows removed or added are announced as a single contiguous block at the end, and an equal
// count announces nothing.
void DataGrid::setRowCount(int rows)
{
    if (rows < m_rows) {
        m_model->beginRemoveRows(QModelIndex(), rows, m_rows - 1);
        m_rows = rows;
        m_model->endRemoveRows();
    } else if (rows > m_rows) {
        m_model->beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        m_model->endInsertRows();
    }
}

// Changes before the first bind are ignored. Otherwise the rows are counted again, the cache is
// dropped, and the current row is re-synced, in the same way as Refresh.
void DataGrid::onRecordsChanged()
{
    if (m_reader.isNull())
        return;
    int rows = m_rows;
    tryStep([&] { rows = m_reader.recordCount(); });
    dropCache();
    ++m_syncing;
    setRowCount(rows);
    --m_syncing;
    repaintCells();
    onReposition();
}

// The paint path: it waits at most kPaintWaitMs for an archive held elsewhere.
DataGrid::CachedRow DataGrid::row(int position) const
{
    return readRow(position, kPaintWaitMs);
}

// A lookup in this order: the cache, then the range check, then rows already known to be unread,
// then placing the reader by position to get the bookmark. Only then are values read, under a
// bounded wait. The row image is read only while updates are allowed. m_cache, m_unread and
// m_busyRow change here even though the method is const.
DataGrid::CachedRow DataGrid::readRow(int position, int waitMs) const
{
    if (const auto it = m_cache.constFind(position); it != m_cache.constEnd())
        return *it;
    CachedRow r;
    db::Recordset rd = m_reader;
    if (rd.isNull() || position < 0 || position >= m_rows)
        return r;
    if (const auto it = m_unread.constFind(position); it != m_unread.constEnd())
        return *it;
    r.unread = true;
    tryStep([&] {
        rd.setAbsolutePosition(position);  // its place among the keys: nothing read yet
        r.bookmark = rd.bookmark();
    });
    // While a row waits for the archive to be free nothing else is tried, nor while another statement
    // waits for it in the waiting window (its wait is left alone); the timer tries again.
    if (m_busyRow >= 0 || archiveWaitWindow()) {
        m_unread.insert(position, r);
        if (m_busyRow < 0) {
            m_busyRow = position;
            m_retry->start();
        }
        return r;
    }
    bool busy = false;
    // A negative bookmark means the positioning failed, so the row stays unread and nothing is
    // read.
    if (r.bookmark >= 0) {
        ++m_rowReads;
        // Painting opens no window and runs no events: a wait for the archive is short and unseen.
        const db::BoundedWait bounded(waitMs);
        try {
            r.values = rd.values();
            if (m_allowUpdate)
                tryStep([&] { r.image = rd.image(); });
            r.unread = false;
        } catch (const VbError &e) {
            // Error 3218 is the busy case, which the timer retries. Any other failure leaves the
            // row in m_unread with no retry of its own until m_unread is cleared.
            busy = e.number() == 3218;
        } catch (const std::exception &) {
        }
        // The style hook runs only for rows read. If the hook fails, the row has no style rather
        // than a partial one.
        if (!r.unread && m_rowStyleHook) {
            RowStyle style;
            if (tryStep([&] { m_rowStyleHook(r.bookmark, style); })) {
                r.style = style;
                r.hasStyle = true;
            }
        }
    }
    if (r.unread) {
        m_unread.insert(position, r);
        if (busy) {
            m_busyRow = position;
            m_retry->start();
        }
        return r;
    }
    if (m_cache.size() >= kCacheRows)
        m_cache.clear();
    m_cache.insert(position, r);
    return r;
}

// Each tick retries only the busy row, with no wait. If it is still refused, readRow sets
// m_busyRow again and the timer keeps running. Once it reads, all parked rows are forgotten so
// that painting reads them anew. If dropCache cleared m_busyRow, the next tick just stops the
// timer.
void DataGrid::retryUnread()
{
    if (m_busyRow < 0) {
        m_retry->stop();
        return;
    }
    if (archiveWaitWindow())
        return;  // another statement waits for the archive: not now
    const int position = m_busyRow;
    m_busyRow = -1;
    m_unread.remove(position);
    readRow(position, 0);
    if (m_busyRow >= 0)
        return;  // still held
    // The archive is free: the rows not read are read again as they are painted.
    m_retry->stop();
    m_unread.clear();
    repaintCells();
}

// Uses the cache when it can. Otherwise it places the reader by position without caching, and
// gives -1 if out of range or on failure.
qint64 DataGrid::bookmarkAt(int position) const
{
    if (const auto it = m_cache.constFind(position); it != m_cache.constEnd())
        return it->bookmark;
    qint64 bm = -1;
    db::Recordset rd = m_reader;
    if (!rd.isNull() && position >= 0 && position < m_rows)
        tryStep([&] {
            rd.setAbsolutePosition(position);
            bm = rd.bookmark();
        });
    return bm;
}

// Gives -1 when the reader is null or the bookmark cannot be placed. setFirstRow turns that into
// an error.
int DataGrid::positionOf(qint64 bookmark) const
{
    int pos = -1;
    db::Recordset rd = m_reader;
    if (!rd.isNull())
        tryStep([&] {
            rd.setBookmark(bookmark);
            pos = rd.absolutePosition();
        });
    return pos;
}

void DataGrid::dropCache()
{
    m_cache.clear();
    m_unread.clear();
    m_busyRow = -1;  // the timer stops at its next tick
}

// Both viewports are updated: the cells, and the selector column that carries the current row
// marker.
void DataGrid::repaintCells()
{
    viewport()->update();
    verticalHeader()->viewport()->update();
}

// The row is read first so that, if it is refused, m_unread makes the flags deny editing before Qt
// opens an editor. An opened editor records the text the cell started with and the row image at
// that moment, for writeCell.
bool DataGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    if (m_allowUpdate && index.isValid())
        row(index.row());  // a row that cannot be read now is not editable (flags)
    const bool aperto = QTableView::edit(index, trigger, event);
    if (aperto && index.isValid() && state() == EditingState && index.column() < int(m_columns.size()))
        m_editStart = {index.row(), index.column(), model()->data(index, Qt::EditRole).toString(), row(index.row()).image};
    return aperto;
}

void DataGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Committed or dropped, the cell's edit is over.
    m_editStart = EditStart();
    QTableView::closeEditor(editor, hint);
}

// The write goes over the image from when the editor opened, or over the cached row when no editor
// start matches. Example: the editor opened on "12" and "12" was committed, so nothing is written
// and true is returned. The busy (3218), deleted (3167) and changed (3197) errors each ask the
// user, any other error is only shown, and AfterColUpdate follows only a write that succeeded.
bool DataGrid::writeCell(int position, int colIndex, const QVariant &value)
{
    GridColumn &c = *m_columns[size_t(colIndex)];
    db::Recordset rs = sharedRecordset();
    if (rs.isNull() || c.m_fieldIndex < 0)
        return false;
    // The row as the grid showed it, from when the cell's editor opened: the write goes only over that,
    // and the text the cell showed then, committed unchanged, writes nothing.
    db::Recordset::RowImage letta;
    QString shown;
    bool haShown = false;
    if (m_editStart.position == position && m_editStart.column == colIndex) {
        letta = m_editStart.image;
        shown = m_editStart.shown;
        haShown = true;
        m_editStart = EditStart();
    } else if (const auto it = m_cache.constFind(position); it != m_cache.constEnd()) {
        letta = it->image;
        if (c.m_fieldIndex < it->values.size()) {
            shown = editText(it->values[c.m_fieldIndex]);
            haShown = true;
        }
    }
    // Only string values are compared against the shown text. A non-string value is always
    // written.
    if (haShown && value.typeId() == QMetaType::QString && value.toString() == shown)
        return true;
    QVariant v = value;
    if (v.typeId() == QMetaType::QString && v.toString().isEmpty())
        v = QVariant();  // an emptied cell holds no value
    // The shared recordset is placed on the row only when it is elsewhere, and then edited over
    // the given image. An empty image, as in the forced write below, writes with no check against
    // an earlier read.
    const auto scrivi = [&](const db::Recordset::RowImage &sopra) {
        if (rs.absolutePosition() != position)
            rs.setAbsolutePosition(position);
        rs.edit(sopra);
        rs.setValue(c.m_fieldIndex, v);
        rs.update();
    };
    // Cancels whatever edit or new row is pending, so a failed write leaves the recordset out of
    // edit mode.
    const auto annulla = [&] {
        tryStep([&] {
            if (rs.editMode() != db::Recordset::EditNone)
                rs.cancelUpdate();
        });
    };
    // The write the user chose after the question: a failure now is only told.
    const auto ripeti = [&](const auto &passo) {
        try {
            passo();
            return true;
        } catch (const VbError &e2) {
            annulla();
            ShowError(e2);
            return false;
        }
    };
    try {
        scrivi(letta);
    } catch (const VbError &e) {
        std::vector<db::Recordset::Conflict> conflicts;
        // Conflicts are collected before the pending edit is cancelled. A failure to get them
        // leaves the list empty.
        tryStep([&] { conflicts = rs.conflicts(); });
        annulla();
        if (e.number() == 3218) {
            // Busy with another copy: the typed value stays until the user tries again or drops it.
            const int risposta = MsgBox(
                e.description() + QStringLiteral("\n\n")
                    + translated(QStringLiteral("Vuoi riprovare a scrivere il valore \"%1\" nel campo \"%2\"? Con No "
                                                "il valore è scartato."))
                          .arg(plainText(v), c.Caption()),
                vbYesNo + vbExclamation);
            if (risposta != vbYes)
                return false;
            // m_editStart is restored before retrying, so the retry still skips an unchanged text
            // and still writes over the original image.
            if (haShown)
                m_editStart = {position, colIndex, shown, letta};
            // Retries with the original value, so an empty string is turned into null again. Each
            // refusal asks once more, until a write succeeds or the user answers No.
            return writeCell(position, colIndex, value);
        }
        if (e.number() != 3197 && e.number() != 3167) {
            ShowError(e);
            return false;
        }
        // The row as stored on screen (the typed value hidden with its editor) before the question.
        dropCache();
        if (QWidget *editor = indexWidget(model()->index(position, colIndex)))
            editor->hide();
        repaintCells();
        if (e.number() == 3167) {
            // Deleted meanwhile: the user may store the row as the grid showed it, with the typed value,
            // unless the row may not come back on its own.
            const QString eliminata = translated(QStringLiteral(
                "La riga è stata eliminata dall'archivio dopo che è stata letta (da un'altra copia del programma o da "
                "un comando di questa): il valore non è stato registrato."));
            QString motivo;
            // The gate runs only if it is set and there is an image to rebuild the row from. Any
            // reason it returns ends the write with a message and no question.
            if (m_newRowCheck && !letta.isNull())
                tryStep([&] { motivo = m_newRowCheck(letta); });
            if (!motivo.isEmpty()) {
                MsgBox(eliminata + QStringLiteral("\n\n") + motivo, vbExclamation);
                return false;
            }
            const int risposta = MsgBox(
                eliminata + QStringLiteral("\n\n")
                    + translated(QStringLiteral("Vuoi registrare la riga, con il valore \"%1\" nel campo \"%2\", come "
                                                "una nuova riga?"))
                          .arg(plainText(v), c.Caption()),
                vbYesNo + vbExclamation);
            // Without an image the row cannot be rebuilt, so even a Yes writes nothing.
            if (risposta != vbYes || letta.isNull())
                return false;
            if (!ripeti([&] {
                    // The gate asked again where nobody else can write between it and the new row.
                    db::WriteTransaction scrittura(m_data->database());
                    if (m_newRowCheck) {
                        const QString adesso = m_newRowCheck(letta);
                        if (!adesso.isEmpty())
                            throw VbError(eliminata + QStringLiteral("\n\n") + adesso);
                    }
                    rs.addNew();
                    // Each field of the image is copied into the new row. A field that cannot be
                    // set is skipped, and the typed value is then set over its own field.
                    for (int k = 0; k < letta.fields.size(); ++k)
                        tryStep([&] { rs.setValue(letta.fields[k], letta.values.value(k)); });
                    rs.setValue(c.m_fieldIndex, v);
                    rs.update();
                    scrittura.commit();
                }))
                return false;
            emit AfterColUpdate(colIndex);
            return true;
        }
        // Changed by someone else since it was read: the stored value named, and the typed one offered.
        QVariant stored;
        // The stored value from the last conflict is named. With no conflicts it is invalid and
        // shows as empty in the message.
        for (const db::Recordset::Conflict &k : conflicts)
            stored = k.stored;
        const int risposta = MsgBox(
            translated(QStringLiteral("Il campo \"%1\" è stato cambiato nell'archivio dopo che la griglia lo ha letto "
                                      "(da un'altra copia del programma o da un comando di questa): ora registrato "
                                      "\"%2\", tuo \"%3\". La griglia mostra il valore registrato."))
                    .arg(c.Caption(), plainText(stored), plainText(v))
                + QStringLiteral("\n\n")
                + translated(QStringLiteral("Vuoi scrivere comunque il valore \"%1\" nel campo \"%2\"?"))
                      .arg(plainText(v), c.Caption()),
            vbYesNo + vbExclamation);
        if (risposta != vbYes)
            return false;
        // The forced write passes an empty image, so the changed row is overwritten without the
        // check that refused it.
        if (!ripeti([&] { scrivi(db::Recordset::RowImage()); }))
            return false;
    }
    emit AfterColUpdate(colIndex);
    return true;
}

// Deletion uses a clone, so walking the bookmarks does not move the shared recordset. The
// selection is emptied first, and a bookmark that fails to delete is skipped without stopping the
// others.
void DataGrid::deleteSelectedRows()
{
    db::Recordset rs = sharedRecordset();
    if (rs.isNull())
        return;
    db::Recordset copy;
    if (!tryStep([&] { copy = rs.clone(); }))
        return;
    const QList<qint64> doomed = m_sel.m_items;
    m_sel.m_items.clear();
    m_sel.m_set.clear();
    for (const qint64 bm : doomed)
        tryStep([&] {
            copy.setBookmark(bm);
            copy.deleteRecord();
        });
    // the current row may have gone: the next one (or the last) becomes current
    tryStep([&] {
        // A negative position with neither eof nor bof is taken as the current record having been
        // deleted. The cursor then steps forward, or back if it was last.
        if (rs.absolutePosition() < 0 && !rs.eof() && !rs.bof()) {
            rs.moveNext();
            if (rs.eof())
                rs.movePrevious();
        }
    });
    selectionEdited(true);
}

// ---- current row ----

void DataGrid::onReposition()
{
    bindIfChanged();
    const db::Recordset rs = sharedRecordset();
    int pos = -1;
    qint64 bm = -1;
    if (!rs.isNull())
        tryStep([&] {
            pos = rs.absolutePosition();
            if (pos >= 0)
                bm = rs.bookmark();
        });
    if (pos >= m_rows) {
        pos = -1;
        bm = -1;
    }
    const int lastRow = m_curRow;
    const qint64 lastBookmark = m_curBookmark;
    m_curRow = pos;
    m_curBookmark = bm;
    if (lastRow != pos)
        repaintCells();
    syncCurrent(!m_fromView && m_keepView == 0);
    if (!m_fromView && bm != lastBookmark)
        emit RowColChange(lastBookmark, m_curCol);
}

// Uses m_curCol if it is a shown column, otherwise the first shown column in visual order. The
// view's current index is set with autoscroll off and m_syncing raised, so currentChanged does not
// push it back. The only scrolling is done by ensureRowVisible, and only when asked.
void DataGrid::syncCurrent(bool scroll)
{
    QModelIndex index;
    const int cols = int(m_columns.size());
    if (m_curRow >= 0 && m_curRow < m_rows && cols > 0) {
        int col = m_curCol;
        if (col < 0 || col >= cols || isColumnHidden(col)) {
            col = -1;
            for (int v = 0; v < cols && col < 0; ++v) {
                const int logical = horizontalHeader()->logicalIndex(v);
                if (!isColumnHidden(logical))
                    col = logical;
            }
        }
        if (col >= 0)
            index = m_model->index(m_curRow, col);
    }
    ++m_syncing;
    const bool autoScroll = hasAutoScroll();
    setAutoScroll(false);
    if (selectionModel()->currentIndex() != index)
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    setAutoScroll(autoScroll);
    --m_syncing;
    if (scroll && m_curRow >= 0)
        ensureRowVisible(m_curRow);
}

// A move of the current cell by the user or the view. A new row moves the shared recordset with
// m_fromView set, so the resulting onReposition neither scrolls nor emits. If the recordset
// refuses, the view snaps back to its row.
void DataGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_syncing || !current.isValid())
        return;
    const int lastRow = m_curRow;
    const qint64 lastBookmark = m_curBookmark;
    const int lastCol = m_curCol;
    m_curCol = current.column();
    if (current.row() != m_curRow) {
        db::Recordset rs = sharedRecordset();
        m_fromView = true;
        const bool moved = !rs.isNull() && tryStep([&] { rs.setAbsolutePosition(current.row()); });
        m_fromView = false;
        if (!moved) {
            syncCurrent(false);  // the row stays where the recordset is
            return;
        }
    }
    // m_curRow was updated by onReposition during the move, so this compares the new row and
    // column with those from before the move.
    if (m_curRow != lastRow || m_curCol != lastCol)
        emit RowColChange(lastBookmark, lastCol);
}

int DataGrid::firstVisiblePosition() const
{
    return m_rows ? rowAt(0) : -1;
}

// Counts whole rows only, with at least 1. Example: a 100-pixel viewport with 22-pixel rows gives
// 4.
int DataGrid::fullyVisibleRows() const
{
    const int rh = verticalHeader()->defaultSectionSize();
    return rh > 0 ? qMax(1, viewport()->height() / rh) : 1;
}

// Scroll bar values are row counts. Example: top row 10, 4 full rows, position 15 gives target 12,
// so 15 becomes the last full row.
void DataGrid::ensureRowVisible(int position)
{
    QScrollBar *bar = verticalScrollBar();
    int first = bar->value();
    const int full = fullyVisibleRows();
    int target = first;
    if (position < first)
        target = position;
    else if (position >= first + full)
        target = position - full + 1;
    if (target == first)
        return;
    // The delayed layout is run when the target lies beyond the bar's range, so rows just inserted
    // are counted in its maximum before the value is set.
    if (bar->maximum() < target)
        executeDelayedItemsLayout();
    bar->setValue(target);
}

qint64 DataGrid::Bookmark() const
{
    return sharedRecordset().bookmark();
}

void DataGrid::setBookmark(qint64 bookmark)
{
    sharedRecordset().setBookmark(bookmark);
}

// Raises m_keepView for the step so onReposition does not scroll. The scope guard lowers it again
// even if the step throws.
void DataGrid::keepingTheView(const std::function<void()> &step)
{
    ++m_keepView;
    const auto restore = qScopeGuard([this] { --m_keepView; });
    step();
}

// Relative to the top row shown. Example: current row 25 with row 20 at the top gives 5, and a
// current row above the top gives a negative number.
int DataGrid::Row() const
{
    if (m_curRow < 0)
        return -1;
    return m_curRow - qMax(0, firstVisiblePosition());
}

void DataGrid::setRow(int visibleRow)
{
    sharedRecordset().setAbsolutePosition(qMax(0, firstVisiblePosition()) + visibleRow);
}

void DataGrid::setCol(int colIndex)
{
    if (colIndex < 0 || colIndex >= int(m_columns.size()))
        outOfRange();
    m_curCol = colIndex;
    syncCurrent(false);
}

// The first shown column in visual order whose left edge lies at or right of the viewport's left
// edge. Gives -1 if there is none.
int DataGrid::LeftCol() const
{
    const QHeaderView *h = horizontalHeader();
    for (int v = 0; v < h->count(); ++v) {
        const int logical = h->logicalIndex(v);
        if (!h->isSectionHidden(logical) && h->sectionViewportPosition(logical) >= 0)
            return logical;
    }
    return -1;
}

// The scroll bar counts only shown columns. Example: visual order A, B (hidden), C, D: setLeftCol
// on D sets the value to 2.
void DataGrid::setLeftCol(int colIndex)
{
    if (colIndex < 0 || colIndex >= int(m_columns.size()))
        outOfRange();
    const QHeaderView *h = horizontalHeader();
    const int visual = h->visualIndex(colIndex);
    int shown = 0;
    for (int v = 0; v < visual; ++v)
        if (!h->isSectionHidden(h->logicalIndex(v)))
            ++shown;
    updateGeometries();
    horizontalScrollBar()->setValue(shown);
}

qint64 DataGrid::FirstRow() const
{
    const int first = firstVisiblePosition();
    return first < 0 ? -1 : bookmarkAt(first);
}

// A bookmark the reader cannot place raises error 3159. The layout runs first so the scroll range
// includes every row.
void DataGrid::setFirstRow(qint64 bookmark)
{
    const int pos = positionOf(bookmark);
    if (pos < 0)
        throw VbError(QStringLiteral("Segnalibro non valido."), 3159);
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(pos);
}

// A partly shown bottom row counts, and the result is capped by the rows left. Example: 100 pixels
// with 22-pixel rows gives 5, but only 3 if 3 rows remain from the top.
int DataGrid::VisibleRows() const
{
    const int first = firstVisiblePosition();
    const int rh = verticalHeader()->defaultSectionSize();
    if (first < 0 || rh <= 0)
        return 0;
    return qMin((viewport()->height() + rh - 1) / rh, m_rows - first);
}

qint64 DataGrid::RowBookmark(int visibleRow) const
{
    const int first = firstVisiblePosition();
    if (first < 0 || visibleRow < 0 || first + visibleRow >= m_rows)
        return -1;
    return bookmarkAt(first + visibleRow);
}

// Both amounts are counts of items because of the per-item scroll modes. The bars clamp values
// outside their range.
void DataGrid::ScrollBy(int cols, int rows)
{
    executeDelayedItemsLayout();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + cols);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + rows);
}

// ---- selection ----

void DataGrid::selectByClick(int position, Qt::KeyboardModifiers modifiers, bool onSelector)
{
    if (m_multiSelect == dbgMultiSelectNone)
        return;
    const qint64 bm = bookmarkAt(position);
    if (bm < 0)
        return;
    const QList<qint64> before = m_sel.m_items;
    if (m_multiSelect == dbgMultiSelectSimple) {
        m_sel.toggle(bm);
        m_anchor = position;
    } else if (modifiers & Qt::ShiftModifier) {
        // Shift does not move the anchor, so successive Shift clicks all extend from the same row.
        const int anchor = m_anchor >= 0 ? m_anchor : (m_curRow >= 0 ? m_curRow : position);
        m_sel.m_items.clear();
        m_sel.m_set.clear();
        const int step = position >= anchor ? 1 : -1;
        for (int p = anchor;; p += step) {
            const qint64 b = bookmarkAt(p);
            if (b >= 0 && !m_sel.m_set.contains(b)) {
                m_sel.m_items.append(b);
                m_sel.m_set.insert(b);
            }
            if (p == position)
                break;
        }
    } else if (modifiers & Qt::ControlModifier) {
        m_sel.toggle(bm);
        m_anchor = position;
    } else {
        m_sel.m_items.clear();
        m_sel.m_set.clear();
        if (onSelector) {
            m_sel.m_items.append(bm);
            m_sel.m_set.insert(bm);
        }
        m_anchor = position;
    }
    if (m_sel.m_items != before)
        selectionEdited(true);
}

void DataGrid::selectionEdited(bool byUser)
{
    repaintCells();
    if (byUser)
        emit SelChange();
}

// ---- mouse and keys ----

void DataGrid::mousePressEvent(QMouseEvent *event)
{
    m_pressOnCell = false;
    m_afterDoubleClick = false;
    if (!isEnabled())
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressOnCell = index.isValid() && event->button() == Qt::LeftButton;
    if (m_pressOnCell)
        selectByClick(index.row(), event->modifiers(), false);
    QTableView::mousePressEvent(event);
}

void DataGrid::mouseReleaseEvent(QMouseEvent *event)
{
    // No Click follows the release that ends a double-click. The QPointer keeps Click from being
    // raised on a grid that a handler deleted during the base release.
    const bool click = m_pressOnCell && !m_afterDoubleClick && isEnabled();
    m_pressOnCell = false;
    m_afterDoubleClick = false;
    QPointer<DataGrid> self(this);
    QTableView::mouseReleaseEvent(event);
    if (self && click)
        emit Click();
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!isEnabled())
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    QPointer<DataGrid> self(this);
    QTableView::mouseDoubleClickEvent(event);
    if (!self)
        return;
    // Set after the base handler, so the release that follows this double-click raises no Click.
    m_afterDoubleClick = true;
    m_pressOnCell = false;
    if (index.isValid() && event->button() == Qt::LeftButton)
        emit DblClick();
}

// KeyDown goes out before anything else, and handlers may delete the grid, which the QPointer
// checks catch. Delete removes the selected rows only when deletes are allowed and no editor is
// open. KeyPress carries the first character of the key's text.
void DataGrid::keyPressEvent(QKeyEvent *event)
{
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    QPointer<DataGrid> self(this);
    emit KeyDown(vbKeyCode(event), vbShiftState(event->modifiers()));
    if (!self)
        return;
    if (m_allowDelete && event->key() == Qt::Key_Delete && state() != EditingState && m_sel.Count()) {
        deleteSelectedRows();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
    if (!self)
        return;
    const QString text = event->text();
    if (!text.isEmpty())
        emit KeyPress(text.at(0).unicode());
}

void DataGrid::keyReleaseEvent(QKeyEvent *event)
{
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    QPointer<DataGrid> self(this);
    emit KeyUp(vbKeyCode(event), vbShiftState(event->modifiers()));
    if (self)
        QTableView::keyReleaseEvent(event);
}

// The record selectors: a click selects the row (Ctrl and Shift as on the cells) and makes it current.
bool DataGrid::eventFilter(QObject *watched, QEvent *event)
{
    // Press and double-click are handled alike, as a selector press. Every mouse event on the
    // selectors is consumed, including moves, so dragging over them neither selects nor scrolls.
    if (watched != verticalHeader()->viewport())
        return QTableView::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        m_pressOnSelector = false;
        auto *me = static_cast<QMouseEvent *>(event);
        if (!isEnabled() || me->button() != Qt::LeftButton)
            return true;
        const int position = verticalHeader()->logicalIndexAt(me->position().toPoint());
        if (position < 0 || position >= m_rows)
            return true;
        setFocus(Qt::MouseFocusReason);
        selectByClick(position, me->modifiers(), true);
        m_pressOnSelector = true;
        int col = m_curCol;
        if (col < 0 || col >= int(m_columns.size()) || isColumnHidden(col))
            col = LeftCol();
        // Set without m_syncing, so currentChanged moves the shared recordset to the clicked row.
        if (col >= 0)
            selectionModel()->setCurrentIndex(m_model->index(position, col), QItemSelectionModel::NoUpdate);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressOnSelector && isEnabled()) {
            m_pressOnSelector = false;
            emit Click();
        }
        return true;
    case QEvent::MouseMove:
        return true;
    default:
        return QTableView::eventFilter(watched, event);
    }
}

void DataGrid::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    // Rows follow the font's height plus 6 pixels until setRowHeight fixes them.
    if (event->type() == QEvent::FontChange && !m_rowHeightSet)
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void DataGrid::keyboardSearch(const QString &search)
{
    Q_UNUSED(search);  // typing never searches the rows (that would read them all)
}

// ---- columns ----

int DataGrid::columnIndexOf(const GridColumn *column) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].get() == column)
            return int(i);
    return -1;
}

// The width is applied before hiding. A section shown again may come back at a size other than the
// one set, so the width is applied a second time if the two differ. m_internal keeps the resize
// handler from writing the pixel size back.
void DataGrid::applyColumn(int colIndex)
{
    if (colIndex < 0 || colIndex >= int(m_columns.size()))
        return;
    const GridColumn &c = *m_columns[size_t(colIndex)];
    ++m_internal;
    QHeaderView *h = horizontalHeader();
    h->resizeSection(colIndex, twipsToPixelsX(c.m_width));
    h->setSectionHidden(colIndex, !c.m_visible);
    if (c.m_visible && h->sectionSize(colIndex) != twipsToPixelsX(c.m_width))
        h->resizeSection(colIndex, twipsToPixelsX(c.m_width));
    --m_internal;
}

void DataGrid::insertColumn(int index)
{
    ++m_internal;
    m_model->beginInsertColumns(QModelIndex(), index, index);
    // The column is added to the vector between the model's begin and end calls, so the model's
    // columnCount is already right when views react.
    m_columns.insert(m_columns.begin() + index, std::unique_ptr<GridColumn>(new GridColumn(this)));
    m_model->endInsertColumns();
    --m_internal;
    applyColumn(index);
}

// m_syncing stops the view's shift of its current index from moving the recordset. m_curCol is
// then clamped. Example: with 3 columns and the current column 2 removed, it becomes 1.
void DataGrid::removeColumn(int index)
{
    ++m_internal;
    ++m_syncing;
    m_model->beginRemoveColumns(QModelIndex(), index, index);
    m_columns.erase(m_columns.begin() + index);
    m_model->endRemoveColumns();
    --m_syncing;
    --m_internal;
    if (m_curCol >= int(m_columns.size()))
        m_curCol = qMax(0, int(m_columns.size()) - 1);
    syncCurrent(false);
}

int DataGrid::viewportLeft() const
{
    return frameWidth() + (m_recordSelectors ? kSelectorWidth : 0);
}

// ---- updates and look ----

void DataGrid::setAllowUpdate(bool allow)
{
    if (allow && !m_allowUpdate)
        dropCache();  // rows are read again with what an edit checks them against
    m_allowUpdate = allow;
    setEditTriggers(allow ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                             | QAbstractItemView::AnyKeyPressed)
                          : QAbstractItemView::NoEditTriggers);
}

QColor DataGrid::BackColor() const
{
    return palette().color(QPalette::Base);
}

void DataGrid::setBackColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, color);
    setPalette(p);
}

QColor DataGrid::ForeColor() const
{
    return palette().color(QPalette::Text);
}

void DataGrid::setForeColor(const QColor &color)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void DataGrid::setHeadBackColor(const QColor &color)
{
    m_headBack = color;
    updateHeaderStyle();
}

void DataGrid::setHeadForeColor(const QColor &color)
{
    m_headFore = color;
    updateHeaderStyle();
}

// Setting either colour replaces the heading's native look with flat sections ruled at the right
// and bottom. With neither colour, the empty sheet returns the heading to the style's look.
void DataGrid::updateHeaderStyle()
{
    QString sheet;
    if (m_headBack.isValid() || m_headFore.isValid()) {
        sheet = QStringLiteral("QHeaderView::section { border: 0px; border-right: 1px solid #a0a0a0;"
                               " border-bottom: 1px solid #a0a0a0; padding: 1px 3px;");
        if (m_headBack.isValid())
            sheet += QStringLiteral(" background-color: %1;").arg(m_headBack.name());
        if (m_headFore.isValid())
            sheet += QStringLiteral(" color: %1;").arg(m_headFore.name());
        sheet += QStringLiteral(" }");
    }
    horizontalHeader()->setStyleSheet(sheet);
}

QFont DataGrid::HeadFont() const
{
    return horizontalHeader()->font();
}

void DataGrid::setHeadFont(const QFont &font)
{
    horizontalHeader()->setFont(font);
}

int DataGrid::RowHeight() const
{
    return pixelsToTwipsY(verticalHeader()->defaultSectionSize());
}

// Marks the height as set by code, so font changes stop resetting it. The result is at least 1
// pixel.
void DataGrid::setRowHeight(int twips)
{
    m_rowHeightSet = true;
    verticalHeader()->setDefaultSectionSize(qMax(1, twipsToPixelsY(twips)));
}

// Once setHeadHeight or setHeadLines fixes the height, the minimum equals the maximum, which is
// reported. Otherwise the heading's size hint is reported.
int DataGrid::HeadHeight() const
{
    const QHeaderView *h = horizontalHeader();
    return pixelsToTwipsY(h->minimumHeight() == h->maximumHeight() ? h->maximumHeight() : h->sizeHint().height());
}

void DataGrid::setHeadHeight(int twips)
{
    horizontalHeader()->setFixedHeight(qMax(1, twipsToPixelsY(twips)));
}

// Wrapping is turned on for more than one line. Example: 2 lines with a 16-pixel line spacing
// gives a fixed 40-pixel heading.
void DataGrid::setHeadLines(int lines)
{
    QHeaderView *h = horizontalHeader();
    h->setDefaultAlignment(lines > 1 ? Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap) : Qt::Alignment(Qt::AlignCenter));
    h->setFixedHeight(qMax(1, lines) * h->fontMetrics().lineSpacing() + 8);
}

void DataGrid::setRecordSelectors(bool shown)
{
    m_recordSelectors = shown;
    verticalHeader()->setVisible(shown);
}

// The cache is dropped so every row gets its style from the new hook as it is painted again.
void DataGrid::setRowStyleHook(RowStyleHook hook)
{
    m_rowStyleHook = std::move(hook);
    dropCache();
    repaintCells();
}

void DataGrid::PostMsg(int msg)
{
    // Queued, so PostEvent reaches its handlers only after the caller returns to the event loop.
    QMetaObject::invokeMethod(this, [this, msg] { emit PostEvent(msg); }, Qt::QueuedConnection);
}

}  // namespace vb
