#pragma once
// The benchmark framework: named cases, each timed through the program's own code ("layer") and,
// beside it, through plain SQLite doing the same work ("raw"); one runner (run_bench) times every
// case and prints a Markdown table with the medians and the ratio layer/raw.
//
// A file bench/bench_<topic>.cpp adds its cases when the runner starts:
//
//     static bench::Registrar reg([] {
//         for (int cards : bench::kArchiveSizes)
//             bench::add({"list: default source", cards,
//                         [](const bench::Run &run, bench::Stopwatch &sw) -> qint64 { ... },
//                         [](const bench::Run &run, bench::Stopwatch &sw) -> qint64 { ... }});
//     });
//
// Each side does its untimed preparation freely and wraps the work to time in sw.measure(...);
// it answers a number that both sides must agree on (rows found, rows changed), which the table
// shows and the runner checks.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

// The archive sizes the list's benchmarks run on.
inline constexpr int kArchiveSizes[] = {100000, 1000000};

class Stopwatch
{
public:
    template <class F>
    void measure(F &&f)
    {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        m_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        m_used = true;
    }
    double ms() const { return m_ms; }
    bool used() const { return m_used; }

private:
    double m_ms = 0;
    bool m_used = false;
};

// What one run of a case is given.
struct Run {
    QString archive;  // the generated archive of the case's size, a copy of the case's own (read-only:
                      // copy it to change it)
    QString scratch;  // a file name of this process the run may use for a copy (see freshCopy)
};

using Body = std::function<qint64(const Run &, Stopwatch &)>;

struct Case {
    QString name;   // shown in the table; the runner's --filter matches it
    int cards = 0;  // size of the archive it needs; 0 for none
    Body layer;     // through the program's code
    Body raw;       // the same work in plain SQLite; may be empty (no ratio then)
};

void add(Case c);
const std::vector<Case> &cases();

struct Registrar {
    explicit Registrar(const std::function<void()> &f) { f(); }
};

// ---- helpers for the cases ----------------------------------------------------------------------

// Opens a file with plain SQLite and no functions of ours (the archive's text columns declare the
// layer's collation, so the raw side compares text with COLLATE NOCASE written out), with the same
// cache settings the layer uses and, as the layer, without SQLite's lock on every call (one thread
// uses it). Throws VbError on failure.
sqlite3 *openRaw(const QString &path);
void closeRaw(sqlite3 *h);
// Runs SQL statements; throws VbError with SQLite's message and the head of the SQL when one fails.
void rawExec(sqlite3 *h, const char *sql);
void rawExec(sqlite3 *h, const QString &sql);
// Runs a query and answers the first column of every row as whole numbers (ids, counts).
std::vector<qint64> rawIds(sqlite3 *h, const char *sql);
// The first column of a query's first row as a whole number (a count); 0 when it answers no row.
qint64 rawCount(sqlite3 *h, const char *sql);
// The same on a file opened for it with openRaw and closed again.
qint64 rawCount(const QString &path, const char *sql);
// Reads whole rows by id, every column, as a grid would (the statement is prepared once).
class RawRows
{
public:
    RawRows(sqlite3 *h, const char *table);
    ~RawRows();
    RawRows(const RawRows &) = delete;
    RawRows &operator=(const RawRows &) = delete;
    bool read(qint64 id);  // false when no row has that id

private:
    sqlite3_stmt *m_s = nullptr;
};
// The content of the six tables of an archive in one text: for each table its rows and a sum over
// them of a hash of every value but the key together with its storage type (Null, whole number, real,
// text, blob), so that two archives agree only when they hold the same rows with the same values
// stored the same way, in whatever order; then the counters' sequence (sqlite_sequence). What a case
// that writes an archive compares between its two sides.
QString tablesOf(const QString &path);
// A new file built the way a careful engineer builds a file that is swapped in only when whole: no
// rollback journal and no flush per transaction (journal_mode OFF, synchronous OFF), its secondary
// indexes dropped before the rows (answered, to build again after them with rawBuildEnd).
std::vector<QByteArray> rawBuildBegin(sqlite3 *h);
void rawBuildEnd(sqlite3 *h, const std::vector<QByteArray> &indexes);
// Flushes a finished file once and renames it over its target.
void rawFlushAndRename(const QString &work, const QString &target);
// The layer side of a case (`layer`) leaves its tables' text for the raw side, which throws when its
// own differs (both sides must produce the same rows).
void agree(const QString &what, bool layer, const QString &tables);
// Copies the archive to run.scratch (untimed preparation of cases that write) and answers its name.
QString freshCopy(const Run &run);
// For the cases that drive the program's windows (untimed preparation): a program folder of their own
// (language database, settings, config.cfg), made on the first call; every call points the program at
// it, with its language database, and shows the main window. The folder is removed when the runner
// ends.
void prepareProgram();

}  // namespace bench
