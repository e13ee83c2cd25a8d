// The data-transfer sheet both ways on the generated archive. Writing: the real list window (no filter)
// writes every card into the sheet from the template ("Crea Foglio ed esporta la query attuale.");
// beside it a plain loop reads the same columns with SQLite and writes the same cells with libxlsxwriter
// in its constant-memory mode. Reading: the sheet made from the archive is converted into a new archive;
// beside it the project's sheet reader feeds one prepared INSERT per row inside one transaction.

#include "bench/bench.h"

#include "exchange/Trasferimento.h"
#include "list/Lista.h"
#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/xlsx/xlsx.h"
#include "common/Globali.h"
#include "shell/Main.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

#include <sqlite3.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstring>

namespace {

// The raw writer stores each date as its count of days from this day, under the dd/mm/yyyy format:
// a date two days later is written as 2.
const QDate kDayZero(1899, 12, 30);

// The field names of the template's row 2.
QStringList templateFields()
{
    // Reads row 2 of the program folder's template from column 1 rightwards and stops at the first
    // cell without a value, so a gap ends the list; the raw writer uses these names, in this
    // order, as its columns.
    xl::Workbook book = xl::Workbook::open(QStringLiteral(NUVE_PROGRAM_DIR "/tempnuve.mod"));
    QStringList names;
    for (int j = 1; book.activeSheet().value(2, j).isValid(); ++j)
        names << book.activeSheet().value(2, j).toString();
    return names;
}

// The program folder of the window cases, with the template.
void prepareWithTemplate()
{
    // The template is copied into the prepared program folder only when absent, so later runs
    // reuse the copy the window reads.
    bench::prepareProgram();
    const QString copy = vb::AppFile(QStringLiteral("tempnuve.mod"));
    if (!vb::FileExists(copy))
        vb::FileCopy(QStringLiteral(NUVE_PROGRAM_DIR "/tempnuve.mod"), copy);
}

QString sheetFile(const bench::Run &run)
{
    // Both write sides use the same path beside the scratch archive, so each run overwrites the
    // previous run's sheet.
    return run.scratch + QStringLiteral(".xlsx");
}

qint64 layerWrite(const bench::Run &run, bench::Stopwatch &sw)
{
    // The window is unloaded and its deferred deletions flushed before the archive path is set, so
    // instance() builds a fresh window over this run's archive; only the sheet writing is timed.
    prepareWithTemplate();
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globali::PercorsoDB = run.archive;
    Lista &l = Lista::instance();
    l.Show();
    QProgressBar bar;
    QLabel label;
    bool ok = false;
    sw.measure([&] { ok = l.genereafoglio(sheetFile(run), 0, &bar, &label); });
    Lista::unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!ok)
        throw VbError(QStringLiteral("the sheet was not written"));
    // The card count is the label text before the first slash: a label of "1500/2000" gives 1500.
    return label.text().section(QLatin1Char('/'), 0, 0).toLongLong();
}

qint64 rawWrite(const bench::Run &run, bench::Stopwatch &sw)
{
    // Selecting the template's fields in template order puts column j of each row in sheet column
    // j; datan and dataing are flagged because their text becomes day counts.
    const QStringList fields = templateFields();
    QByteArray sql = "SELECT ";
    for (int j = 0; j < fields.size(); ++j)
        sql += (j ? ", " : "") + fields[j].toUtf8();
    sql += " FROM schedap";
    std::vector<bool> isDate;
    for (const QString &f : fields)
        isDate.push_back(f == u"datan" || f == u"dataing");
    const QByteArray file = QFile::encodeName(sheetFile(run));
    const QByteArray tmp = QFile::encodeName(QDir::tempPath());
    qint64 rows = 0;
    sqlite3 *h = bench::openRaw(run.archive);
    sw.measure([&] {
        // In constant-memory mode libxlsxwriter writes rows out in order, so both header rows go
        // first and the data follows from row index 3; tmp must outlive the workbook.
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(tmp.constData());
        lxw_workbook *wb = workbook_new_opt(file.constData(), &options);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Schede");
        workbook_add_worksheet(wb, "Paesi");
        lxw_format *dateFormat = workbook_add_format(wb);
        format_set_num_format(dateFormat, "dd/mm/yyyy");
        // The names fill zero-based rows 1 and 2, the sheet's rows 2 and 3, leaving the first row
        // empty.
        for (int j = 0; j < fields.size(); ++j) {
            worksheet_write_string(ws, 1, lxw_col_t(j), fields[j].toUtf8().constData(), nullptr);
            worksheet_write_string(ws, 2, lxw_col_t(j), fields[j].toUtf8().constData(), nullptr);
        }
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, sql.constData(), -1, &s, nullptr);
        lxw_row_t r = 3;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int j = 0; j < fields.size(); ++j) {
                // Integers and reals both become numbers; Null and blob values write no cell.
                switch (sqlite3_column_type(s, j)) {
                case SQLITE_INTEGER:
                case SQLITE_FLOAT:
                    worksheet_write_number(ws, r, lxw_col_t(j), sqlite3_column_double(s, j), nullptr);
                    break;
                case SQLITE_TEXT: {
                    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(s, j));
                    if (isDate[size_t(j)]) {
                        // Only the first ten bytes, the ISO day part, are parsed before the day
                        // count is stored under the date format.
                        const QDate d = QDate::fromString(QString::fromLatin1(text, 10), Qt::ISODate);
                        worksheet_write_number(ws, r, lxw_col_t(j), double(kDayZero.daysTo(d)), dateFormat);
                    } else if (*text) {
                        worksheet_write_string(ws, r, lxw_col_t(j), text, nullptr);
                    }
                    break;
                }
                default:
                    break;
                }
            }
            ++r;
        }
        sqlite3_finalize(s);
        workbook_close(wb);
        // r began at index 3, so two data rows leave it at 5 and give 2.
        rows = qint64(r) - 3;
    });
    bench::closeRaw(h);
    return rows;
}

// The sheet of the whole archive, made once by the program's writer (untimed).
QString sheetOfArchive(const bench::Run &run)
{
    // Cached beside the archive under its base name; each case has its own archive copy, so its
    // first run writes the sheet untimed and later runs find it.
    const QString sheet = QFileInfo(run.archive).path() + QStringLiteral("/transfer_%1.xlsx").arg(QFileInfo(run.archive).baseName());
    if (vb::FileExists(sheet))
        return sheet;
    prepareWithTemplate();
    db::Database d = db::openDatabase(run.archive, true);
    Trasferimento::scriviFoglio(sheet, {}, d.openRecordset(QStringLiteral("select * from schedap")), 0);
    d.close();
    return sheet;
}

qint64 layerConvert(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString sheet = sheetOfArchive(run);
    prepareWithTemplate();
    // A fresh model goes into the program folder and the scratch archive is removed, so every
    // conversion builds its archive anew.
    vb::FileCopy(QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp"), vb::AppFile(QStringLiteral("model.mdp")));
    QFile::remove(run.scratch);
    Trasferimento::Esito result;
    sw.measure([&] { result = Trasferimento::convertiFoglio(sheet, run.scratch); });
    // A result that is no program archive, or that refused any row or date, fails the case instead
    // of giving a time.
    if (!result.perNuve || result.righeRifiutate || result.dateRifiutate)
        throw VbError(QStringLiteral("the conversion refused rows or dates"));
    return result.schede;
}

// The archive's text columns and its council index declare the layer's collation: the raw side gives
// the name a plain byte order, so that its inserts keep the same index.
int byteOrder(void *, int n1, const void *a, int n2, const void *b)
{
    const int c = memcmp(a, b, size_t(std::min(n1, n2)));
    return c ? c : n1 - n2;
}

qint64 rawConvert(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString sheet = sheetOfArchive(run);
    vb::FileCopy(QStringLiteral(NUVE_PROGRAM_DIR "/model.mdp"), run.scratch);
    vb::SetAttrNormal(run.scratch);
    qint64 rows = 0;
    sqlite3 *h = bench::openRaw(run.scratch);
    // SQLite refuses statements touching columns or indexes that name a collation the connection
    // lacks, so JETTEXT is registered before the INSERT is prepared.
    sqlite3_create_collation(h, "JETTEXT", SQLITE_UTF8, nullptr, byteOrder);
    sw.measure([&] {
        // Reading stops at row 2, whose values are the field names; they become the INSERT's
        // column list in sheet order, one placeholder each.
        xl::SheetReader reader(sheet);
        int row = 0;
        QVariantList values;
        bool more = reader.nextRow(row, values);
        while (more && row < 2)
            more = reader.nextRow(row, values);
        QStringList fields;
        for (const QVariant &v : values)
            fields << v.toString();
        QByteArray sql = "INSERT INTO schedap (" + fields.join(QStringLiteral(", ")).toUtf8() + ") VALUES (";
        for (int j = 0; j < fields.size(); ++j)
            sql += j ? ",?" : "?";
        sql += ")";
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, sql.constData(), -1, &s, nullptr);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        // Row 4 is the first data row, the zero-based index 3 the writers start from.
        while (more && row < 4)
            more = reader.nextRow(row, values);
        // Stops at a skipped row number, the sheet's end, or an empty second cell; a row shorter
        // than the field list gets Null for the rest.
        for (int expected = 4; more && row == expected && values.size() >= 2 && values[1].isValid(); ++expected) {
            for (int j = 0; j < fields.size(); ++j) {
                const QVariant v = j < values.size() ? values[j] : QVariant();
                switch (v.typeId()) {
                case QMetaType::Double: {
                    const double d = v.toDouble();
                    // Whole numbers bind as integers and others as reals: 3.0 binds 3, 2.5 stays
                    // 2.5.
                    if (d == double(qint64(d)))
                        sqlite3_bind_int64(s, j + 1, qint64(d));
                    else
                        sqlite3_bind_double(s, j + 1, d);
                    break;
                }
                case QMetaType::QDate: {
                    const QByteArray iso = v.toDate().toString(Qt::ISODate).toLatin1();
                    sqlite3_bind_text(s, j + 1, iso.constData(), int(iso.size()), SQLITE_TRANSIENT);
                    break;
                }
                case QMetaType::QString: {
                    const QByteArray text = v.toString().toUtf8();
                    sqlite3_bind_text(s, j + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                    break;
                }
                default:
                    sqlite3_bind_null(s, j + 1);
                }
            }
            // Only steps returning SQLITE_DONE are counted; the reset lets the statement be bound
            // again for the next row.
            if (sqlite3_step(s) == SQLITE_DONE)
                ++rows;
            sqlite3_reset(s);
            more = reader.nextRow(row, values);
        }
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(s);
    });
    bench::closeRaw(h);
    return rows;
}

bench::Registrar reg([] {
    // Both cases use the 100,000-card archive, each pairing the layer body with its raw
    // counterpart.
    bench::add({QStringLiteral("transfer sheet: write every card"), 100000, layerWrite, rawWrite});
    bench::add({QStringLiteral("transfer sheet: convert into an archive"), 100000, layerConvert, rawConvert});
});

}  // namespace
