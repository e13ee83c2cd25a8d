// The database layer under the list: opening the list's record source with its usual filters through
// the bound data control (keyset, moveLast + recordCount, the first screen of 30 rows read by
// position as the grid reads them), beside plain SQLite fetching the same ids and the same 30 rows
// with SQLite's own functions.

#include "bench/bench.h"

#include "platform/db/datacontrol.h"
#include "platform/db/db.h"

#include <QLocale>

#include <sqlite3.h>

#include <algorithm>

namespace {

constexpr int kScreenRows = 30;

struct Filter {
    const char *name;
    const char *source;  // the list's record source, in the program's dialect
    const char *raw;     // the same rows in plain SQLite (text compared with NOCASE written out)
};

// The list sorts by surname; each filter box adds its term to "id <> 0". First the keyset of the
// whole table in the order the cards were added, which needs no sort.
const Filter kFilters[] = {
    {"keyset: table schedap, no sort", "schedap", "SELECT id FROM schedap ORDER BY id"},
    {"list: default source",
     "select * from SCHEDAP where id <> 0 order by cognome",
     "SELECT id FROM schedap WHERE id <> 0 ORDER BY cognome COLLATE NOCASE"},
    {"list: begins-with box",
     "select * from SCHEDAP where (id <> 0 and COGNOME LIKE \"ROS*\") order by cognome",
     "SELECT id FROM schedap WHERE (id <> 0 AND cognome LIKE 'ROS%') ORDER BY cognome COLLATE NOCASE"},
    {"list: contains box",
     "select * from SCHEDAP where (id <> 0 and InStr(UCase(citta), \"MILANO\") <> 0) order by cognome",
     "SELECT id FROM schedap WHERE (id <> 0 AND instr(upper(citta), 'MILANO') <> 0) ORDER BY cognome COLLATE NOCASE"},
    {"list: council and its sub-councils",
     "select * from SCHEDAP where (id <> 0 and (consiglio = \"3-12-ROMA\" or right(consiglio, 5) = \"-ROMA\")) order by cognome",
     "SELECT id FROM schedap WHERE (id <> 0 AND (consiglio = '3-12-ROMA' COLLATE NOCASE"
     " OR substr(consiglio, -5) = '-ROMA' COLLATE NOCASE)) ORDER BY cognome COLLATE NOCASE"},
    // The layer's council index is built on its own text collation, so only the layer can use it.
    {"list: one council",
     "select * from SCHEDAP where (id <> 0 and consiglio = \"3-12-ROMA\") order by cognome",
     "SELECT id FROM schedap WHERE (id <> 0 AND consiglio = '3-12-ROMA' COLLATE NOCASE) ORDER BY cognome COLLATE NOCASE"},
    {"list: entry date",
     "select * from SCHEDAP where (id <> 0 and dataing >= datevalue(\"01/01/2020\")) order by cognome",
     "SELECT id FROM schedap WHERE (id <> 0 AND dataing >= '2020-01-01') ORDER BY cognome COLLATE NOCASE"},
    {"list: code combo",
     "select * from SCHEDAP where (id <> 0 and livello =  3) order by cognome",
     "SELECT id FROM schedap WHERE (id <> 0 AND livello = 3) ORDER BY cognome COLLATE NOCASE"},
};

// The list refreshed on a record source: keyset, count, first screen.
qint64 layerList(const bench::Run &run, bench::Stopwatch &sw, const QString &source)
{
    qint64 count = 0;
    sw.measure([&] {
        db::DataControl data;
        data.setDatabaseName(run.archive);
        data.setRecordSource(source);
        data.refresh();
        db::Recordset rs = data.recordset();
        if (!rs.eof()) {
            rs.moveLast();
            count = rs.recordCount();
            rs.moveFirst();
        }
        db::Recordset grid = rs.clone();
        for (int i = 0; i < std::min<qint64>(count, kScreenRows); ++i) {
            grid.setAbsolutePosition(i);
            (void)grid.values();
        }
        data.close();
    });
    return count;
}

qint64 rawList(const bench::Run &run, bench::Stopwatch &sw, const char *sql)
{
    qint64 count = 0;
    sw.measure([&] {
        sqlite3 *h = bench::openRaw(run.archive);
        const std::vector<qint64> ids = bench::rawIds(h, sql);
        count = qint64(ids.size());
        {
            bench::RawRows rows(h, "schedap");
            for (size_t i = 0; i < std::min<size_t>(ids.size(), kScreenRows); ++i)
                rows.read(ids[i]);
        }
        bench::closeRaw(h);
    });
    return count;
}

// Scrolling: rows read by position over the list's default source once its first screen is shown
// (a grid jumping around). The first screen is read untimed on both sides: the first reads after a
// big sort pay for the allocator tidying the memory the sort freed, which the list cases count.
constexpr int kDefault = 1;
constexpr int kJumps = 1000;

int jump(int i, int count)
{
    return int((quint64(i) * 2654435761ULL) % quint64(count));
}

qint64 layerJumps(const bench::Run &run, bench::Stopwatch &sw)
{
    db::DataControl data;
    data.setDatabaseName(run.archive);
    data.setRecordSource(QString::fromUtf8(kFilters[kDefault].source));
    data.refresh();
    db::Recordset grid = data.recordset().clone();
    grid.moveLast();
    const int count = grid.recordCount();
    for (int i = 0; i < std::min(count, kScreenRows); ++i) {
        grid.setAbsolutePosition(i);
        (void)grid.values();
    }
    sw.measure([&] {
        for (int i = 0; i < kJumps; ++i) {
            grid.setAbsolutePosition(jump(i, count));
            (void)grid.values();
        }
    });
    return kJumps;
}

qint64 rawJumps(const bench::Run &run, bench::Stopwatch &sw)
{
    sqlite3 *h = bench::openRaw(run.archive);
    const std::vector<qint64> ids = bench::rawIds(h, kFilters[kDefault].raw);
    qint64 read = 0;
    {
        bench::RawRows rows(h, "schedap");
        for (size_t i = 0; i < std::min<size_t>(ids.size(), kScreenRows); ++i)
            rows.read(ids[i]);
        sw.measure([&] {
            for (int i = 0; i < kJumps; ++i)
                read += rows.read(ids[size_t(jump(i, int(ids.size())))]) ? 1 : 0;
        });
    }
    bench::closeRaw(h);
    return read;
}

// The quick check the archive commands run before they open an archive.
qint64 layerQuickCheck(const bench::Run &run, bench::Stopwatch &sw)
{
    sw.measure([&] { db::checkArchive(run.archive); });
    return 1;
}

// The first open of an archive whose text indexes were built under an earlier text order.
qint64 layerReindex(const bench::Run &run, bench::Stopwatch &sw)
{
    const QString copy = bench::freshCopy(run);
    sqlite3 *h = bench::openRaw(copy);
    bench::rawIds(h, "DELETE FROM MSysFields WHERE tableName = ''");
    bench::closeRaw(h);
    sw.measure([&] { db::openDatabase(copy).close(); });
    return 1;
}

const bench::Registrar reg([] {
    for (int cards : bench::kArchiveSizes) {
        // no raw side: SQLite's check needs the layer's collation to read the text indexes
        bench::add({QStringLiteral("archive: quick check before opening"), cards, layerQuickCheck, {}});
        bench::add({QStringLiteral("archive: first open under a new text order (index rebuild)"), cards, layerReindex, {}});
        for (const Filter &f : kFilters) {
            const QString source = QString::fromUtf8(f.source);
            const char *raw = f.raw;
            bench::add({QString::fromUtf8(f.name), cards,
                        [source](const bench::Run &run, bench::Stopwatch &sw) { return layerList(run, sw, source); },
                        [raw](const bench::Run &run, bench::Stopwatch &sw) { return rawList(run, sw, raw); }});
        }
        bench::add({QStringLiteral("grid: %1 rows by position").arg(QLocale(QLocale::English).toString(kJumps)),
                    cards, layerJumps, rawJumps});
    }
});

}  // namespace
