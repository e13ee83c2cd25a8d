// Writing a workbook as an .xlsx file through libxlsxwriter, beside the file it replaces and swapped in
// once whole, and saving reports in the user's reports folder.
#include "platform/xlsx/xlsx.h"
#include "platform/xlsx/xlsx_p.h"
#include "platform/runtime/error.h"
#include "platform/runtime/swapfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>

#include <list>

#if __has_include(<xlsxwriter.h>)
#include <xlsxwriter.h>
#define NUVE_HAVE_XLSXWRITER 1
#endif

namespace xl {

namespace {

constexpr int FileAccessError = 75; // "Path/File access error" of the old runtime
constexpr int MaxTextLength = 32767; // longest text a cell holds

QString g_reportsFolder;
int streamedRowLimit = 0;  // 0: MaxRows

// A cell's text as the file keeps it: at most the longest text a cell holds, and a "_xHHHH_" of its own
// written "_x005F_xHHHH_", since readers take "_xHHHH_" for the character of that code (the library
// writes control characters so).
QByteArray cellText(const QString &value)
{
    QString text = value.left(MaxTextLength);
    if (text.contains(QLatin1String("_x"))) {
        static const QRegularExpression code(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
        text.replace(code, QStringLiteral("_x005F_\\1"));
    }
    return text.toUtf8();
}

} // namespace

#ifdef NUVE_HAVE_XLSXWRITER

// Builds the libxlsxwriter workbook from the model; everything it hands to the library stays alive
// until the workbook is closed.
struct WorkbookWriter
{
    explicit WorkbookWriter(Workbook &b) : book(b) {}
    Workbook &book;
    lxw_workbook *wb = nullptr;
    // Constant-memory mode: rows go to the file in ascending order, and `rows` adds those of `streamed`.
    bool constantMemory = false;
    const Worksheet *streamed = nullptr;
    const RowSource *rows = nullptr;
    QHash<QString, lxw_format *> formats;
    // The last styles looked up, compared field by field: a large sheet has a handful of styles, and
    // building a style's key for every cell costs more than writing it.
    std::vector<std::pair<Style, lxw_format *>> recentFormats;
    size_t nextRecent = 0;
    std::list<QByteArray> texts;
    QHash<const Worksheet *, QByteArray> sheetNames;

    const char *keep(const QString &s)
    {
        texts.push_back(s.toUtf8());
        return texts.back().constData();
    }

    static lxw_color_t rgbOf(int colorIndex)
    {
        const QRgb rgb = paletteColor(colorIndex).rgb() & 0xFFFFFF;
        return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb);
    }

    // One cell format per distinct combination; nullptr for the plain format.
    lxw_format *format(const Style &s)
    {
        if (s.isEmpty())
            return nullptr;
        for (const auto &[style, f] : recentFormats)
            if (style == s)
                return f;
        lxw_format *f = formatByKey(s);
        constexpr size_t kRecent = 16;
        if (recentFormats.size() < kRecent)
            recentFormats.emplace_back(s, f);
        else
            recentFormats[nextRecent++ % kRecent] = {s, f};
        return f;
    }

    lxw_format *formatByKey(const Style &s)
    {
        const QString key = s.key();
        if (auto it = formats.find(key); it != formats.end())
            return *it;
        lxw_format *f = workbook_add_format(wb);
        if (s.fillIndex.value_or(0) > 0) {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, rgbOf(*s.fillIndex));
        }
        if (s.fontColorIndex.value_or(0) > 0)
            format_set_font_color(f, rgbOf(*s.fontColorIndex));
        if (s.bold.value_or(false))
            format_set_bold(f);
        if (s.italic.value_or(false))
            format_set_italic(f);
        if (s.underline.value_or(false))
            format_set_underline(f, LXW_UNDERLINE_SINGLE);
        if (s.fontSize)
            format_set_font_size(f, *s.fontSize);
        if (s.fontName && !s.fontName->isEmpty())
            format_set_font_name(f, keep(*s.fontName));
        switch (s.hAlign.value_or(HAlign::General)) {
        case HAlign::General: break;
        case HAlign::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
        case HAlign::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
        case HAlign::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
        case HAlign::Justify: format_set_align(f, LXW_ALIGN_JUSTIFY); break;
        }
        switch (s.vAlign.value_or(VAlign::Bottom)) {
        case VAlign::Bottom: break;
        case VAlign::Center: format_set_align(f, LXW_ALIGN_VERTICAL_CENTER); break;
        case VAlign::Top: format_set_align(f, LXW_ALIGN_VERTICAL_TOP); break;
        case VAlign::Justify: format_set_align(f, LXW_ALIGN_VERTICAL_JUSTIFY); break;
        }
        if (s.wrap.value_or(false))
            format_set_text_wrap(f);
        if (s.indent.value_or(0) > 0)
            format_set_indent(f, uint8_t(std::min(*s.indent, 250)));
        if (s.numberFormat && s.numberFormat->compare(QStringLiteral("General"), Qt::CaseInsensitive) != 0)
            format_set_num_format(f, keep(*s.numberFormat));
        if (s.borderLeft.value_or(false))
            format_set_left(f, LXW_BORDER_THIN);
        if (s.borderTop.value_or(false))
            format_set_top(f, LXW_BORDER_THIN);
        if (s.borderRight.value_or(false))
            format_set_right(f, LXW_BORDER_THIN);
        if (s.borderBottom.value_or(false))
            format_set_bottom(f, LXW_BORDER_THIN);
        formats.insert(key, f);
        return f;
    }

    void check(lxw_error err, const QString &what)
    {
        if (err != LXW_NO_ERROR)
            throw VbError(QStringLiteral("Errore nella scrittura del foglio (%1): %2")
                              .arg(what, QString::fromUtf8(lxw_strerror(err))),
                          FileAccessError);
    }

    // The number format a cell is written with: its own, or a date format for a date without one.
    static std::optional<QString> numberFormatOf(const QVariant &value, const Style &style)
    {
        const int type = value.typeId();
        const bool isDate = type == QMetaType::QDate || type == QMetaType::QDateTime || type == QMetaType::QTime;
        if (isDate && (!style.numberFormat || detail::dateKindOf(*style.numberFormat) == detail::DateKind::None))
            return type == QMetaType::QDate ? detail::DateFormat
                : type == QMetaType::QTime  ? detail::TimeFormat
                                            : detail::DateTimeFormat;
        return style.numberFormat;
    }

    void writeCell(lxw_worksheet *ws, int row, int col, const QVariant &value, const Style &style)
    {
        const lxw_row_t r = lxw_row_t(row - 1);
        const lxw_col_t c = lxw_col_t(col - 1);
        const int type = value.typeId();
        const bool isDate = type == QMetaType::QDate || type == QMetaType::QDateTime || type == QMetaType::QTime;
        lxw_format *f = nullptr;
        if (isDate) {
            Style dated = style;
            dated.numberFormat = numberFormatOf(value, style);
            f = format(dated);
        } else {
            f = format(style);
        }
        // The cell's name only for a message: this runs for every cell of large sheets.
        const auto checked = [&](lxw_error err) {
            if (err != LXW_NO_ERROR)
                check(err, columnName(col) + QString::number(row));
        };
        if (!value.isValid()) {
            if (f)
                checked(worksheet_write_blank(ws, r, c, f));
        } else if (type == QMetaType::QString) {
            checked(worksheet_write_string(ws, r, c, cellText(value.toString()).constData(), f));
        } else if (type == QMetaType::Bool) {
            checked(worksheet_write_boolean(ws, r, c, value.toBool(), f));
        } else {
            const double d = isDate ? detail::toSerial(value) : value.toDouble();
            if (std::isfinite(d))
                checked(worksheet_write_number(ws, r, c, d, f));
            else if (f)
                checked(worksheet_write_blank(ws, r, c, f));
        }
    }

    void writeChart(lxw_chart *chart, const Chart &model)
    {
        if (!model.title().isEmpty())
            chart_title_set_name(chart, keep(model.title()));
        if (!model.legendVisible())
            chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
        for (const ChartSeries &s : model.series()) {
            const Range &v = s.values;
            auto nameOf = [&](const Range &r) -> const char * {
                auto it = sheetNames.find(r.sheet());
                if (it == sheetNames.end())
                    throw VbError(QStringLiteral("Un grafico usa celle di un foglio che non è nella cartella"),
                                  FileAccessError);
                return it->constData();
            };
            lxw_chart_series *series = chart_add_series(chart, nullptr, nullptr);
            chart_series_set_values(series, nameOf(v), lxw_row_t(v.firstRow() - 1), lxw_col_t(v.firstColumn() - 1),
                                    lxw_row_t(v.lastRow() - 1), lxw_col_t(v.lastColumn() - 1));
            if (!s.categories.isNull()) {
                const Range &k = s.categories;
                chart_series_set_categories(series, nameOf(k), lxw_row_t(k.firstRow() - 1),
                                            lxw_col_t(k.firstColumn() - 1), lxw_row_t(k.lastRow() - 1),
                                            lxw_col_t(k.lastColumn() - 1));
            }
            if (!s.name.isEmpty())
                chart_series_set_name(series, keep(s.name));
        }
        // In bar charts the library's x axis is the (horizontal) value axis.
        const bool bar = model.type() == ChartType::Bar;
        ChartAxis categorie = model.categoryAxis();
        // Without a format of its own the category axis shows its labels as its source cells do: a
        // spreadsheet that does not follow the source would show dates as serial numbers.
        if (categorie.numberFormat.isEmpty() && !model.series().empty()) {
            const Range &k = model.series().front().categories;
            if (!k.isNull() && k.sheet()) {
                const std::optional<QString> f = numberFormatOf(k.sheet()->value(k.firstRow(), k.firstColumn()),
                                                                k.sheet()->style(k.firstRow(), k.firstColumn()));
                if (f && f->compare(QStringLiteral("General"), Qt::CaseInsensitive) != 0)
                    categorie.numberFormat = *f;
            }
        }
        writeAxis(bar ? chart->y_axis : chart->x_axis, categorie, false);
        writeAxis(bar ? chart->x_axis : chart->y_axis, model.valueAxis(), true);
    }

    [[noreturn]] static void refuse(const QString &option)
    {
        throw VbError(QStringLiteral("Il grafico non può avere %1").arg(option), FileAccessError);
    }

    // The library refuses some options for some chart types with a warning only (the value axis of an
    // area chart takes no logarithmic scale, minimum or maximum). The value axis is always written with
    // its scaling, so the fields are set directly there; anything the file cannot hold is refused.
    void writeAxis(lxw_chart_axis *axis, const ChartAxis &a, bool valueAxis)
    {
        if (!a.title.isEmpty())
            chart_axis_set_name(axis, keep(a.title));
        if (a.logBase == 1 || a.logBase < 0 || a.logBase > 1000)
            refuse(QStringLiteral("una scala logaritmica in base %1").arg(a.logBase));
        // A value axis takes its scaling as given (set directly: the library would only warn for an area
        // chart and drop it); on a category axis the library decides, and what it drops is refused.
        const auto scala = [&](bool dato, auto imposta, auto preso, auto forza, const QString &nome) {
            if (!dato)
                return;
            if (valueAxis) {
                forza();
                return;
            }
            imposta();
            if (!preso())
                refuse(nome);
        };
        scala(a.logBase >= 2, [&] { chart_axis_set_log_base(axis, uint16_t(a.logBase)); },
              [&] { return axis->log_base == a.logBase; }, [&] { axis->log_base = uint16_t(a.logBase); },
              QStringLiteral("una scala logaritmica sull'asse delle categorie"));
        scala(a.minimum.has_value(), [&] { chart_axis_set_min(axis, *a.minimum); },
              [&] { return axis->has_min && axis->min == *a.minimum; },
              [&] {
                  axis->has_min = LXW_TRUE;
                  axis->min = *a.minimum;
              },
              QStringLiteral("un minimo sull'asse delle categorie"));
        scala(a.maximum.has_value(), [&] { chart_axis_set_max(axis, *a.maximum); },
              [&] { return axis->has_max && axis->max == *a.maximum; },
              [&] {
                  axis->has_max = LXW_TRUE;
                  axis->max = *a.maximum;
              },
              QStringLiteral("un massimo sull'asse delle categorie"));
        if (a.minimum && a.maximum && *a.minimum >= *a.maximum)
            refuse(QStringLiteral("un minimo non inferiore al massimo"));
        if (a.logBase >= 2 && ((a.minimum && *a.minimum <= 0) || (a.maximum && *a.maximum <= 0)))
            refuse(QStringLiteral("limiti non positivi su una scala logaritmica"));
        if (a.labelRotation < -90 || a.labelRotation > 90)
            refuse(QStringLiteral("etichette ruotate di %1 gradi").arg(a.labelRotation));
        if (a.majorGridlines)
            chart_axis_major_gridlines_set_visible(axis, *a.majorGridlines);
        if (a.minorGridlines)
            chart_axis_minor_gridlines_set_visible(axis, *a.minorGridlines);
        if (!a.numberFormat.isEmpty())
            chart_axis_set_num_format(axis, keep(a.numberFormat));
        if (!a.labelFontName.isEmpty() || a.labelFontSize > 0 || a.labelRotation != 0) {
            lxw_chart_font font = {};
            if (!a.labelFontName.isEmpty())
                font.name = const_cast<char *>(keep(a.labelFontName));
            font.size = a.labelFontSize;
            font.rotation = a.labelRotation;
            chart_axis_set_num_font(axis, &font);
        }
        if (!a.visible)
            chart_axis_off(axis);
    }

    static uint8_t chartType(ChartType t)
    {
        switch (t) {
        case ChartType::Line: return LXW_CHART_LINE;
        case ChartType::Area: return LXW_CHART_AREA;
        case ChartType::Column: return LXW_CHART_COLUMN;
        case ChartType::Bar: return LXW_CHART_BAR;
        }
        return LXW_CHART_LINE;
    }

    // A sheet's own column widths and styles.
    void writeColumns(lxw_worksheet *ws, const Worksheet &sheet)
    {
        for (const auto &[col, line] : sheet.m_columns)
            if (line.size || !line.style.isEmpty())
                check(worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1),
                                           line.size.value_or(DefaultColumnWidth), format(line.style)),
                      QStringLiteral("colonna %1").arg(columnName(col)));
    }

    void writeSheet(lxw_worksheet *ws, Worksheet &sheet)
    {
        writeColumns(ws, sheet);
        // A row's height and format go before its cells; in constant memory, once its turn comes.
        auto nextLine = sheet.m_rows.begin();
        const auto linesUpTo = [&](int last) {
            for (; nextLine != sheet.m_rows.end() && nextLine->first <= last; ++nextLine) {
                const auto &[row, line] = *nextLine;
                if (!line.size && line.style.isEmpty())
                    continue;
                check(worksheet_set_row(ws, lxw_row_t(row - 1), line.size.value_or(LXW_DEF_ROW_HEIGHT), format(line.style)),
                      QStringLiteral("riga %1").arg(row));
            }
        };
        if (!constantMemory)
            linesUpTo(MaxRows);
        else if (!sheet.mergedRanges().empty())
            throw VbError(QStringLiteral("Il foglio \"%1\" ha celle unite, che la scrittura a memoria costante non ammette")
                              .arg(sheet.name()),
                          FileAccessError);
        // Merged areas first: the library fills them with blanks, which the cells then overwrite.
        for (const Range &m : sheet.mergedRanges()) {
            Style first = sheet.style(m.firstRow(), m.firstColumn());
            if (first.isEmpty())
                first.hAlign = HAlign::General; // a format of its own, so that the blank below replaces the ""
            check(worksheet_merge_range(ws, lxw_row_t(m.firstRow() - 1), lxw_col_t(m.firstColumn() - 1),
                                        lxw_row_t(m.lastRow() - 1), lxw_col_t(m.lastColumn() - 1), "",
                                        format(first)),
                  m.address());
            if (!sheet.value(m.firstRow(), m.firstColumn()).isValid())
                writeCell(ws, m.firstRow(), m.firstColumn(), QVariant(), first);
        }
        for (const auto &[key, cell] : sheet.m_cells) {
            linesUpTo(key.first);
            writeCell(ws, key.first, key.second, cell.value, sheet.style(key.first, key.second));
        }
        linesUpTo(MaxRows);
        for (const auto &chart : sheet.charts()) {
            lxw_chart *c = workbook_add_chart(wb, chartType(chart->type()));
            writeChart(c, *chart);
            const ChartPlacement &p = chart->placement;
            lxw_chart_options opts = {};
            // Points to pixels at 96 dots an inch; the library's charts are 480 x 288 pixels.
            opts.x_offset = int32_t(std::lround(p.left * 4 / 3));
            opts.y_offset = int32_t(std::lround(p.top * 4 / 3));
            opts.x_scale = p.width * 4 / 3 / 480.0;
            opts.y_scale = p.height * 4 / 3 / 288.0;
            check(worksheet_insert_chart_opt(ws, lxw_row_t(p.row - 1), lxw_col_t(p.column - 1), c, &opts),
                  QStringLiteral("grafico"));
        }
        const auto [fr, fc] = sheet.frozenPanes();
        if (fr > 0 || fc > 0)
            worksheet_freeze_panes(ws, lxw_row_t(fr), lxw_col_t(fc));
        if (const Range &s = sheet.selection(); !s.isNull() && !s.isWholeColumns() && !s.isWholeRows())
            worksheet_set_selection(ws, lxw_row_t(s.firstRow() - 1), lxw_col_t(s.firstColumn() - 1),
                                    lxw_row_t(s.lastRow() - 1), lxw_col_t(s.lastColumn() - 1));
        if (const Range &a = sheet.printArea(); !a.isNull())
            check(worksheet_print_area(ws, lxw_row_t(a.firstRow() - 1), lxw_col_t(a.firstColumn() - 1),
                                       lxw_row_t(a.lastRow() - 1), lxw_col_t(a.lastColumn() - 1)),
                  QStringLiteral("area di stampa"));
    }

    // The streamed rows of a worksheet, below its own cells; plain values take the fast roads.
    void writeRows(lxw_worksheet *ws, const Worksheet &sheet)
    {
        struct Sink : RowWriter
        {
            WorkbookWriter &w;
            lxw_worksheet *ws;
            int current;
            lxw_format *dates[3] = {};
            const Worksheet &model;
            int continuation = 1;  // the number of the sheet being written
            Sink(WorkbookWriter &writer, lxw_worksheet *sheet, const Worksheet &m, int below)
                : w(writer), ws(sheet), current(below), model(m) {}

            void setValue(int row, int column, const QVariant &value) override
            {
                place(row, column);
                if (column >= fitFirst && column <= fitLast)
                    misura(column, value, Style());
                const lxw_row_t r = lxw_row_t(row - 1);
                const lxw_col_t c = lxw_col_t(column - 1);
                // The cell's name only for a message: this runs for every cell of large sheets.
                const auto checked = [&](lxw_error err) {
                    if (err != LXW_NO_ERROR)
                        w.check(err, columnName(column) + QString::number(row));
                };
                switch (value.typeId()) {
                case QMetaType::QString: {
                    const QString text = value.toString();
                    if (!text.isEmpty())
                        checked(worksheet_write_string(ws, r, c, cellText(text).constData(), nullptr));
                    return;
                }
                case QMetaType::Int:
                case QMetaType::LongLong:
                case QMetaType::Double:
                    if (const double d = value.toDouble(); std::isfinite(d))
                        checked(worksheet_write_number(ws, r, c, d, nullptr));
                    return;
                case QMetaType::QDate:
                case QMetaType::QDateTime:
                case QMetaType::QTime: {
                    const int kind = value.typeId() == QMetaType::QDate ? 0 : value.typeId() == QMetaType::QTime ? 1 : 2;
                    if (!dates[kind]) {
                        Style s;
                        s.numberFormat = kind == 0 ? detail::DateFormat : kind == 1 ? detail::TimeFormat : detail::DateTimeFormat;
                        dates[kind] = w.format(s);
                    }
                    if (const double d = detail::toSerial(value); std::isfinite(d))
                        checked(worksheet_write_number(ws, r, c, d, dates[kind]));
                    return;
                }
                default:
                    if (value.isValid() && !value.isNull())
                        w.writeCell(ws, row, column, value, Style());
                }
            }

            void setCell(int row, int column, const QVariant &value, const Style &style) override
            {
                place(row, column);
                if (column >= fitFirst && column <= fitLast)
                    misura(column, value, style);
                w.writeCell(ws, row, column, value, style);
            }

            void fitColumns(int firstColumn, int lastColumn) override
            {
                fitFirst = std::max(1, std::min(firstColumn, lastColumn));
                fitLast = std::min(MaxColumns, std::max(firstColumn, lastColumn));
            }

            int lastRow() const override { return streamedRowLimit > 0 ? streamedRowLimit : MaxRows; }

            void continueOnNewSheet() override
            {
                w.fitStreamedColumns(ws, model, need);
                need.clear();
                ++continuation;
                const QString name = w.book.freeName(
                    [&](int k) {
                        const QString suffix = QStringLiteral(" (%1)").arg(k);
                        return model.name().left(31 - suffix.size()) + suffix;
                    },
                    continuation, w.added);
                ws = workbook_add_worksheet(w.wb, w.keep(name));
                if (!ws)
                    throw VbError(QStringLiteral("Nome di foglio non accettato: \"%1\"").arg(name), FileAccessError);
                w.added.push_back(name);
                w.writeColumns(ws, model);
                current = 1;
            }

            void place(int row, int column)
            {
                if (row < current || row > lastRow() || column < 1 || column > MaxColumns)
                    throw VbError(QStringLiteral("Cella %1%2 fuori dall'ordine delle righe o dal foglio")
                                      .arg(column >= 1 && column <= MaxColumns ? columnName(column) : QStringLiteral("?"))
                                      .arg(row),
                                  FileAccessError);
                current = row;
            }

            // The width a value needs, as Worksheet::autoFitColumns measures it.
            void misura(int column, const QVariant &value, const Style &st)
            {
                if (!value.isValid() || value.isNull())
                    return;
                if (const double width = detail::cellWidth(value, st); width > 0)
                    need[column] = std::max(need[column], width);
            }

            int fitFirst = 1, fitLast = 0;
            std::map<int, double> need;
        };
        // Below every row the sheet itself wrote: its cells, its rows' heights and formats.
        int below = sheet.m_cells.empty() ? 1 : sheet.m_cells.rbegin()->first.first + 1;
        for (const auto &[row, line] : sheet.m_rows)
            if (line.size || !line.style.isEmpty())
                below = std::max(below, row + 1);
        Sink sink(*this, ws, sheet, below);
        (*rows)(sink);
        fitStreamedColumns(sink.ws, sheet, sink.need);
    }

    // Widths fitted to the streamed values go in once a sheet's rows are written: the library writes
    // the columns at the end.
    void fitStreamedColumns(lxw_worksheet *ws, const Worksheet &sheet, const std::map<int, double> &need)
    {
        for (const auto &[col, width] : need) {
            const auto own = sheet.m_columns.find(col);
            const double size = std::min(255.0, std::round(width * 100) / 100);
            if (own != sheet.m_columns.end() && own->second.size && *own->second.size >= size)
                continue;
            check(worksheet_set_column(ws, lxw_col_t(col - 1), lxw_col_t(col - 1), size,
                                       own != sheet.m_columns.end() ? format(own->second.style) : nullptr),
                  QStringLiteral("colonna %1").arg(columnName(col)));
        }
    }

    // Sheets added while the rows were streamed.
    QStringList added;

    // Writes the file at `file`; failures name `shown`, the file it is meant to become.
    void write(const QString &file, const QString &shown)
    {
        lxw_workbook_options options = {};
        options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
        const QByteArray tmpdir = QFile::encodeName(QDir::tempPath());
        options.tmpdir = const_cast<char *>(tmpdir.constData());
        const QByteArray name = QFile::encodeName(file);
        wb = workbook_new_opt(name.constData(), &options);
        if (!wb)
            throw VbError(QStringLiteral("Impossibile creare la cartella di lavoro \"%1\"").arg(shown), FileAccessError);
        try {
            std::vector<std::pair<lxw_chartsheet *, const Chart *>> chartSheets;
            std::vector<std::pair<lxw_worksheet *, Worksheet *>> sheets;
            for (Workbook::Slot &slot : book.m_slots) {
                const char *n = keep(slot.name());
                if (slot.sheet) {
                    lxw_worksheet *ws = workbook_add_worksheet(wb, n);
                    if (!ws)
                        throw VbError(QStringLiteral("Nome di foglio non accettato: \"%1\"").arg(slot.name()),
                                      FileAccessError);
                    sheetNames.insert(slot.sheet.get(), texts.back());
                    sheets.emplace_back(ws, slot.sheet.get());
                } else {
                    lxw_chartsheet *cs = workbook_add_chartsheet(wb, n);
                    if (!cs)
                        throw VbError(QStringLiteral("Nome di foglio non accettato: \"%1\"").arg(slot.name()),
                                      FileAccessError);
                    chartSheets.emplace_back(cs, slot.chart.get());
                }
            }
            for (size_t i = 0; i < sheets.size(); ++i) {
                writeSheet(sheets[i].first, *sheets[i].second);
                if (rows && *rows && sheets[i].second == streamed)
                    writeRows(sheets[i].first, *sheets[i].second);
                if (int(i) == book.activeSheetIndex())
                    worksheet_activate(sheets[i].first);
            }
            for (auto &[cs, model] : chartSheets) {
                if (model->series().empty())
                    throw VbError(QStringLiteral("Il grafico del foglio non ha serie di dati"), FileAccessError);
                lxw_chart *c = workbook_add_chart(wb, chartType(model->type()));
                writeChart(c, *model);
                check(chartsheet_set_chart(cs, c), QStringLiteral("foglio grafico"));
            }
        } catch (...) {
            // Closing frees the library's workbook; the half-written file is removed by the caller.
            workbook_close(wb);
            throw;
        }
        const lxw_error err = workbook_close(wb);
        if (err != LXW_NO_ERROR)
            throw VbError(QStringLiteral("Impossibile scrivere il file \"%1\": %2")
                              .arg(QDir::toNativeSeparators(shown), QString::fromUtf8(lxw_strerror(err))),
                          FileAccessError);
        // The library writes each part into a temporary file, and from there into the package, without
        // checking those writes: a disk that fills (the temporary folder's, most often) leaves parts cut
        // short while it reports success. The package is read back before it may replace anything.
        if (!detail::packageIsWhole(file))
            throw VbError(QStringLiteral("Impossibile scrivere il file \"%1\": il file scritto è incompleto; lo "
                                         "spazio su disco, nella sua cartella o in quella dei file temporanei "
                                         "(\"%2\"), può non bastare")
                              .arg(QDir::toNativeSeparators(shown), QDir::toNativeSeparators(QDir::tempPath())),
                          FileAccessError);
    }
};

#endif // NUVE_HAVE_XLSXWRITER

void Workbook::saveAs(const QString &path)
{
    saveFile(path, nullptr, nullptr);
}

void Workbook::saveAsStreaming(const QString &path, const Worksheet &sheet, const RowSource &rows)
{
    saveFile(path, &sheet, &rows);
}

void Workbook::saveFile(const QString &path, const Worksheet *streamed, const RowSource *rows)
{
    if (path.isEmpty())
        throw VbError(QStringLiteral("Nome del file mancante"), FileAccessError);
    for (const Slot &s : m_slots) {
        bool empty = s.chart && s.chart->series().empty();
        if (s.sheet)
            for (const auto &chart : s.sheet->charts())
                empty = empty || chart->series().empty();
        if (empty)
            throw VbError(QStringLiteral("Un grafico del foglio \"%1\" non ha serie di dati").arg(s.name()),
                          FileAccessError);
    }
#ifdef NUVE_HAVE_XLSXWRITER
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    if (!QDir(dir).exists())
        throw VbError(QStringLiteral("La cartella \"%1\" non esiste").arg(QDir::toNativeSeparators(dir)),
                      FileAccessError);
    // A new file beside the target, swapped in once complete.
    vb::SwapFile swap(target.absoluteFilePath(), vb::SwapFile::Noted);
    swap.createWork();  // as private as the workbook it replaces from its first byte
    WorkbookWriter writer(*this);
    writer.constantMemory = streamed != nullptr;
    writer.streamed = streamed;
    writer.rows = rows;
    writer.write(swap.workPath(), swap.target());
    swap.commit();
    m_path = target.absoluteFilePath();
#else
    Q_UNUSED(streamed);
    Q_UNUSED(rows);
    throw VbError(QStringLiteral("La scrittura di file .xlsx non è disponibile in questa installazione"),
                  FileAccessError);
#endif
}

void Workbook::save()
{
    if (m_path.isEmpty())
        throw VbError(QStringLiteral("La cartella di lavoro non ha ancora un nome di file"), FileAccessError);
    saveAs(m_path);
}

namespace {

// The reports folder's path, whether it is there or not.
QString reportsFolderPath()
{
    if (!g_reportsFolder.isEmpty())
        return g_reportsFolder;
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath();
    return docs + QStringLiteral("/NUVE");
}

}  // namespace

QString reportsFolder()
{
    const QString folder = reportsFolderPath();
    if (!QDir().mkpath(folder))
        throw VbError(QStringLiteral("Impossibile creare la cartella \"%1\"").arg(QDir::toNativeSeparators(folder)),
                      FileAccessError);
    return folder;
}

void setReportsFolder(const QString &folder)
{
    g_reportsFolder = folder;
}

namespace {

// A new file name in the reports folder: the name given, the date and time, and a number if needed.
QString reportsPath(const QString &baseName)
{
    QString stem = baseName;
    stem.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]")), QStringLiteral("_"));
    stem = stem.trimmed();
    if (stem.isEmpty())
        stem = QStringLiteral("Cartella");
    const QString folder = reportsFolder();
    const QString base = folder + QLatin1Char('/') + stem + QLatin1Char(' ')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss"));
    QString path = base + QStringLiteral(".xlsx");
    for (int k = 2; QFileInfo::exists(path); ++k)
        path = base + QStringLiteral(" (%1).xlsx").arg(k);
    return path;
}

}  // namespace

QString Workbook::saveInReports(const QString &baseName)
{
    saveAs(reportsPath(baseName));
    return m_path;
}

QString Workbook::saveInReportsStreaming(const QString &baseName, const RowSource &rows)
{
    const QString path = reportsPath(baseName);
    saveAsStreaming(path, activeSheet(), rows);
    return path;
}

void setStreamedRowLimitForTests(int rows)
{
    streamedRowLimit = rows;
}

} // namespace xl
