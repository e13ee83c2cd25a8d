// Workbooks too large to hold: saved in constant memory with rows streamed below a sheet's own cells,
// and read back one row at a time.
#include <gtest/gtest.h>

#include "platform/runtime/error.h"
#include "platform/xlsx/xlsx.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

using namespace xl;

namespace {

// The rows a SheetReader gives for the active sheet: row number and values.
QList<std::pair<int, QVariantList>> allRows(SheetReader &r)
{
    QList<std::pair<int, QVariantList>> out;
    int row = 0;
    QVariantList values;
    while (r.nextRow(row, values))
        out.append({row, values});
    return out;
}

QString streamError(const std::function<void(RowWriter &)> &rows, Workbook &wb, const QString &file)
{
    try {
        wb.saveAsStreaming(file, wb.worksheet(0), rows);
    } catch (const VbError &e) {
        return e.description();
    }
    return {};
}

} // namespace

TEST(XlsxStream, StreamedRowsFollowTheSheetsOwnCells)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("grande.xlsx");
    Workbook wb(2);
    Worksheet &ws = wb.worksheet(0);
    ws.setValue(1, 1, QStringLiteral("riga 1\nriga 2"));
    ws.cells(1, 1).setWrapText(true);
    ws.range(QStringLiteral("2:2")).setRowHeight(30);
    ws.setValue(2, 2, QStringLiteral("intestazione"));
    ws.freezePanes(2, 0);
    wb.worksheet(1).setValue(1, 1, QStringLiteral("altro foglio"));
    constexpr int n = 3000;
    wb.saveAsStreaming(file, ws, [](RowWriter &rows) {
        for (int r = 3; r < 3 + n; ++r) {
            rows.setValue(r, 2, QStringLiteral("testo %1").arg(r)); // columns in any order within a row
            rows.setValue(r, 1, r);
            rows.setValue(r, 3, QDate(2000, 1, 1).addDays(r));
            rows.setValue(r, 4, r % 2 == 0);
            rows.setValue(r, 5, QVariant()); // nothing
            rows.setValue(r, 6, QString());  // nothing
        }
        rows.setValue(3 + n, 1, QStringLiteral("a\x01" "b\tc\r\nd _x0041_ €"));
    });

    Workbook back = Workbook::open(file);
    Worksheet &b = back.worksheet(0);
    EXPECT_EQ(b.value(1, 1).toString(), QStringLiteral("riga 1\nriga 2"));
    EXPECT_TRUE(b.style(1, 1).wrap.value_or(false));
    EXPECT_NEAR(b.rowHeight(2), 30, 0.01);
    EXPECT_EQ(b.frozenPanes(), std::make_pair(2, 0));
    EXPECT_EQ(b.lastRow(), 3 + n);
    EXPECT_EQ(b.value(3 + n, 1).toString(), QStringLiteral("a\x01" "b\tc\r\nd _x0041_ €"));
    EXPECT_EQ(b.lastColumn(), 4);
    EXPECT_EQ(b.value(3, 1).toDouble(), 3.0);
    EXPECT_EQ(b.value(2 + n, 2).toString(), QStringLiteral("testo %1").arg(2 + n));
    EXPECT_EQ(b.value(10, 3), QVariant(QDate(2000, 1, 11)));
    EXPECT_EQ(b.value(10, 4), QVariant(true));
    EXPECT_EQ(back.worksheet(1).value(1, 1).toString(), QStringLiteral("altro foglio"));

    // Row by row: the same values, the declared size, the other sheet on request.
    SheetReader r(file);
    EXPECT_EQ(r.sheetNames(), (QStringList{"Foglio1", "Foglio2"}));
    EXPECT_EQ(r.activeSheetIndex(), 0);
    EXPECT_EQ(r.declaredLastRow(), 3 + n);
    const auto rows = allRows(r);
    ASSERT_EQ(rows.size(), 3 + n);
    EXPECT_EQ(rows.back().second, QVariantList{QStringLiteral("a\x01" "b\tc\r\nd _x0041_ €")});
    EXPECT_EQ(rows[0].first, 1);
    EXPECT_EQ(rows[0].second, QVariantList{QStringLiteral("riga 1\nriga 2")});
    EXPECT_EQ(rows[1].second, (QVariantList{QVariant(), QStringLiteral("intestazione")}));
    EXPECT_EQ(rows[7].second, (QVariantList{8.0, QStringLiteral("testo 8"), QDate(2000, 1, 9), true}));
    r.selectSheet(1);
    EXPECT_EQ(allRows(r), (QList<std::pair<int, QVariantList>>{{1, {QStringLiteral("altro foglio")}}}));
}

TEST(XlsxStream, ReaderSkipsEmptyRowsAndReadsSharedTexts)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("condivisi.xlsx");
    Workbook wb(1);
    Worksheet &ws = wb.worksheet(0);
    ws.setValue(2, 3, QStringLiteral("stesso"));
    ws.setValue(5, 1, QStringLiteral("stesso"));
    ws.cells(5, 2).setValue(40000.0).setNumberFormat(QStringLiteral("dd/mm/yyyy"));
    ws.setValue(5, 3, QStringLiteral("_x0041_ resta com'è"));
    ws.cells(7, 1).setBold(); // a format without a value: no row
    wb.saveAs(file);

    SheetReader r(file);
    EXPECT_EQ(allRows(r), (QList<std::pair<int, QVariantList>>{
                              {2, {QVariant(), QVariant(), QStringLiteral("stesso")}},
                              {5, {QStringLiteral("stesso"), QDate(2009, 7, 6), QStringLiteral("_x0041_ resta com'è")}}}));
    int row = 0;
    QVariantList values{1};
    EXPECT_FALSE(r.nextRow(row, values)); // and stays at the end
    EXPECT_TRUE(values.isEmpty());
}

TEST(XlsxStream, RefusalsOfTheStreamedSave)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("rifiutato.xlsx");
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("prima");
    old.close();

    Workbook wb(1);
    wb.worksheet(0).setValue(3, 1, QStringLiteral("intestazione"));
    // A row that is not below the rows written so far.
    EXPECT_NE(streamError([](RowWriter &rows) { rows.setValue(3, 2, 1); }, wb, file), QString());
    EXPECT_NE(streamError([](RowWriter &rows) {
                  rows.setValue(5, 1, 1);
                  rows.setValue(4, 1, 1);
              }, wb, file),
              QString());
    // Merged areas cannot be written row by row.
    wb.worksheet(0).range(QStringLiteral("A1:B1")).merge();
    EXPECT_TRUE(streamError([](RowWriter &) {}, wb, file).contains(QStringLiteral("celle unite")));
    // The earlier file stays whole.
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("prima"));
}

TEST(XlsxStream, OldBinaryWorkbooksAreNamedAsSuch)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("vecchio.xls");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(1024, '\0'));
    f.close();
    for (const auto &open : std::vector<std::function<void()>>{[&] { Workbook::open(file); },
                                                              [&] { SheetReader r(file); }}) {
        try {
            open();
            ADD_FAILURE() << "no error";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("vecchio formato binario (.xls)")))
                << e.description().toStdString();
        }
    }
}

// Rows beyond the last a sheet takes go on a new sheet after the others, with the streamed sheet's
// columns; each sheet's widths fit its own rows. Without a new sheet such a row is refused.
TEST(XlsxStream, RowsBeyondTheLastOfASheetGoOnANewSheet)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("seguito.xlsx");
    Workbook wb(2);
    Worksheet &ws = wb.worksheet(0);
    wb.renameWorksheet(ws, QStringLiteral("Dati"));
    wb.renameWorksheet(wb.worksheet(1), QStringLiteral("Dati (2)"));  // the first continuation's name is taken
    ws.range(QStringLiteral("B:B")).setHorizontalAlignment(HAlign::Right);
    ws.setValue(1, 1, QStringLiteral("intestazione"));
    setStreamedRowLimitForTests(4);
    struct Ripristino {
        ~Ripristino() { setStreamedRowLimitForTests(0); }
    } ripristino;
    wb.saveAsStreaming(file, ws, [](RowWriter &rows) {
        rows.fitColumns(1, 2);
        EXPECT_EQ(rows.lastRow(), 4);
        int foglio = 0;
        for (int n = 1; n <= 9; ++n) {  // rows 2..4, then 1..4, then 1..2
            const int r = foglio == 0 ? n + 1 : n - 3 - 4 * (foglio - 1);
            if (r > rows.lastRow()) {
                rows.continueOnNewSheet();
                ++foglio;
                --n;
                continue;
            }
            rows.setValue(r, 1, n);
            rows.setValue(r, 2, QString(n == 8 ? 30 : 2, QLatin1Char('x')));
        }
    });
    Workbook back = Workbook::open(file);
    ASSERT_EQ(back.worksheetCount(), 4);
    EXPECT_EQ(back.worksheet(2).name(), QStringLiteral("Dati (3)"));
    EXPECT_EQ(back.worksheet(3).name(), QStringLiteral("Dati (4)"));
    EXPECT_EQ(back.worksheet(0).value(4, 1).toDouble(), 3.0);
    EXPECT_EQ(back.worksheet(2).value(1, 1).toDouble(), 4.0);
    EXPECT_EQ(back.worksheet(2).value(4, 1).toDouble(), 7.0);
    EXPECT_EQ(back.worksheet(3).value(1, 1).toDouble(), 8.0);
    EXPECT_EQ(back.worksheet(3).value(2, 1).toDouble(), 9.0);
    EXPECT_EQ(back.worksheet(3).lastRow(), 2);
    EXPECT_EQ(back.worksheet(3).style(5, 2).hAlign, HAlign::Right);  // the column's own style
    EXPECT_GT(back.worksheet(3).columnWidth(2), back.worksheet(2).columnWidth(2) + 10);
    EXPECT_EQ(back.worksheet(1).lastRow(), 0);
    EXPECT_EQ(back.activeSheetIndex(), 0);

    // Past the last row without a new sheet: refused.
    EXPECT_TRUE(streamError([](RowWriter &rows) { rows.setValue(5, 1, 1); }, wb, file).contains(QStringLiteral("A5")));
}
