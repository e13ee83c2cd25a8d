/*
 * Tests the xl spreadsheet layer end to end: column names and the colour palette, address parsing,
 * layered formats, writing a workbook and reading it back, refusing broken or foreign files with a
 * message that names the file, saves that fail or run out of room without harming the earlier
 * file, the package check in detail, the reports folder, column moves, chart options and file
 * permissions. Two helpers support them: makeZip builds arbitrary packages with libzip, and
 * readError turns a failed Workbook::open into its description. Each test works in its own
 * QTemporaryDir. Process-wide settings such as the reports folder, TMPDIR and the umask are set
 * inside a test and put back before it ends.
 */
#include <gtest/gtest.h>

#include "platform/runtime/error.h"
#include "platform/xlsx/xlsx.h"
#include "platform/xlsx/xlsx_p.h"
#include "tests/common/testutil.h"
#include "tests/common/zip_fixture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>
#include <zip.h>

using namespace xl;

namespace {

// The text of one part of a written package, read straight from the ZIP.
QByteArray zipPart(const QString &file, const char *part)
{
    // Lets a test check the raw XML of one part, such as a chart, instead of going through
    // Workbook::open.
    return testutil::parteZip(file, part);
}

// A ZIP holding the given entries.
void makeZip(const QString &file, const std::vector<std::pair<const char *, QByteArray>> &entries)
{
    int err = 0;
    // ZIP_TRUNCATE replaces any archive already at that name, so a caller can reuse one file name,
    // as the pane test does with riquadro.xlsx.
    zip_t *z = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // An ASSERT in a void helper only returns from the helper, so callers that must stop wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(z, nullptr);
    for (const auto &[name, data] : entries) {
        // With freep set to 0, libzip neither copies nor frees the buffer, so each QByteArray in
        // entries must stay alive until zip_close. That holds because entries outlives the whole
        // function.
        zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        // Names are stored exactly as given, including ones like "../evil.xml", so the reader's
        // own checks on entry names get exercised.
        ASSERT_GE(zip_file_add(z, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
    }
    // libzip writes the archive only at zip_close, so a non-zero result here means no usable file
    // was produced.
    ASSERT_EQ(zip_close(z), 0);
}

// Returns an empty string when the open succeeds and the error's description when it throws
// VbError. Callers can therefore check both that a file is refused and what the message says. Any
// other exception is not caught and fails the test.
QString readError(const QString &path)
{
    try {
        Workbook::open(path);
    } catch (const VbError &e) {
        return e.description();
    }
    return {};
}

} // namespace

// Column names count in base 26 with no zero digit. For 27: 27-1=26, 26%26=0 gives 'A', 26/26=1,
// 1-1=0 gives 'A', so "AA". For 702: 701%26=25 gives 'Z' and 701/26=26 gives 'Z', so "ZZ". 16384
// is "XFD", the last column.
TEST(Xlsx, ColumnNamesAndPalette)
{
    const std::vector<std::pair<int, QString>> names = {
        {1, "A"}, {26, "Z"}, {27, "AA"}, {30, "AD"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto &[n, s] : names) {
        EXPECT_EQ(columnName(n), s);
        EXPECT_EQ(columnNumber(s), n);
        // Parsing ignores case, so "xfd" gives the same number as "XFD".
        EXPECT_EQ(columnNumber(s.toLower()), n);
    }
    // 0 is the answer for anything that is not a column: "XFE" lies one past XFD, and "A1" carries
    // a row.
    EXPECT_EQ(columnNumber("XFE"), 0);
    EXPECT_EQ(columnNumber("A1"), 0);

    // Palette indices run from 1 to 56, and 57 gives an invalid QColor.
    EXPECT_EQ(paletteColor(1), QColor(0, 0, 0));
    EXPECT_EQ(paletteColor(3), QColor(255, 0, 0));
    EXPECT_EQ(paletteColor(6), QColor(255, 255, 0));
    EXPECT_EQ(paletteColor(8), QColor(0, 255, 255));
    EXPECT_EQ(paletteColor(15), QColor(192, 192, 192));
    EXPECT_EQ(paletteColor(56), QColor(0x33, 0x33, 0x33));
    EXPECT_FALSE(paletteColor(57).isValid());
    EXPECT_EQ(paletteIndex(qRgb(0, 0, 255)), 5); // also entry 32: the lower index wins
    // (250,250,2) matches no entry exactly, so the closest one, yellow at index 6, is chosen.
    EXPECT_EQ(paletteIndex(qRgb(250, 250, 2)), 6); // nearest
}

TEST(Xlsx, Addresses)
{
    Workbook wb;
    Worksheet &ws = wb.activeSheet();
    // One address text, the bounds it must parse to, and the form address() must give back.
    struct Case { const char *text; int r1, c1, r2, c2; const char *back; };
    // "$C$3:$A$1" shows that dollar signs are dropped and the corners are reordered so first ≤
    // last. Whole columns run from row 1 to MaxRows, whole rows from column 1 to MaxColumns, and
    // address() gives back the short form ("A:Z", "2:2").
    const Case cases[] = {
        {"A1", 1, 1, 1, 1, "A1"},           {"b3", 3, 2, 3, 2, "B3"},
        {"A2:M2", 2, 1, 2, 13, "A2:M2"},    {"$C$3:$A$1", 1, 1, 3, 3, "A1:C3"},
        {"A:Z", 1, 1, MaxRows, 26, "A:Z"},  {"H:M", 1, 8, MaxRows, 13, "H:M"},
        {"2:2", 2, 1, 2, MaxColumns, "2:2"}, {"AD30", 30, 30, 30, 30, "AD30"},
    };
    for (const Case &c : cases) {
        const Range r = ws.range(QString::fromLatin1(c.text));
        EXPECT_EQ(r.firstRow(), c.r1) << c.text;
        EXPECT_EQ(r.firstColumn(), c.c1) << c.text;
        EXPECT_EQ(r.lastRow(), c.r2) << c.text;
        EXPECT_EQ(r.lastColumn(), c.c2) << c.text;
        EXPECT_EQ(r.address(), QString::fromLatin1(c.back));
    }
    // Refused are an empty text, a column or a row alone, row 0, a column past XFD, an unfinished
    // second corner, three corners, a sign, and a row past the last one.
    for (const char *bad : {"", "A", "1", "A0", "XFE1", "A1:B", "A1:C3:D4", "A-1", "A1048577"})
        EXPECT_THROW(ws.range(QString::fromLatin1(bad)), VbError) << bad;
    // cells() counts from 1 and stops at MaxColumns, so both ends are checked.
    EXPECT_THROW(ws.cells(0, 1), VbError);
    EXPECT_THROW(ws.cells(1, MaxColumns + 1), VbError);
    // A value cannot be set on a whole column, though formats can, as the next test shows.
    EXPECT_THROW(ws.range("A:A").setValue(1), VbError);
}

// Formats given to whole columns reach the cells written there before and after, and a format given
// later wins where a formatted row crosses a formatted column.
TEST(Xlsx, FormatLayers)
{
    Workbook wb;
    Worksheet &ws = wb.activeSheet();
    ws.cells(4, 8).setValue(0.5).setBold();
    ws.range("H:M").setStyle("Percent").setHorizontalAlignment(HAlign::Right);
    // Written after the column format, I5 picks it up too.
    ws.cells(5, 9).setValue(0.125);
    // The built-in "Percent" style is expected to show as number format "0%".
    EXPECT_EQ(ws.style(4, 8).numberFormat.value_or(""), "0%");
    EXPECT_TRUE(ws.style(4, 8).bold.value_or(false));
    EXPECT_EQ(ws.style(5, 9).numberFormat.value_or(""), "0%");
    EXPECT_EQ(ws.style(5, 9).hAlign, HAlign::Right);
    // G5 lies outside H:M, so it has no number format at all, not even an empty one.
    EXPECT_FALSE(ws.style(5, 7).numberFormat.has_value());

    // Row 2 is filled first and column B second, so B2 takes B's fill 8 while C2 keeps the row's
    // fill 6. Filling row 2 again with 3 makes it the later layer, and B2 turns to 3.
    ws.range("2:2").setFill(6);
    ws.range("B:B").setFill(8);
    EXPECT_EQ(ws.style(2, 2).fillIndex, 8);
    EXPECT_EQ(ws.style(2, 3).fillIndex, 6);
    ws.range("2:2").setFill(3);
    EXPECT_EQ(ws.style(2, 2).fillIndex, 3);
    // 57 is past the palette, and "Fancy" is not a known style; both throw instead of being
    // ignored.
    EXPECT_THROW(ws.range("A1").setFill(57), VbError);
    EXPECT_THROW(ws.range("A1").setStyle("Fancy"), VbError);
}

TEST(Xlsx, WrittenWorkbookReadsBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("prova.xlsx");
    {
        // Everything is written inside this scope, so the Workbook is gone before the file is
        // opened again and only the file carries the data.
        Workbook wb;
        Worksheet &ws = wb.activeSheet();
        const QStringList captions = {"Nome", "Paese", "Data", "Quota", "Importo"};
        for (int j = 0; j < captions.size(); ++j)
            ws.cells(1, j + 1).setValue(captions[j]);
        ws.range("A1:E1").setFill(8).setBold();
        ws.cells(2, 1).setValue(QString::fromUtf8("Città di Castello"));
        ws.cells(2, 2).setValue("Italia");
        ws.cells(2, 3).setValue(QDate(2005, 6, 21)).setNumberFormat("dd/mm/yyyy");
        ws.cells(2, 4).setValue(0.125).setStyle("Percent");
        ws.cells(2, 5).setValue(1234567).setNumberFormat("#,##0");
        ws.cells(3, 3).setValue(QDate(2005, 6, 1)).setNumberFormat("mmm-yy");
        ws.cells(3, 4).setValue(-0.3333).setNumberFormat("0.00%");
        ws.cells(4, 3).setValue(QDate(1999, 12, 31)); // no format of its own
        ws.cells(4, 1).setValue("riga uno\nriga due");
        ws.cells(4, 2).setValue(true);
        // Column 30 (AD) lies past Z. It checks that lastColumn counts it and that the second
        // autoFitColumns call reaches it.
        ws.cells(2, 30).setValue("oltre la Z");
        ws.cells(3, 30).setValue(42);
        // Merge returns a range that takes the alignment, and the value is written into the first
        // cell only afterwards.
        ws.range("A6:C6").merge().setHorizontalAlignment(HAlign::Center);
        ws.cells(6, 1).setValue("Totale");
        // Only the outer edges get a border: A8 has top and left, B8 has top but no left, and C9
        // has bottom and right.
        ws.range("A8:C9").setBorderAround();
        ws.cells(10, 1).setValue("").setFontColor(3).setFontSize(14).setFontName("Arial");
        // The fit runs first and B's explicit width of 20 is set after it, so 20 is what is read
        // back.
        ws.autoFitColumns(1, 26);
        ws.range("B:B").setColumnWidth(20);
        ws.autoFitColumns(30, 30);
        ws.range("1:1").setRowHeight(30);
        // freezePanes(1, 0) freezes the first row and no columns, and frozenPanes gives back the
        // same pair.
        ws.freezePanes(1, 0);

        Chart &line = ws.addChart(ChartType::Line, {1, 1, 300, 30, 400, 250});
        line.setTitle("Curva Logaritmica");
        // Values come first, then categories, then the series name. The reference is expected in
        // the chart XML as Foglio1!$E$2:$E$3.
        line.addSeries(ws.range("E2:E3"), ws.range("C2:C3"), "Importo");
        line.valueAxis().logBase = 10;
        line.valueAxis().title = "Strutture";
        line.categoryAxis().labelRotation = -45;
        line.setLegendVisible(false);

        Worksheet &countries = wb.addWorksheet("Paesi");
        countries.cells(1, 1).setValue("Italia");
        countries.cells(1, 2).setValue(1);
        // A chart sheet is not a worksheet, so worksheetCount stays 2 after reading back.
        Chart &area = wb.addChartSheet(ChartType::Area, "Grafico");
        area.setSourceData(countries.range("A1:B1"));
        wb.saveAs(file);
        // After saveAs, path() holds the absolute form of the name it was given.
        EXPECT_EQ(wb.path(), QFileInfo(file).absoluteFilePath());
    }

    Workbook back = Workbook::open(file);
    ASSERT_EQ(back.worksheetCount(), 2);
    EXPECT_EQ(back.activeSheetIndex(), 0);
    EXPECT_EQ(back.worksheet(1).name(), "Paesi");
    Worksheet &ws = back.activeSheet();
    // A new workbook's first sheet is named "Foglio1".
    EXPECT_EQ(ws.name(), "Foglio1");

    for (int j = 1; j <= 5; ++j) {
        EXPECT_TRUE(ws.style(1, j).bold.value_or(false)) << j;
        EXPECT_EQ(ws.style(1, j).fillIndex.value_or(0), 8) << j;
    }
    EXPECT_EQ(ws.value(1, 2), QVariant("Paese"));
    EXPECT_FALSE(ws.style(2, 1).bold.value_or(false));
    EXPECT_EQ(ws.style(2, 1).fillIndex.value_or(0), 0);
    EXPECT_EQ(ws.value(2, 1).toString(), QString::fromUtf8("Città di Castello"));
    EXPECT_EQ(ws.value(2, 3), QVariant(QDate(2005, 6, 21)));
    EXPECT_EQ(ws.style(2, 3).numberFormat.value_or(""), "dd/mm/yyyy");
    EXPECT_DOUBLE_EQ(ws.value(2, 4).toDouble(), 0.125);
    EXPECT_EQ(ws.style(2, 4).numberFormat.value_or(""), "0%");
    // Integers are written as numbers and read back as Double, not as int.
    EXPECT_EQ(ws.value(2, 5).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(ws.value(2, 5).toDouble(), 1234567);
    EXPECT_EQ(ws.style(2, 5).numberFormat.value_or(""), "#,##0");
    EXPECT_EQ(ws.value(3, 3), QVariant(QDate(2005, 6, 1)));
    EXPECT_EQ(ws.style(3, 3).numberFormat.value_or(""), "mmm-yy");
    EXPECT_EQ(ws.style(3, 4).numberFormat.value_or(""), "0.00%");
    EXPECT_EQ(ws.value(4, 3), QVariant(QDate(1999, 12, 31)));
    EXPECT_EQ(ws.value(4, 1).toString(), "riga uno\nriga due");
    EXPECT_EQ(ws.value(4, 2), QVariant(true));
    EXPECT_EQ(ws.value(2, 30).toString(), "oltre la Z");
    EXPECT_DOUBLE_EQ(ws.value(3, 30).toDouble(), 42);
    EXPECT_EQ(ws.lastColumn(), 30);
    EXPECT_FALSE(ws.value(10, 1).isValid());
    EXPECT_EQ(ws.style(10, 1).fontColorIndex.value_or(0), 3);
    EXPECT_EQ(ws.style(10, 1).fontSize.value_or(0), 14);
    EXPECT_EQ(ws.style(10, 1).fontName.value_or(""), "Arial");

    ASSERT_EQ(ws.mergedRanges().size(), 1u);
    EXPECT_EQ(ws.mergedRanges()[0].address(), "A6:C6");
    EXPECT_EQ(ws.value(6, 1).toString(), "Totale");
    EXPECT_EQ(ws.style(6, 1).hAlign, HAlign::Center);
    EXPECT_TRUE(ws.style(8, 1).borderTop.value_or(false));
    EXPECT_TRUE(ws.style(8, 1).borderLeft.value_or(false));
    EXPECT_FALSE(ws.style(8, 2).borderLeft.value_or(false));
    EXPECT_TRUE(ws.style(9, 3).borderBottom.value_or(false));
    EXPECT_TRUE(ws.style(9, 3).borderRight.value_or(false));

    // Widths: B as set after the fit, A fitted to its longest line,
    // AD fitted although it lies past Z, C (dates) at least as wide as "dd/mm/yyyy".
    EXPECT_NEAR(ws.columnWidth(2), 20, 0.01);
    // "Città di Castello" has 17 characters, so the fitted width must exceed 13.6 and stay below
    // 30.
    EXPECT_GT(ws.columnWidth(1), QString::fromUtf8("Città di Castello").size() * 0.8);
    EXPECT_LT(ws.columnWidth(1), 30);
    EXPECT_GT(ws.columnWidth(30), DefaultColumnWidth);
    EXPECT_GE(ws.columnWidth(3), 10);
    EXPECT_NEAR(ws.rowHeight(1), 30, 0.01);
    EXPECT_EQ(ws.frozenPanes(), std::make_pair(1, 0));

    // Charts are checked in the raw XML of their parts.
    const QByteArray chart = zipPart(file, "xl/charts/chart1.xml");
    EXPECT_TRUE(chart.contains("<c:lineChart>"));
    EXPECT_TRUE(chart.contains("<c:logBase val=\"10\"/>"));
    EXPECT_TRUE(chart.contains("Curva Logaritmica"));
    EXPECT_TRUE(chart.contains("Foglio1!$E$2:$E$3"));
    EXPECT_TRUE(zipPart(file, "xl/charts/chart2.xml").contains("<c:areaChart>"));
    // The chart sheet's own part must exist and not be empty.
    EXPECT_FALSE(zipPart(file, "xl/chartsheets/sheet1.xml").isEmpty());
}

// A shipped workbook used as the starting content: its sheets, values and formats survive a save.
TEST(Xlsx, OpenedWorkbookIsTheStartOfANewOne)
{
    QTemporaryDir dir;
    const QString model = dir.filePath("modello.xlsx"), copy = dir.filePath("copia.xlsx");
    {
        Workbook wb;
        Worksheet &ws = wb.activeSheet();
        ws.cells(2, 1).setValue("tipo");
        ws.cells(2, 2).setValue("sesso");
        ws.range("A2:B2").setBold();
        ws.range("A:A").setColumnWidth(12.5);
        wb.addWorksheet("Paesi").cells(1, 1).setValue("Italia");
        wb.setActiveSheet(1);
        wb.saveAs(model);
    }
    Workbook wb = Workbook::open(model);
    EXPECT_EQ(wb.activeSheet().name(), "Paesi");
    // Lookup by name ignores case: "foglio1" finds "Foglio1".
    Worksheet &data = wb.worksheet("foglio1");
    EXPECT_EQ(data.value(2, 1).toString(), "tipo");
    data.cells(1, 1).setValue("1=Struttura\n2=Aderente\n");
    data.cells(4, 1).setValue(2);
    // setActiveSheet also accepts the sheet itself, and the copy opens on it.
    wb.setActiveSheet(data);
    // Saving the opened workbook under a new name must carry over what it did not touch: B2's text
    // and bold, A's width and the other sheet.
    wb.saveAs(copy);

    Workbook back = Workbook::open(copy);
    Worksheet &ws = back.activeSheet();
    EXPECT_EQ(ws.name(), "Foglio1");
    EXPECT_EQ(ws.value(1, 1).toString(), "1=Struttura\n2=Aderente\n");
    EXPECT_EQ(ws.value(2, 2).toString(), "sesso");
    EXPECT_TRUE(ws.style(2, 2).bold.value_or(false));
    EXPECT_DOUBLE_EQ(ws.value(4, 1).toDouble(), 2);
    EXPECT_NEAR(ws.columnWidth(1), 12.5, 1.0 / 7); // widths snap to whole pixels
    EXPECT_EQ(back.worksheet(1).value(1, 1).toString(), "Italia");
}

TEST(Xlsx, BadFilesAreReportedNotCrashed)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("buono.xlsx");
    Workbook wb;
    wb.activeSheet().cells(1, 1).setValue("x");
    // A real package gives the bytes that are cut in half further down.
    wb.saveAs(good);

    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();

    const QString text = dir.filePath("testo.xlsx");
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    // Plain text under an .xlsx name.
    t.write("tipo;sesso\n1;H\n");
    t.close();

    const QString cut = dir.filePath("troncato.xlsx");
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    // Half a package: the ZIP's central directory at the end is lost.
    c.write(bytes.left(bytes.size() / 2));
    c.close();

    const QString empty = dir.filePath("vuoto.xlsx");
    // A file of zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);

    const QString noBook = dir.filePath("senza.xlsx");
    // A valid ZIP that holds no workbook part.
    makeZip(noBook, {{"hello.txt", "ciao"}});

    const QString escape = dir.filePath("fuga.xlsx");
    makeZip(escape, {{"[Content_Types].xml", "<Types/>"}, {"../evil.xml", "<x/>"}});

    const QString badXml = dir.filePath("xmlrotto.xlsx");
    // A workbook part whose XML stops in the middle of a tag.
    makeZip(badXml, {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\""}});

    // Together with a path that does not exist, each case must fail with a message that contains
    // the file's name.
    for (const QString &path : {text, cut, empty, noBook, escape, badXml, dir.filePath("manca.xlsx")}) {
        const QString why = readError(path);
        EXPECT_FALSE(why.isEmpty()) << path.toStdString();
        EXPECT_TRUE(why.contains(QFileInfo(path).fileName())) << why.toStdString();
    }
    EXPECT_TRUE(readError(escape).contains("../evil.xml"));
}

TEST(Xlsx, FailedSaveIsReportedAndLeavesNoTrace)
{
    QTemporaryDir dir;
    Workbook wb;
    wb.activeSheet().cells(1, 1).setValue(1);
    // The folder named in the path does not exist, so the save throws.
    EXPECT_THROW(wb.saveAs(dir.filePath("manca/prova.xlsx")), VbError);

    // The target is a folder: the finished file cannot take its place.
    ASSERT_TRUE(QDir(dir.path()).mkdir("cartella.xlsx"));
    try {
        wb.saveAs(dir.filePath("cartella.xlsx"));
        ADD_FAILURE() << "saving over a folder succeeded";
    } catch (const VbError &e) {
        EXPECT_TRUE(e.description().contains("cartella.xlsx"));
    }
    // QDir::Hidden also counts dot-named files, so no work file may be left behind. The folder
    // itself is not a file and is not counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // A chart sheet without data is refused before anything is written; the earlier file stays.
    const QString file = dir.filePath("prova.xlsx");
    // A good file with 1 in A1 is saved first. Then A1 becomes 2 and an empty chart sheet is
    // added, and save() to the same path must throw while the file still holds 1.
    wb.saveAs(file);
    wb.activeSheet().cells(1, 1).setValue(2);
    wb.addChartSheet(ChartType::Line);
    EXPECT_THROW(wb.save(), VbError);
    EXPECT_DOUBLE_EQ(Workbook::open(file).activeSheet().value(1, 1).toDouble(), 1);

    Workbook fresh;
    // A workbook that was never saved has no path, so save() throws.
    EXPECT_THROW(fresh.save(), VbError);
}

// The writing library reports success for a workbook whose parts it could not write whole: a disk that
// fills while it is written (a limited file size, its signal ignored, in a process of its own; or a
// small temporary folder) is told, naming the file, and the earlier workbook stays byte for byte.
TEST(Xlsx, AWorkbookCutShortByAFullDiskIsToldAndLeavesTheOldOne)
{
    QTemporaryDir dir;
    // Writes a header and rows 2 to 2999 with text, number and date columns. With aFlusso set, the
    // rows are produced inside the saveAsStreaming callback through RowWriter, and ws holds only
    // the header. Otherwise they go into the sheet first and saveAs writes them.
    const auto scrivi = [](const QString &file, bool aFlusso) {
        Workbook wb;
        Worksheet &ws = wb.activeSheet();
        ws.setValue(1, 1, QStringLiteral("Cognome"));
        const auto riga = [](auto &&metti, int r) {
            metti(r, 1, QStringLiteral("Cognome %1 di prova").arg(r * 7919 % 100003));
            metti(r, 2, QStringLiteral("Via %1").arg(r));
            metti(r, 3, r);
            metti(r, 4, QDate(2000, 1, 1).addDays(r));
        };
        if (aFlusso) {
            wb.saveAsStreaming(file, ws, [&](RowWriter &righe) {
                for (int r = 2; r < 3000; ++r)
                    riga([&](int rr, int c, const QVariant &v) { righe.setValue(rr, c, v); }, r);
            });
        } else {
            for (int r = 2; r < 3000; ++r)
                riga([&](int rr, int c, const QVariant &v) { ws.setValue(rr, c, v); }, r);
            wb.saveAs(file);
        }
    };
    const QString path = dir.filePath("elenco.xlsx");
    {
        // A whole workbook passes the reading back whatever its texts hold: markup, quotes, blanks.
        const QString segni = QStringLiteral("<a href=\"x\"> & 'q' \"</a> >< &amp; \x01 \n fine ");
        Workbook wb;
        Worksheet &ws = wb.activeSheet();
        // The sheet name, number format, chart title, series name, axis title and chart sheet name
        // all carry markup characters and quotes, so every part that embeds them is covered.
        wb.renameWorksheet(ws, QStringLiteral("Dati & \"segni\" <1>"));
        for (int r = 1; r <= 4; ++r) {
            ws.setValue(r, 1, segni + QString::number(r));
            ws.setValue(r, 2, r);
        }
        ws.range(1, 2, 4, 2).setNumberFormat(QStringLiteral("0.00 \"<€> & '\""));
        Chart &grafico = ws.addChart(ChartType::Line, ChartPlacement{});
        grafico.setTitle(segni);
        grafico.addSeries(ws.range(1, 2, 4, 2), ws.range(1, 1, 4, 1), segni);
        grafico.valueAxis().title = segni;
        wb.addChartSheet(ChartType::Column, QStringLiteral("Grafico \"<2>\"")).addSeries(ws.range(1, 2, 4, 2));
        wb.saveAs(path);
        // Reading the saved workbook back must give the text unchanged, including the control
        // character and the newline.
        EXPECT_EQ(Workbook::open(path).worksheet(0).value(2, 1).toString(), segni + QLatin1Char('2'));
    }
    // The good file's bytes are kept so every failed save below can be compared against them.
    const QByteArray old = testutil::readFile(path);
    // The work file a save uses: the target's name with a leading dot and ".nuovo", in the same
    // folder. None may remain after a failure.
    const QString work = QFileInfo(path).absolutePath() + QStringLiteral("/.elenco.xlsx.nuovo");
    // Every failure message must start with this text, followed by the target path in native
    // separators.
    const QString detto = QStringLiteral("Impossibile scrivere il file \"%1\": ").arg(QDir::toNativeSeparators(path));

    for (const bool aFlusso : {false, true}) {
        // A separate file, saved with nothing in the way, gives the full size that the limits
        // below are taken from.
        const QString misura = dir.filePath("misura.xlsx");
        scrivi(misura, aFlusso);
        const qint64 intero = QFileInfo(misura).size();
        // fileLimitato runs the save under a file-size limit of the given share of the full size.
        // The result must be Esito::Detto, with a description that starts with detto. For example,
        // 85% of a 100000-byte file allows 85000 bytes.
        for (const int percento : {30, 85, 99, 150}) {
            EXPECT_EQ(testutil::fileLimitato(
                          intero * percento / 100, [&] { scrivi(path, aFlusso); },
                          [&](const VbError &e) { return e.description().startsWith(detto); }),
                      testutil::Esito::Detto)
                << (aFlusso ? "streamed" : "held") << ", room for " << percento << "%";
            // After each failure the old workbook must be byte for byte what it was, and the work
            // file must be gone.
            EXPECT_EQ(testutil::readFile(path), old) << percento;
            EXPECT_FALSE(QFile::exists(work)) << percento;
        }
    }

    // A small temporary folder of its own, when the system lets the test mount one: the workbook's parts
    // do not fit there, while its own folder has room.
    const QString temporanea = dir.filePath("temporanea");
    const testutil::DiscoProva disco(temporanea, testutil::DiscoProva::Piccolo);
    // Where no small folder can be mounted, the test ends here and the checks above still count.
    if (!disco.montato())
        return;
    // The previous TMPDIR is kept, so a variable that was never set (null) can be unset again
    // instead of being set to empty.
    const QByteArray prima = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporanea));
    for (const bool aFlusso : {false, true}) {
        try {
            scrivi(path, aFlusso);
            ADD_FAILURE() << "the save said it was done";
        } catch (const VbError &e) {
            EXPECT_TRUE(e.description().startsWith(detto)) << e.description().toStdString();
            // The message must also name the temporary folder, since that is where the parts ran
            // out of room.
            EXPECT_TRUE(e.description().contains(QDir::toNativeSeparators(temporanea)));
        }
        EXPECT_EQ(testutil::readFile(path), old);
        EXPECT_FALSE(QFile::exists(work));
    }
    // TMPDIR is put back before the last save, so that save has room again.
    if (prima.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", prima);
    // With the room it needs, the same save replaces the file.
    scrivi(path, true);
    // Row 2999 holds r in column 3, so a complete save reads 2999 there.
    EXPECT_EQ(Workbook::open(path).activeSheet().value(2999, 3).toInt(), 2999);
}

// The reading back of a written package: a part cut short, or one that lost bytes in its middle, is
// found; a whole one passes, whatever its values hold, and wherever the unpacking splits its tags.
TEST(Xlsx, AWrittenPackageIsReadBackWhole)
{
    QTemporaryDir dir;
    // 5000 rows of inline strings with escaped entities, enough to make the part long.
    const QByteArray righe = [] {
        QByteArray r;
        for (int i = 1; i <= 5000; ++i)
            r += "<row r=\"" + QByteArray::number(i) + "\"><c r=\"A" + QByteArray::number(i) + "\" t=\"inlineStr\"><is><t>Via "
                 + QByteArray::number(i) + " &gt; &amp;</t></is></c></row>";
        return r;
    }();
    const QByteArray intero = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
                              "xmlns=\"x\"><sheetData>" + righe + "</sheetData><pageMargins left=\"0.7\"/></worksheet>\n";
    // 3 << 16 is 196608 bytes.
    ASSERT_GT(intero.size(), 3 << 16);  // unpacked in several blocks
    QByteArray buco = intero;
    // Offset 7 lands just after `<row r=` in row 2500, and the 40 removed bytes end inside a later
    // tag.
    buco.remove(intero.indexOf("<row r=\"2500\">") + 7, 40);  // from inside one tag to inside another
    struct Caso {
        const char *nome;
        QByteArray parte;
        bool intera;
    };
    // Quoted '>' and '/' must not end a tag, and blanks inside end tags and after the root are
    // allowed. Truncation anywhere, a hole, tags crossing, text or a second element after the
    // root, a lone declaration or an empty part must each be found.
    const Caso casi[] = {
        {"whole", intero, true},
        {"a '>' and a '/' inside quoted values", "<a><b c=\"x>\"/><d e=\"/>\"></d></a>", true},
        {"blanks in end tags and after the root", "<a><b></b ></a>\r\n ", true},
        {"cut short", intero.left(intero.size() * 9 / 10), false},
        {"cut just before the root's end", intero.left(intero.lastIndexOf("</worksheet>")), false},
        {"cut inside the last tag", intero.left(intero.size() - 4), false},
        {"a hole in the middle", buco, false},
        {"tags closed out of order", "<a><b></a></b>", false},
        {"text after the root", "<a></a>x", false},
        {"a second root", "<a></a><b/>", false},
        {"only the declaration", "<?xml version=\"1.0\"?>", false},
        {"empty", QByteArray(), false},
    };
    int n = 0;
    for (const Caso &c : casi) {
        const QString file = dir.filePath(QStringLiteral("caso%1.xlsx").arg(++n));
        // Each case gets a fresh package holding only the content types and the sheet part under
        // test.
        ASSERT_NO_FATAL_FAILURE(makeZip(file, {{"[Content_Types].xml", "<Types/>"}, {"xl/worksheets/sheet1.xml", c.parte}}));
        // packageIsWhole returns false rather than throwing, here and for the damaged and missing
        // files below.
        EXPECT_EQ(detail::packageIsWhole(file), c.intera) << c.nome;
    }
    // A package cut short (no central directory), or one whose part fails its checksum.
    const QString file = dir.filePath("caso1.xlsx");
    QByteArray zip = testutil::readFile(file);
    const QString corto = dir.filePath("corto.xlsx");
    // The ZIP's end-of-central-directory record is at least 22 bytes long, so cutting 30 bytes
    // removes it.
    ASSERT_NO_FATAL_FAILURE(testutil::writeFile(corto, zip.left(zip.size() - 30)));
    EXPECT_FALSE(detail::packageIsWhole(corto));
    const QString storto = dir.filePath("storto.xlsx");
    // The name first appears in the local header, and 200 bytes later the compressed data of that
    // long part has begun. XOR with 0x55 changes that byte, so the part no longer matches its
    // stored checksum.
    const qsizetype dentro = zip.indexOf("sheet1.xml") + 200;  // in the part's packed bytes
    zip[dentro] = char(zip[dentro] ^ 0x55);
    ASSERT_NO_FATAL_FAILURE(testutil::writeFile(storto, zip));
    EXPECT_FALSE(detail::packageIsWhole(storto));
    EXPECT_FALSE(detail::packageIsWhole(dir.filePath("manca.xlsx")));
}

TEST(Xlsx, SaveInReportsSavesUnderANewNameAndAnswersWhereItIs)
{
    QTemporaryDir dir;
    setReportsFolder(dir.filePath("rapporti"));
    // Files there that look like what a killed save leaves are not the save's to remove: a killed save
    // is noted, and its leftovers go at the next start.
    QDir().mkpath(dir.filePath("rapporti"));
    // Two files shaped like what a killed save leaves behind.
    for (const char *f : {".Locali 2026-01-02 10.00.00.xlsx.nuovo", ".Locali-a1B2c3.tmp"})
        QFile(dir.filePath(QStringLiteral("rapporti/") + f)).open(QIODevice::WriteOnly);
    Workbook wb;
    wb.activeSheet().cells(1, 1).setValue("Locali");
    // The same title twice must give two distinct paths.
    const QString first = wb.saveInReports("Locali: elenco");
    const QString second = wb.saveInReports("Locali: elenco");
    setReportsFolder({});

    EXPECT_NE(first, second);
    // Four files: the two leftovers, which the saves must not remove, plus the two reports.
    EXPECT_EQ(QDir(dir.filePath("rapporti")).entryList(QDir::Files | QDir::Hidden).size(), 4);
    for (const QString &p : {first, second}) {
        EXPECT_EQ(QFileInfo(p).absolutePath(), QDir(dir.filePath("rapporti")).absolutePath());
        // The ':' in the title becomes '_' in the file name, so "Locali: elenco" turns into a name
        // starting "Locali_ elenco ".
        EXPECT_TRUE(QFileInfo(p).fileName().startsWith("Locali_ elenco "));
        EXPECT_EQ(Workbook::open(p).activeSheet().value(1, 1).toString(), "Locali");
    }
}

TEST(Xlsx, MovedColumnTakesItsCellsFormatsAndChartRanges)
{
    Workbook wb;
    Worksheet &ws = wb.activeSheet();
    for (int c = 1; c <= 4; ++c)
        ws.cells(1, c).setValue(columnName(c));
    ws.range("D:D").setNumberFormat("0.00%");
    ws.range("B:B").setColumnWidth(15);
    Chart &ch = ws.addChart(ChartType::Line, {});
    ch.addSeries(ws.range("B2:B5"), ws.range("A2:A5"));
    ch.addSeries(ws.range("C2:C5"), ws.range("A2:A5"));

    // Target 30 counts columns before the cut. Once B is removed, C through AD shift left by one,
    // so B lands at 29. C and D move to 2 and 3, taking D's format with them, and column 4 is left
    // empty.
    ws.moveColumn(2, 30); // cut B, insert before AD
    EXPECT_EQ(ws.value(1, 1).toString(), "A");
    EXPECT_EQ(ws.value(1, 2).toString(), "C");
    EXPECT_EQ(ws.value(1, 3).toString(), "D");
    EXPECT_EQ(ws.value(1, 29).toString(), "B");
    EXPECT_FALSE(ws.value(1, 4).isValid());
    EXPECT_EQ(ws.style(1, 3).numberFormat.value_or(""), "0.00%");
    EXPECT_NEAR(ws.columnWidth(29), 15, 0.01);
    // Chart ranges follow their cells: B2:B5 becomes AC2:AC5 and C2:C5 becomes B2:B5. The
    // categories in A do not move.
    EXPECT_EQ(ch.series()[0].values.address(), "AC2:AC5");
    EXPECT_EQ(ch.series()[1].values.address(), "B2:B5");
    EXPECT_EQ(ch.series()[1].categories.address(), "A2:A5");

    ws.range("E1:F1").merge();
    // Column 5 is part of the merge E1:F1, so the move throws and the merge stays as it was.
    EXPECT_THROW(ws.moveColumn(5, 1), VbError);
    EXPECT_EQ(ws.mergedRanges()[0].address(), "E1:F1");
}

// A package as other programs write it: prefixed names, inline and rich texts, cells without
// references, formula results, error values, built-in date formats and the 1904 date system.
TEST(Xlsx, ReadsWorkbooksOfOtherWriters)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("altro.xlsx");
    const QByteArray ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The workbook lists the chart sheet first and the data sheet second, with activeTab 1. One
    // relationship target starts at the package root and one starts with "./". A shared string is
    // split into runs with a phonetic part. Some cells and one row have no reference. The workbook
    // uses the 1904 date system.
    makeZip(file, {
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml",
         "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\"><workbookPr date1904=\"1\"/>"
         "<bookViews><workbookView activeTab=\"1\"/></bookViews><sheets>"
         "<sheet name=\"Grafico\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"Dati\" sheetId=\"1\" r:id=\"rId1\"/>"
         "</sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\"" + rel + "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId3\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>"
         "<Relationship Id=\"rId4\" Type=\"" + rel + "/sharedStrings\" Target=\"./sharedStrings.xml\"/>"
         "</Relationships>"},
        {"xl/sharedStrings.xml",
         "<sst xmlns=\"" + ns + "\"><si><r><t>Ciao</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> mondo_x000D_</t></r>"
         "<rPh sb=\"0\" eb=\"1\"><t>xx</t></rPh></si></sst>"},
        {"xl/styles.xml",
         "<styleSheet xmlns=\"" + ns + "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"d/m/yyyy\\ h:mm\"/></numFmts>"
         "<fonts><font><sz val=\"10\"/><name val=\"Arial\"/></font><font><b val=\"1\"/><sz val=\"10\"/><name val=\"Arial\"/></font></fonts>"
         "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
         "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"13\"/></patternFill></fill></fills>"
         "<borders><border/></borders><cellXfs>"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "<xf numFmtId=\"1\" fontId=\"1\" fillId=\"2\" borderId=\"0\"><alignment horizontal=\"right\" wrapText=\"1\"/></xf>"
         "</cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml",
         "<x:worksheet xmlns:x=\"" + ns + "\"><x:cols><x:col min=\"1\" max=\"2\" width=\"20.7109375\" customWidth=\"1\"/></x:cols><x:sheetData>"
         "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>tipo</x:t></x:is></x:c><x:c t=\"s\"><x:v>0</x:v></x:c>"
         "<x:c t=\"str\"><x:f>A1</x:f><x:v>calcolato</x:v></x:c></x:row>"
         "<x:row><x:c r=\"A2\" s=\"1\"><x:v>37062</x:v></x:c><x:c r=\"B2\" s=\"2\"><x:v>37062.5</x:v></x:c>"
         "<x:c r=\"C2\" s=\"3\"><x:v>7</x:v></x:c><x:c r=\"D2\" t=\"e\"><x:v>#N/A</x:v></x:c><x:c r=\"E2\" t=\"b\"><x:v>0</x:v></x:c>"
         "<x:c r=\"AD2\"><x:v>1.5E3</x:v></x:c></x:row>"
         "</x:sheetData><x:mergeCells><x:mergeCell ref=\"A4:B5\"/></x:mergeCells></x:worksheet>"},
    });
    Workbook wb = Workbook::open(file);
    // The chart sheet is skipped, so "Dati" becomes the only sheet and the active one, as
    // activeTab pointed at it.
    ASSERT_EQ(wb.worksheetCount(), 1); // the chart sheet is not read
    Worksheet &ws = wb.activeSheet();
    EXPECT_EQ(ws.name(), "Dati");
    EXPECT_EQ(ws.value(1, 1).toString(), "tipo");
    // The runs are joined, the phonetic text is dropped, and _x000D_ becomes a carriage return.
    EXPECT_EQ(ws.value(1, 2).toString(), "Ciao mondo\r");
    // Cells without r take the next column (B1 and C1), and a formula cell gives its cached
    // result.
    EXPECT_EQ(ws.value(1, 3).toString(), "calcolato");
    // 37062 in the 1904 system with built-in format 14 reads as 2005-06-21. B2 adds .5 with a
    // format containing h:mm, so it reads as a QDateTime at noon.
    EXPECT_EQ(ws.value(2, 1), QVariant(QDate(2005, 6, 21)));
    EXPECT_EQ(ws.value(2, 2), QVariant(QDateTime(QDate(2005, 6, 21), QTime(12, 0))));
    EXPECT_EQ(ws.value(2, 3).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(ws.value(2, 3).toDouble(), 7);
    // An error value such as #N/A gives an invalid QVariant, and the boolean 0 gives false.
    EXPECT_FALSE(ws.value(2, 4).isValid());
    EXPECT_EQ(ws.value(2, 5), QVariant(false));
    // The exponent form 1.5E3 is read as 1500.
    EXPECT_DOUBLE_EQ(ws.value(2, 30).toDouble(), 1500);
    const Style s = ws.style(2, 3);
    EXPECT_TRUE(s.bold.value_or(false));
    // Style 3 uses font 1 (bold Arial), fill 2 with indexed colour 13, and built-in format 1. They
    // are expected as bold, palette index 6, "0", right alignment and wrapping.
    EXPECT_EQ(s.fillIndex.value_or(0), 6);
    EXPECT_EQ(s.numberFormat.value_or(""), "0");
    EXPECT_EQ(s.hAlign, HAlign::Right);
    EXPECT_TRUE(s.wrap.value_or(false));
    EXPECT_EQ(s.fontName.value_or(""), "Arial");
    // The stored width 20.7109375 on columns 1 to 2 is expected to read as 20.
    EXPECT_NEAR(ws.columnWidth(2), 20, 0.01);
    ASSERT_EQ(ws.mergedRanges().size(), 1u);
    EXPECT_EQ(ws.mergedRanges()[0].address(), "A4:B5");
}

// The growth curves: a logarithmic value axis with its limits on an area chart, and dates along the
// category axis shown as dates.
TEST(Xlsx, AreaChartKeepsItsLogarithmicScaleAndLimitsAndDateCategoriesKeepTheirFormat)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("curve.xlsx");
    Workbook wb;
    Worksheet &ws = wb.activeSheet();
    for (int r = 1; r <= 4; ++r) {
        // 3 * r gives the months 3, 6, 9 and 12 of 2024.
        ws.cells(r, 1).setValue(QDate(2024, 3 * r, 1));
        ws.cells(r, 2).setValue(r * 10);
        ws.cells(r, 3).setValue(QDate(2024, 3 * r, 1));
    }
    Chart &area = ws.addChart(ChartType::Area, {});
    area.addSeries(ws.range("B1:B4"), ws.range("A1:A4"), "Strutture");
    area.valueAxis().logBase = 10;
    area.valueAxis().minimum = 1;
    area.valueAxis().maximum = 1000;
    Chart &mesi = ws.addChart(ChartType::Line, {});
    // The format goes on C after the charts exist but before the save, and chart2 still shows
    // "mmm-yy", so the category format is taken when the file is written.
    ws.range("C1:C4").setNumberFormat("mmm-yy");
    mesi.addSeries(ws.range("B1:B4"), ws.range("C1:C4"));
    Chart &proprio = ws.addChart(ChartType::Column, {});
    proprio.addSeries(ws.range("B1:B4"), ws.range("A1:A4"));
    // An explicit axis format overrides the one taken from the cells.
    proprio.categoryAxis().numberFormat = "yyyy";
    wb.saveAs(file);

    const QByteArray chart = zipPart(file, "xl/charts/chart1.xml");
    ASSERT_TRUE(chart.contains("<c:areaChart>"));
    const qsizetype valAx = chart.indexOf("<c:valAx>");
    ASSERT_GE(valAx, 0);
    // Searching only from <c:valAx> onward makes sure the limits belong to the value axis.
    const QByteArray valore = chart.mid(valAx);
    EXPECT_TRUE(valore.contains("<c:logBase val=\"10\"/>")) << chart.toStdString();
    EXPECT_TRUE(valore.contains("<c:max val=\"1000\"/>")) << chart.toStdString();
    EXPECT_TRUE(valore.contains("<c:min val=\"1\"/>")) << chart.toStdString();
    // The category axis follows its cells: dates as dates, whatever format they carry.
    const auto formatoCategorie = [&](const char *parte) {
        const QByteArray c = zipPart(file, parte);
        const QByteArray cat = c.mid(c.indexOf("<c:catAx>"), c.indexOf("</c:catAx>") - c.indexOf("<c:catAx>"));
        const qsizetype i = cat.indexOf("<c:numFmt formatCode=\"");
        // 22 is the length of `<c:numFmt formatCode="`, so the slice is the format text up to the
        // closing quote. A missing numFmt gives an empty array.
        return i < 0 ? QByteArray() : cat.mid(i + 22, cat.indexOf('"', i + 22) - i - 22);
    };
    // Column A's dates have no format of their own, so chart1 is expected to show "dd/mm/yyyy".
    EXPECT_EQ(formatoCategorie("xl/charts/chart1.xml"), "dd/mm/yyyy");
    EXPECT_EQ(formatoCategorie("xl/charts/chart2.xml"), "mmm-yy");
    EXPECT_EQ(formatoCategorie("xl/charts/chart3.xml"), "yyyy");
}

TEST(Xlsx, AChartOptionTheFileCannotHoldFailsTheSave)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("grafico.xlsx");
    struct Caso {
        const char *nome;
        std::function<void(Chart &)> imposta;
    };
    // A log scale or a minimum on the category axis, a minimum above the maximum, a log scale
    // starting at 0, and a rotation beyond 90 degrees.
    const Caso casi[] = {
        {"logarithmic category axis", [](Chart &c) { c.categoryAxis().logBase = 10; }},
        {"category axis minimum", [](Chart &c) { c.categoryAxis().minimum = 2; }},
        {"minimum above maximum", [](Chart &c) { c.valueAxis().minimum = 5, c.valueAxis().maximum = 1; }},
        {"log scale from zero", [](Chart &c) { c.valueAxis().logBase = 10, c.valueAxis().minimum = 0; }},
        {"labels turned past a right angle", [](Chart &c) { c.categoryAxis().labelRotation = 120; }},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        // A fresh workbook for each case keeps one case's option from reaching the next.
        Workbook wb;
        wb.activeSheet().cells(1, 1).setValue(1);
        Chart &ch = wb.activeSheet().addChart(ChartType::Area, {});
        ch.addSeries(wb.activeSheet().range("A1:A1"), wb.activeSheet().range("A1:A1"));
        c.imposta(ch);
        EXPECT_THROW(wb.saveAs(file), VbError);
        EXPECT_FALSE(QFile::exists(file));
        // A refused save leaves neither the target nor any hidden work file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }
}

TEST(Xlsx, SavedWorkbookHasTheUsualPermissionsAndAnOverwrittenOneKeepsItsOwn)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("permessi.xlsx");
    // With umask 022, a new file should be rw-r--r--, which is what solite lists. On Unix, the
    // User flags are the same bits as the Owner flags.
    const mode_t prima = ::umask(022);
    Workbook wb;
    wb.activeSheet().cells(1, 1).setValue(1);
    wb.saveAs(file);
    const QFile::Permissions solite = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                                      QFile::ReadGroup | QFile::ReadOther;
    EXPECT_EQ(QFile::permissions(file), solite);

    // rw-rw---- set by hand on the existing file. The next save must keep it instead of applying
    // the umask default.
    const QFile::Permissions proprie = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                                       QFile::ReadGroup | QFile::WriteGroup;
    ASSERT_TRUE(QFile::setPermissions(file, proprie));
    wb.activeSheet().cells(1, 1).setValue(2);
    wb.save();
    EXPECT_EQ(QFile::permissions(file), proprie);
    EXPECT_DOUBLE_EQ(Workbook::open(file).activeSheet().value(1, 1).toDouble(), 2);
    ::umask(prima);
}

TEST(Xlsx, PaneSplitsAndRowNumbersOutsideTheSheetAreRefused)
{
    QTemporaryDir dir;
    const QByteArray ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // Builds a minimal package with one worksheet "A", whose sheet XML wraps the given content.
    const auto book = [&](const char *name, const QByteArray &sheet) {
        const QString file = dir.filePath(QString::fromLatin1(name));
        makeZip(file, {
            {"_rels/.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
            {"xl/workbook.xml",
             "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
             "</sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
            {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + ns + "\">" + sheet + "</worksheet>"},
        });
        return file;
    };
    // A frozen pane with the given split attributes and an empty sheet body.
    const auto pane = [](const char *attributes) {
        return QByteArray("<sheetViews><sheetView><pane ") + attributes
            + " state=\"frozen\"/></sheetView></sheetViews><sheetData/>";
    };
    // "1.0" is a whole number written as a decimal and is accepted. An empty result means the open
    // succeeded.
    EXPECT_EQ(readError(book("buono.xlsx", pane("ySplit=\"3\" xSplit=\"1.0\""))), QString());
    // Refused are a split too large, a negative one, a fraction, NaN, and a column split of 20000,
    // which is past XFD (16384).
    for (const char *bad : {"ySplit=\"1e10\"", "ySplit=\"-1\"", "xSplit=\"2.5\"", "xSplit=\"nan\"", "xSplit=\"20000\""}) {
        const QString why = readError(book("riquadro.xlsx", pane(bad)));
        EXPECT_TRUE(why.contains("riquadro")) << bad << ": " << why.toStdString();
    }
    // The row without r follows row 1048576, the last one, so it would be row 1048577. The message
    // must mention the row number.
    const QString why = readError(book("righe.xlsx", "<sheetData><row r=\"1048576\"/><row/></sheetData>"));
    EXPECT_TRUE(why.contains("numero di riga")) << why.toStdString();
}
