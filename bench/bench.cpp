// The case registry and the helpers the cases share.

#include "bench/bench.h"

#include "platform/runtime/error.h"
#include "platform/runtime/files.h"
#include "platform/runtime/settings.h"
#include "common/Globali.h"
#include "shell/Main.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {
// A function-local static, so the cases that other files' static Registrars add while the program
// starts find the vector already built, whatever order those files are initialized in.
std::vector<Case> &registry()
{
    static std::vector<Case> all;
    return all;
}

// Joins the caller's text (often the SQL itself) with the connection's last SQLite message; used
// after a prepare or step fails.
[[noreturn]] void failRaw(sqlite3 *h, const char *what)
{
    throw VbError(QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(sqlite3_errmsg(h))));
}
}  // namespace

// Cases are kept in the order they are added; two cases with the same name are both kept.
void add(Case c)
{
    registry().push_back(std::move(c));
}

const std::vector<Case> &cases()
{
    return registry();
}

sqlite3 *openRaw(const QString &path)
{
    sqlite3 *h = nullptr;
    // One thread uses the connection, as the program's own: no lock inside SQLite on every call.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        // The message is read before the close, because the handle SQLite gives back on a failed
        // open is what carries it.
        const QString msg = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_close(h);
        throw VbError(QStringLiteral("%1: %2").arg(path, msg));
    }
    // A negative cache_size counts kibibytes, so -16000 is about 16 MB of page cache; the result
    // of this call is not checked.
    sqlite3_exec(h, "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16000", nullptr, nullptr, nullptr);
    return h;
}

void closeRaw(sqlite3 *h)
{
    // The _v2 close lets the connection finish closing once any statements still open on it are
    // finalized.
    sqlite3_close_v2(h);
}

void rawExec(sqlite3 *h, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(h, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : "?");
        sqlite3_free(err);
        // The error carries at most the first 200 characters of the SQL, enough to tell which
        // statement failed.
        throw VbError(msg + QStringLiteral(": ") + QString::fromUtf8(sql).left(200));
    }
}

void rawExec(sqlite3 *h, const QString &sql)
{
    rawExec(h, sql.toUtf8().constData());
}

std::vector<qint64> rawIds(sqlite3 *h, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) != SQLITE_OK)
        failRaw(h, sql);
    std::vector<qint64> out;
    out.reserve(1024);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        out.push_back(sqlite3_column_int64(s, 0));
    // The statement is finalized before rc is tested, so neither path leaves it open.
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
        failRaw(h, sql);
    return out;
}

qint64 rawCount(sqlite3 *h, const char *sql)
{
    const std::vector<qint64> n = rawIds(h, sql);
    // For "SELECT count(*) ..." rawIds answers one value, for example {42}, and this answers 42; a
    // query with no row answers 0.
    return n.empty() ? 0 : n.front();
}

qint64 rawCount(const QString &path, const char *sql)
{
    sqlite3 *h = openRaw(path);
    // The connection is closed on both paths, and any error is rethrown unchanged.
    try {
        const qint64 n = rawCount(h, sql);
        closeRaw(h);
        return n;
    } catch (...) {
        closeRaw(h);
        throw;
    }
}

RawRows::RawRows(sqlite3 *h, const char *table)
{
    // The table name is pasted into the SQL, not bound, and only the id is a parameter.
    const QByteArray sql = QByteArray("SELECT * FROM ") + table + " WHERE id = ?1";
    if (sqlite3_prepare_v2(h, sql.constData(), -1, &m_s, nullptr) != SQLITE_OK)
        failRaw(h, sql.constData());
}

RawRows::~RawRows()
{
    sqlite3_finalize(m_s);
}

bool RawRows::read(qint64 id)
{
    // Binding again replaces the previous id; the statement stays prepared for every later read.
    sqlite3_bind_int64(m_s, 1, id);
    const bool found = sqlite3_step(m_s) == SQLITE_ROW;
    if (found) {
        // Take every value in the form a reader would keep: numbers as numbers, texts copied.
        const int n = sqlite3_column_count(m_s);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(m_s, i)) {
            // Each value is fetched and thrown away: only the cost of reading it counts. Blobs
            // take the text branch.
            case SQLITE_INTEGER: (void)sqlite3_column_int64(m_s, i); break;
            case SQLITE_FLOAT: (void)sqlite3_column_double(m_s, i); break;
            case SQLITE_NULL: break;
            default: {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(m_s, i));
                (void)QString::fromUtf8(t, sqlite3_column_bytes(m_s, i));
            }
            }
        }
    }
    // Without the reset the next bind on the same statement would fail, since it would still be in
    // the middle of a step.
    sqlite3_reset(m_s);
    return found;
}

QString tablesOf(const QString &path)
{
    static const char *const tables[] = {"schedap", "locali", "materiali", "pubblicazioni", "testa", "liste"};
    sqlite3 *h = openRaw(path);
    // The archives' indexes name the program's collation: a stand-in lets SQLite read them.
    sqlite3_create_collation(h, "JETTEXT", SQLITE_UTF8, nullptr, [](void *, int n1, const void *a, int n2, const void *b) {
        const int r = sqlite3_strnicmp(static_cast<const char *>(a), static_cast<const char *>(b), std::min(n1, n2));
        return r ? r : n1 - n2;
    });
    QStringList out;
    // FNV-1a over a value's type and bytes, the column's position mixed in.
    const auto fnv = [](quint64 x, const void *p, size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i)
            x = (x ^ b[i]) * 1099511628211ull;
        return x;
    };
    const auto run = [&](const QByteArray &sql, const std::function<void(sqlite3_stmt *)> &row) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(h, sql.constData(), -1, &s, nullptr) != SQLITE_OK)
            failRaw(h, sql.constData());
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            row(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            failRaw(h, sql.constData());
    };
    try {
        for (const char *t : tables) {
            qint64 rows = 0;
            quint64 sum = 0;
            run(QByteArray("SELECT * FROM ") + t, [&](sqlite3_stmt *s) {
                quint64 x = 14695981039346656037ull;
                const int n = sqlite3_column_count(s);
                for (int i = 1; i < n; ++i) {  // every field but the key
                    // Type and position share one byte: an integer (type 1) in column 2 gives 1*16
                    // + 2 = 18. A NULL therefore still changes the hash through this byte.
                    const unsigned char type = static_cast<unsigned char>(sqlite3_column_type(s, i) * 16 + i);
                    x = fnv(x, &type, 1);
                    switch (sqlite3_column_type(s, i)) {
                    case SQLITE_INTEGER: {
                        const qint64 v = sqlite3_column_int64(s, i);
                        x = fnv(x, &v, sizeof v);
                        break;
                    }
                    case SQLITE_FLOAT: {
                        const double v = sqlite3_column_double(s, i);
                        x = fnv(x, &v, sizeof v);
                        break;
                    }
                    case SQLITE_NULL:
                        break;
                    default: {
                        const void *b = sqlite3_column_blob(s, i);
                        x = fnv(x, b, size_t(sqlite3_column_bytes(s, i)));
                    }
                    }
                }
                // The row hashes are added, so the sum does not depend on the order the rows come
                // in; it wraps around modulo 2^64.
                sum += x;
                ++rows;
            });
            // For example "locali 12 (00000000000abcde)": the name, the row count, then the sum as
            // 16 hex digits padded with zeros.
            out << QStringLiteral("%1 %2 (%3)").arg(QString::fromLatin1(t)).arg(rows).arg(sum, 16, 16, QLatin1Char('0'));
        }
        QStringList seq;
        run("SELECT name, seq FROM sqlite_sequence ORDER BY name", [&](sqlite3_stmt *s) {
            seq << QStringLiteral("%1=%2").arg(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))))
                       .arg(sqlite3_column_int64(s, 1));
        });
        out << QStringLiteral("counters ") + seq.join(u' ');
    } catch (...) {
        // Closed on the error path and rethrown, and closed again at 260 on success, so the file
        // is never left open.
        closeRaw(h);
        throw;
    }
    closeRaw(h);
    return out.join(QStringLiteral(", "));
}

std::vector<QByteArray> rawBuildBegin(sqlite3 *h)
{
    rawExec(h, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
    std::vector<QByteArray> indexes, names;
    sqlite3_stmt *s = nullptr;
    // "sql IS NOT NULL" leaves out the indexes SQLite makes itself for UNIQUE and PRIMARY KEY,
    // which cannot be dropped.
    const char *sql = "SELECT name, sql FROM main.sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY rowid";
    if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) != SQLITE_OK)
        failRaw(h, sql);
    while (sqlite3_step(s) == SQLITE_ROW) {
        names.push_back(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))));
        indexes.push_back(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s, 1))));
    }
    // Every name is read and the statement finalized before any DROP runs, so the schema is not
    // changed while a read of it is still open.
    sqlite3_finalize(s);
    for (const QByteArray &n : names)
        rawExec(h, QByteArray("DROP INDEX main.\"" + n + "\"").constData());
    // The CREATE INDEX texts come back in rowid order, that is the order the indexes were created
    // in.
    return indexes;
}

void rawBuildEnd(sqlite3 *h, const std::vector<QByteArray> &indexes)
{
    // Run after the rows are in, so each index is built in one pass rather than updated on every
    // insert.
    for (const QByteArray &i : indexes)
        rawExec(h, i.constData());
}

void rawFlushAndRename(const QString &work, const QString &target)
{
    const int fd = ::open(QFile::encodeName(work).constData(), O_RDONLY);
    // The file reaches the disk before the rename, so the target name never points at a file that
    // is only partly written.
    if (fd < 0 || ::fsync(fd) != 0)
        throw VbError(QStringLiteral("cannot flush ") + work);
    ::close(fd);
    // On POSIX the rename replaces the target in one step when both names are on the same
    // filesystem.
    if (::rename(QFile::encodeName(work).constData(), QFile::encodeName(target).constData()) != 0)
        throw VbError(QStringLiteral("cannot rename ") + work);
}

void agree(const QString &what, bool layer, const QString &tables)
{
    // Keyed by case name and kept for the whole run. A raw call for a name whose layer side has
    // not yet stored anything passes without any check.
    static QHash<QString, QString> byLayer;
    if (layer) {
        byLayer.insert(what, tables);
        return;
    }
    const auto seen = byLayer.constFind(what);
    if (seen != byLayer.constEnd() && *seen != tables)
        throw VbError(QStringLiteral("%1: the two sides leave different rows: layer %2; raw %3").arg(what, *seen, tables));
}

QString freshCopy(const Run &run)
{
    vb::FileCopy(run.archive, run.scratch);
    // The attributes are cleared so the copy can be written even when the archive it came from is
    // marked read-only.
    vb::SetAttrNormal(run.scratch);
    return run.scratch;
}

void prepareProgram()
{
    // Removed with everything the cases left in it (tmp.mdb, settings) when the runner ends.
    static std::unique_ptr<QTemporaryDir> folder;
    // Only the first call makes the folder and copies the language database into it; later calls
    // reuse it.
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        if (!folder->isValid())
            throw VbError(QStringLiteral("cannot make a program folder: ") + folder->errorString());
        // Removed as the application ends, before the windows that use it are taken down with the rest.
        qAddPostRoutine([] { folder.reset(); });
        QDir().mkpath(folder->filePath(QStringLiteral("lingua")));
        QFile::copy(QStringLiteral(NUVE_PROGRAM_DIR "/lingua/italiano.mdb"), folder->filePath(QStringLiteral("lingua/italiano.mdb")));
    }
    // Every call points the program at the folder again, since a case may have changed the paths
    // in between.
    vb::setAppPathForTests(folder->path());
    vb::setSettingsFile(folder->filePath(QStringLiteral("settings.ini")));
    Globali::FileLingua = folder->filePath(QStringLiteral("lingua/italiano.mdb"));
    Main::instance().Show();
}

}  // namespace bench
