// Connections, errors, Database and TableDef.

#include "platform/db/engine_p.h"
#include "platform/db/sql.h"
#include "platform/runtime/files.h"
#include "platform/runtime/interactive.h"
#include "platform/runtime/swapfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace db::detail {

// ---- errors ----------------------------------------------------------------------------------

void fail(int number, const QString &description)
{
    throw VbError(description, number);
}

void failNothing()
{
    fail(91, QStringLiteral("Variabile oggetto o variabile del blocco With non impostata."));
}

void failClosed()
{
    fail(3420, QStringLiteral("Oggetto non valido o non più impostato."));
}

void failStoredOverflow(const QString &field, const QString &table, const QString &value, qint64 id)
{
    if (id < 0)
        fail(6, QStringLiteral("Overflow: il campo '%1' della tabella '%2' contiene %3, fuori dall'intervallo del suo tipo.")
                    .arg(field, table, value));
    fail(6, QStringLiteral("Overflow: il campo '%1' della tabella '%2' (id %3) contiene %4, fuori dall'intervallo "
                           "del suo tipo.")
                .arg(field, table)
                .arg(id)
                .arg(value));
}

void failNoCurrent()
{
    fail(3021, QStringLiteral("Nessun record corrente."));
}

void failDeleted()
{
    fail(3167, QStringLiteral("Il record è stato eliminato."));
}

void failNotFound(const QString &name)
{
    fail(3265, QStringLiteral("Elemento non trovato nell'insieme: '%1'.").arg(name));
}

namespace {
// How the last wait of a connection ended, for the words of its refusal: the user stopped it, or a
// connection of this program held the file (the wait was then bounded: no wait frees the program's own
// lock).
sqlite3 *g_stoppedOn = nullptr;
sqlite3 *g_boundedOn = nullptr;
// The connection whose statement waited last (none since its step began: SQLite refused it at once).
sqlite3 *g_waitedOn = nullptr;
// When the last wait began (its first pause), on which connection, and how long it lasted when it was
// refused: the refusal says the time waited.
sqlite3 *g_clockOn = nullptr;
QElapsedTimer g_clock;
qint64 g_waitedMs = 0;

BusyWait &busyWait()
{
    static BusyWait hook;
    return hook;
}

BusyPause &busyPause()
{
    static BusyPause pause;
    return pause;
}

LockWaitWindow &lockWaitWindow()
{
    static LockWaitWindow window;
    return window;
}

// The waiting window is shown (over() is owed) / being asked (its question lets other code run, whose
// own waits are then bounded and unshown).
bool g_waitShown = false;
bool g_inWaitWindow = false;
const sqlite3 *g_waitingHandle = nullptr;  // the connection whose wait asks the window
int g_boundedWaitMs = -1;                  // the innermost BoundedWait's bound, -1 none

// Who holds the archive, as a refusal names them.
const QString &byAnotherProcess()
{
    static const QString who = QStringLiteral("da un'altra copia del programma o da un altro processo");
    return who;
}
const QString &byThisProgram()
{
    static const QString who = QStringLiteral("da un'altra operazione di questo programma ancora in corso");
    return who;
}
}  // namespace

void failBusy(sqlite3 *handle)
{
    // A statement of the connection whose wait asks the waiting window, run by the window's events: the
    // archive is this program's own, held by the operation that waits (whose wait goes on undisturbed).
    if (handle && waitingOn(handle))
        fail(3218, QStringLiteral("Impossibile aggiornare: l'archivio è occupato %1, che attende di poterlo usare. "
                                  "Nulla è stato registrato: riprovare fra poco.")
                       .arg(byThisProgram()));
    const bool stopped = handle && g_stoppedOn == handle;
    const bool own = handle && g_boundedOn == handle;
    const bool waited = handle && g_waitedOn == handle;
    const qint64 seconds = (g_waitedMs + 500) / 1000;
    // (only this connection's: a refusal met by the waiting window's events leaves the wait's own)
    for (sqlite3 **last : {&g_stoppedOn, &g_boundedOn, &g_waitedOn})
        if (*last == handle)
            *last = nullptr;
    waitOver();
    // The lock is named as another copy's or another process's only where it is theirs: a connection of
    // this program in a read or a write of the file holds it (too), and no wait frees it.
    const QString &who = own ? byThisProgram() : byAnotherProcess();
    const QString what = own ? QString() : QStringLiteral(" che lo sta leggendo o vi sta scrivendo");
    if (stopped)
        fail(3218, QStringLiteral("Impossibile aggiornare: si è smesso di attendere l'archivio, occupato %1%2. Nulla è "
                                  "stato registrato: riprovare fra poco.")
                       .arg(who, what));
    // Refused at once (a read that asks to write while another copy waits to commit), or after less than
    // a second: no time is said.
    if (!waited || seconds == 0)
        fail(3218, QStringLiteral("Impossibile aggiornare: l'archivio è occupato %1%2. Nulla è stato registrato: "
                                  "riprovare fra poco.")
                       .arg(who, what));
    fail(3218, QStringLiteral("Impossibile aggiornare: l'archivio è occupato %1%2, e non si è liberato entro %3. "
                              "Nulla è stato registrato: riprovare fra poco.")
                   .arg(who, what,
                        seconds == 1 ? QStringLiteral("un secondo") : QStringLiteral("%1 secondi").arg(seconds)));
}

void failSqlite(sqlite3 *handle, int rc, const QString &sql)
{
    waitOver();
    const QString msg = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int primary = rc & 0xff;
    int number = 0;
    QString description;
    if (errorFromSqlite(msg, number, description))
        fail(number, description);
    auto after = [&](const char *prefix) { return msg.mid(int(qstrlen(prefix))).trimmed(); };
    if (msg.startsWith(QLatin1String("no such table:")))
        fail(3078, QStringLiteral("Impossibile trovare la tabella o la query di input '%1'.").arg(after("no such table:")));
    if (msg.startsWith(QLatin1String("no such column:")))
        fail(3061, QStringLiteral("Campo sconosciuto '%1' nell'istruzione SQL.").arg(after("no such column:")));
    if (msg.startsWith(QLatin1String("no such function:")))
        fail(3085, QStringLiteral("Funzione '%1' non definita nell'espressione.").arg(after("no such function:")));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        failBusy(handle);
    if (primary == SQLITE_AUTH)
        fail(3027, QStringLiteral("Impossibile aggiornare: l'archivio è aperto per una lettura, che non ammette "
                                  "scritture finché non è finita."));
    if (primary == SQLITE_READONLY) {
        const char *file = handle ? sqlite3_db_filename(handle, "main") : nullptr;
        const QString path = file ? QString::fromUtf8(file) : QString();
        // The file under the archive's name is no longer the one opened: another copy of the program
        // (or another program) replaced it, and a write here would go into the file that was replaced.
        if ((handle ? sqlite3_extended_errcode(handle) : rc) == SQLITE_READONLY_DBMOVED)
            fail(3051, QStringLiteral("Impossibile aggiornare l'archivio '%1': è stato sostituito da un'altra copia del "
                                      "programma (o da un altro programma) dopo che questa lo ha aperto, e ciò che si "
                                      "scrivesse ora andrebbe perso. Nulla è stato registrato: chiudere e riaprire "
                                      "l'archivio.")
                           .arg(path));
        QString why = path.isEmpty() ? QString() : db::writeRefusal(path);
        if (why.isEmpty())
            why = QStringLiteral("l'archivio è aperto in sola lettura");
        fail(3051, path.isEmpty() ? QStringLiteral("Impossibile aggiornare: il database è di sola lettura (%1).").arg(why)
                                  : QStringLiteral("Impossibile aggiornare l'archivio '%1': %2.").arg(path, why));
    }
    if (primary == SQLITE_FULL)
        fail(3044, QStringLiteral("Spazio su disco insufficiente per scrivere nel database."));
    if (primary == SQLITE_NOTADB)
        fail(3343, QStringLiteral("Formato di database non riconosciuto."));
    if (primary == SQLITE_CORRUPT)
        fail(3049, QStringLiteral("L'archivio è danneggiato: %1").arg(msg));
    if (primary == SQLITE_IOERR)
        fail(3043, QStringLiteral("Errore del disco o della rete durante la lettura o la scrittura dell'archivio (%1).").arg(msg));
    if (primary == SQLITE_CANTOPEN)
        fail(3043, QStringLiteral("Impossibile aprire un file dell'archivio (%1).").arg(msg));
    if (primary == SQLITE_CONSTRAINT)
        fail(3022, QStringLiteral("Modifica non riuscita: violazione di un vincolo del database (%1).").arg(msg));
    if (msg.contains(QLatin1String("syntax error")) || msg.contains(QLatin1String("unrecognized token"))
        || msg.contains(QLatin1String("incomplete input")))
        fail(3075, QStringLiteral("Errore di sintassi nell'istruzione SQL (%1): %2").arg(msg, sql));
    fail(3000, sql.isEmpty() ? QStringLiteral("Errore del database: %1.").arg(msg)
                             : QStringLiteral("Errore del database: %1. Istruzione: %2").arg(msg, sql));
}

// ---- text helpers ----------------------------------------------------------------------------

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---- statements ------------------------------------------------------------------------------

void waitOver()
{
    if (!g_waitShown || g_inWaitWindow)  // a statement run by the window's events ends no wait of its own
        return;
    g_waitShown = false;
    if (const LockWaitWindow &window = lockWaitWindow(); window.over)
        window.over();
}

bool waitingOn(const sqlite3 *handle)
{
    return g_waitingHandle && handle == g_waitingHandle;
}

}  // namespace db::detail

namespace db {
bool waitingForArchive()
{
    return detail::g_inWaitWindow || detail::g_waitShown;
}
}  // namespace db

namespace db::detail {

int stepStatement(sqlite3_stmt *s)
{
    sqlite3 *const handle = sqlite3_db_handle(s);
    if (waitingOn(handle))
        return SQLITE_BUSY;
    if (g_waitedOn == handle)
        g_waitedOn = nullptr;
    const int rc = sqlite3_step(s);
    waitOver();
    return rc;
}

Stmt::Stmt(sqlite3 *handle, const QString &sql) : m_h(handle)
{
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(handle, utf8.constData(), int(utf8.size()), &m_s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_s);
        m_s = nullptr;
        failSqlite(handle, rc, sql);
    }
}

bool Stmt::step()
{
    const int rc = stepStatement(m_s);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    failSqlite(m_h, rc);
}

// ---- connection ------------------------------------------------------------------------------

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    if (!handle)
        return;
    for (sqlite3_stmt *s : std::as_const(cache))
        sqlite3_finalize(s);
    cache.clear();
    if (transDepth > 0 || !sqlite3_get_autocommit(handle)) {
        transDepth = 0;
        if (!tryStep([&] { rollbackKeepingIds(sqlite3_get_autocommit(handle) ? QString() : QStringLiteral("ROLLBACK"), 1); }))
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    readGuards = 0;
    if (!countersToKeep.isEmpty() && sqlite3_get_autocommit(handle)) {
        // The last try to keep them in the file, without a wait as after a rollback.
        const BoundedWait none(0);
        tryStep([&] { keepCounters(); });
    }
    countersToKeep.clear();
    added.clear();
    transDepth = 0;
    sqlite3_close_v2(handle);
    handle = nullptr;
    if (!canonical.isEmpty())
        unregisterOpenFile(*this);
}

sqlite3_stmt *Connection::cached(const QString &sql)
{
    sqlite3 *const open = h();  // closed, or waiting: nothing kept is handed out
    auto it = cache.constFind(sql);
    if (it != cache.constEnd())
        return it.value();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v3(open, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        failSqlite(handle, rc, sql);
    }
    if (cache.size() > 200 && statementsInUse == 0) {  // the cache only grows with distinct texts; keep it small
        // (never while a caller holds a kept statement, stepped or not; a statement in the middle of a
        // run stays too: its caller still steps it; it is finalized with the connection)
        for (auto old = cache.begin(); old != cache.end();) {
            if (sqlite3_stmt_busy(old.value())) {
                ++old;
                continue;
            }
            sqlite3_finalize(old.value());
            old = cache.erase(old);
        }
    }
    cache.insert(sql, s);
    return s;
}

StmtUse::StmtUse(Connection &c, const QString &sql) : m_s(c.cached(sql))
{
    if (!sqlite3_stmt_busy(m_s)) {
        m_conn = &c;
        ++c.statementsInUse;
        return;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v2(c.h(), utf8.constData(), int(utf8.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        failSqlite(c.handle, rc, sql);
    }
    m_s = s;
    m_own = true;
}

void Connection::exec(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = utf8.constData();
    const char *end = tail + utf8.size();
    while (tail < end) {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(h(), tail, int(end - tail), &s, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(s);
            failSqlite(handle, rc, sql);
        }
        if (!s)
            break;  // only blanks or comments left
        while ((rc = stepStatement(s)) == SQLITE_ROW) {
        }
        lastChanges = sqlite3_changes(handle);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            failSqlite(handle, rc, sql);
    }
}

void Connection::execOne(const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(h(), utf8.constData(), int(utf8.size()), &s, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        failSqlite(handle, rc, sql);
    }
    if (tail && !QByteArray(tail).trimmed().isEmpty()) {
        sqlite3_finalize(s);
        fail(3142, QStringLiteral("Caratteri trovati dopo la fine dell'istruzione SQL."));
    }
    if (!s)
        return;
    while ((rc = stepStatement(s)) == SQLITE_ROW) {
    }
    lastChanges = sqlite3_changes(handle);
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE)
        failSqlite(handle, rc, sql);
}

qint64 Connection::fileVersion()
{
    StmtUse use(*this, QStringLiteral("SELECT schema_version, data_version FROM pragma_schema_version, pragma_data_version"));
    const int rc = stepStatement(use.get());
    // A wait for the archive that ended refused (busy, or stopped by the user) ends what asked: asking
    // on would wait, and show the waiting window, once more.
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        failSqlite(handle, rc);
    if (rc != SQLITE_ROW)
        return -1;
    return (sqlite3_column_int64(use.get(), 0) << 32) + sqlite3_column_int64(use.get(), 1);
}

void Connection::refreshSchemaCache()
{
    // Inside a read of the file with no write of this connection pending, the file stays as it was
    // when the read began: while the file's data version (which moves with every change, this
    // connection's or another's, and with every new read that finds the file changed) is the one the
    // cache was last found valid under, it still is, and the versions need not be asked again. This
    // keeps a run of many statements inside one read transaction from asking them for each one.
    if (fieldMetaWritten && rollbacks != schemaCache.rollbacks)
        schemaCache.version = -1;
    schemaCache.rollbacks = rollbacks;
    unsigned int readVersion = 0;
    if (sqlite3_txn_state(h(), "main") != SQLITE_TXN_READ
        || sqlite3_file_control(handle, "main", SQLITE_FCNTL_DATA_VERSION, &readVersion) != SQLITE_OK)
        readVersion = 0;
    if (readVersion != 0 && schemaCache.version >= 0 && readVersion == schemaCache.readVersion)
        return;
    // The schema, or the fields' properties written by another connection.
    const qint64 version = std::max<qint64>(0, fileVersion());
    if (version == schemaCache.version) {
        schemaCache.readVersion = readVersion;
        return;
    }
    SchemaCache fresh;
    fresh.version = version;
    fresh.readVersion = readVersion;
    fresh.rollbacks = rollbacks;
    // every table and column in one pass; the fields' full definitions only when a write asks
    Stmt s(h(), QStringLiteral("SELECT m.name, p.name, p.type FROM sqlite_master m, pragma_table_info(m.name) p "
                               "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    while (s.step()) {
        const auto text = [&](int col) {
            const char *t = reinterpret_cast<const char *>(sqlite3_column_text(s.get(), col));
            return QString::fromUtf8(t ? t : "");
        };
        const QString table = text(0), column = text(1);
        const QByteArray decl = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 2))).toUpper();
        if (!fresh.names.contains(table.toCaseFolded()))
            fresh.names.insert(table.toCaseFolded(), NameInfo{table, false, false});
        bool plainText = false;
        if (decl.contains("CHAR") || decl.contains("CLOB") || decl.contains("TEXT")) {
            const char *collation = nullptr;
            if (sqlite3_table_column_metadata(handle, "main", table.toUtf8().constData(), column.toUtf8().constData(),
                                              nullptr, &collation, nullptr, nullptr, nullptr) == SQLITE_OK)
                plainText = qstricmp(collation ? collation : "", kTextCollation) != 0;
        }
        NameInfo &info = fresh.names[column.toCaseFolded()];
        if (info.stored.isEmpty())
            info.stored = column;
        info.plainText = info.plainText || plainText;
        info.date = info.date || fieldFromDeclType(column, QString::fromUtf8(decl), false).type == dbDate;
    }
    schemaCache = std::move(fresh);
}

Schema Connection::schema()
{
    refreshSchemaCache();
    Schema s;
    s.names = [this](const QString &name, NameInfo &info) {
        const auto it = schemaCache.names.constFind(name.toCaseFolded());
        if (it == schemaCache.names.constEnd())
            return false;
        info = *it;
        return true;
    };
    s.fields = [this](const QString &table, std::vector<StoreField> &fields) {
        auto it = schemaCache.fields.constFind(table.toCaseFolded());
        if (it == schemaCache.fields.constEnd()) {
            const QString stored = findTable(table);
            if (stored.isEmpty())
                return false;
            std::vector<StoreField> list;
            for (const FieldDef &f : tableFields(stored))
                list.push_back({f.name, f.type, f.size, f.allowZeroLength, f.autoIncrement});
            it = schemaCache.fields.insert(table.toCaseFolded(), std::move(list));
        }
        fields = *it;
        return true;
    };
    return s;
}

QString Connection::translate(const QString &sql)
{
    return translateSql(sql, schema());
}

QString Connection::translateCondition(const QString &condition)
{
    return db::translateCondition(condition, schema());
}

namespace {

// Whether the file has SQLite's table of counters (it has one once a table with a counter was made).
bool hasCounters(Connection &c)
{
    return sqlite3_table_column_metadata(c.h(), "main", "sqlite_sequence", "seq", nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == SQLITE_OK;
}

// The table counters of the file as the connection reads them now (none without a table that has one).
QHash<QString, qint64> readCounters(Connection &c)
{
    QHash<QString, qint64> out;
    if (!hasCounters(c))
        return out;
    Stmt s(c.h(), QStringLiteral("SELECT name, seq FROM sqlite_sequence"));
    while (s.step())
        out.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0))),
                   sqlite3_column_int64(s.get(), 1));
    return out;
}

// The counters `before` holds above those of `after` (or missing there): what a rollback took back.
void takenBack(const QHash<QString, qint64> &before, const QHash<QString, qint64> &after, QHash<QString, qint64> &out)
{
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        const auto now = after.constFind(it.key());
        if (now != after.constEnd() && *now >= *it)
            continue;  // nothing was handed out and taken back
        auto kept = out.find(it.key());
        if (kept == out.end())
            out.insert(it.key(), *it);
        else if (*kept < *it)
            *kept = *it;
    }
}

}  // namespace

void Connection::writeCounters(const QHash<QString, qint64> &counters)
{
    // A counter of a table no longer there (the transaction taken back had made it) has nothing to keep.
    if (!hasCounters(*this))
        return;
    for (auto it = counters.constBegin(); it != counters.constEnd(); ++it) {
        {
            Stmt table(h(), QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
            bindStorage(table.get(), 1, it.key());
            if (!table.step())
                continue;
        }
        Stmt put(h(), QStringLiteral("UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2"));
        bindStorage(put.get(), 1, it.key());
        sqlite3_bind_int64(put.get(), 2, *it);
        put.step();
        if (sqlite3_changes(handle) > 0)
            continue;
        Stmt add(h(), QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                     "(SELECT 1 FROM sqlite_sequence WHERE name = ?1)"));
        bindStorage(add.get(), 1, it.key());
        sqlite3_bind_int64(add.get(), 2, *it);
        add.step();
    }
}

void Connection::writeKeptCounters()
{
    if (countersToKeep.isEmpty() || !readOnlyReason.isEmpty() || readGuards > 0)
        return;  // (where nothing can be written, the write that follows is refused anyway)
    if (!sqlite3_get_autocommit(h())) {
        writeCounters(countersToKeep);
        countersToKeep.clear();  // (a rollback of that transaction takes them back again, and keeps them)
        return;
    }
    exec(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        writeCounters(countersToKeep);
        exec(QStringLiteral("COMMIT"));
    } catch (...) {
        if (handle && !sqlite3_get_autocommit(handle))
            sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    countersToKeep.clear();
}

void Connection::rollbackKeepingIds(const QString &sql, int level)
{
    ++rollbacks;
    // SQLite's counters roll back with the transaction; the old engine's did not, and an id handed
    // out once (to a row a keyset may still name) is never handed out again. They are read inside the
    // transaction, before it is rolled back (no wait: the transaction holds the file).
    QHash<QString, qint64> before;
    if (!sql.isEmpty() && !sqlite3_get_autocommit(h()))
        tryStep([&] { before = readCounters(*this); });
    std::exception_ptr failed;
    if (!sql.isEmpty()) {
        try {
            exec(sql);
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (!before.isEmpty() && !failed) {
        if (!sqlite3_get_autocommit(handle)) {
            // A savepoint taken back: its transaction, still open, holds the file; they go back in it.
            QHash<QString, qint64> back;
            tryStep([&] { takenBack(before, readCounters(*this), back); });
            if (!back.isEmpty() && !tryStep([&] { writeCounters(back); }))
                takenBack(back, {}, countersToKeep);
        } else {
            // The whole transaction taken back: the counters are read again and written back now only
            // where the file lets them be without a wait (another copy that reads it lets nobody write
            // it); else they are kept for the next write.
            const BoundedWait none(0);
            QHash<QString, qint64> after;  // not read: every counter is kept as it was before
            tryStep([&] { after = readCounters(*this); });
            takenBack(before, after, countersToKeep);
            if (!countersToKeep.isEmpty())
                tryStep([&] { keepCounters(); });
        }
    }
    // the rows added since then are gone: their keysets no longer show them. One pass over each
    // keyset and over the list, so that taking back a large load costs no more than making it.
    std::vector<std::pair<std::shared_ptr<Keyset>, QSet<qint64>>> gone;
    for (const Added &a : added) {
        if (a.level < level)
            continue;
        auto ks = a.keyset.lock();
        if (!ks)
            continue;
        auto entry = std::find_if(gone.begin(), gone.end(), [&](const auto &g) { return g.first == ks; });
        if (entry == gone.end())
            entry = gone.insert(gone.end(), {ks, {}});
        entry->second.insert(a.id);
    }
    std::erase_if(added, [level](const Added &a) { return a.level >= level; });
    for (auto &[ks, ids] : gone) {
        for (int pos = ks->size() - 1; pos >= 0 && !ids.isEmpty(); --pos)
            if (ids.remove(ks->ids[size_t(pos)]))
                ks->markDead(pos);
    }
    for (const auto &g : gone)
        g.first->notifyChange();
    if (failed)
        std::rethrow_exception(failed);
}

void Connection::committed(int level)
{
    // The outermost commit makes every row added for good; an inner one hands its rows to the level
    // around it. (Erased in one pass: a load of many rows in one transaction adds as many entries.)
    if (level <= 1) {
        std::erase_if(added, [level](const Added &a) { return a.level >= level; });
        return;
    }
    for (Added &a : added)
        if (a.level >= level)
            a.level = level - 1;
}

QString Connection::findTable(const QString &name) const
{
    Stmt s(h(), QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    while (s.step()) {
        const QString n = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0)));
        if (sameName(n, name))
            return n;
    }
    return QString();
}

std::vector<FieldDef> Connection::tableFields(const QString &table) const
{
    struct Meta {
        QString name;
        int type, size, azl, attr;
    };
    std::vector<Meta> meta;
    if (!findTable(QLatin1String(kMetaTable)).isEmpty()) {
        Stmt m(h(), QStringLiteral("SELECT tableName, fieldName, type, size, allowZeroLength, attributes FROM %1")
                        .arg(QLatin1String(kMetaTable)));
        while (m.step()) {
            if (!sameName(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m.get(), 0))), table))
                continue;
            meta.push_back({QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m.get(), 1))),
                            sqlite3_column_int(m.get(), 2), sqlite3_column_int(m.get(), 3),
                            sqlite3_column_int(m.get(), 4), sqlite3_column_int(m.get(), 5)});
        }
    }
    struct Col {
        QString name, decl;
        int pk;
    };
    std::vector<Col> cols;
    Stmt info(h(), QStringLiteral("PRAGMA table_info(%1)").arg(quoteId(table)));
    int pkCount = 0;
    while (info.step()) {
        Col c{QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 1))),
              QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 2))),
              sqlite3_column_int(info.get(), 5)};
        pkCount += c.pk > 0;
        cols.push_back(c);
    }
    std::vector<FieldDef> out;
    for (const Col &c : cols) {
        const bool integerKey = c.pk > 0 && pkCount == 1 && c.decl.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        auto it = std::find_if(meta.begin(), meta.end(), [&](const Meta &m) { return sameName(m.name, c.name); });
        if (it == meta.end()) {
            out.push_back(fieldFromDeclType(c.name, c.decl, integerKey));
            continue;
        }
        FieldDef f;
        f.name = c.name;
        f.type = it->type;
        f.size = it->size;
        f.allowZeroLength = it->azl != 0;
        f.autoIncrement = integerKey || (it->attr & 16);
        out.push_back(f);
    }
    return out;
}

const std::vector<FieldDef> &Connection::cachedTableFields(const QString &table)
{
    const QString key = table.toCaseFolded();
    auto it = schemaCache.defs.find(key);
    if (it == schemaCache.defs.end())
        it = schemaCache.defs.insert(key, tableFields(table));
    return *it;
}

void Connection::ensureMetaTable()
{
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (tableName TEXT NOT NULL, fieldName TEXT NOT NULL, "
                        "type INTEGER NOT NULL, size INTEGER NOT NULL, allowZeroLength INTEGER NOT NULL DEFAULT 0, "
                        "attributes INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tableName, fieldName))")
             .arg(QLatin1String(kMetaTable)));
}

void Connection::writeFieldMeta(const QString &table, const FieldDef &f)
{
    schemaCache.version = -1;  // the fields' properties are read again by the next translation
    fieldMetaWritten = true;
    ensureMetaTable();
    Stmt s(h(), QStringLiteral("INSERT OR REPLACE INTO %1 (tableName, fieldName, type, size, allowZeroLength, attributes) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                    .arg(QLatin1String(kMetaTable)));
    bindStorage(s.get(), 1, table);
    bindStorage(s.get(), 2, f.name);
    sqlite3_bind_int(s.get(), 3, f.type);
    sqlite3_bind_int(s.get(), 4, f.size);
    sqlite3_bind_int(s.get(), 5, f.allowZeroLength ? 1 : 0);
    sqlite3_bind_int(s.get(), 6, f.autoIncrement ? 16 : 0);
    s.step();
}

namespace {

// An archive of the old program (a Microsoft Jet or Access file) is named as such, with the two ways its
// data can come over: its text dump or its data-transfer sheet.
void refuseJet(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = f.read(32);
    if (head.size() < 19 || !head.startsWith(QByteArray("\x00\x01\x00\x00", 4))
        || !(head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB"))
        return;
    fail(3343, QStringLiteral("'%1' è un archivio del vecchio programma (Microsoft Jet/Access), che questo programma non "
                              "apre. Per portarne i dati: nel vecchio programma usare \"Esporta in CSV...\" e qui "
                              "\"Aggiungi da altro Archivio\" con il file .csv scritto; oppure riempire il foglio di "
                              "trasferimento dati e convertirlo qui in un nuovo archivio.")
                   .arg(path));
}

// While another connection holds the lock a statement needs, SQLite calls this before each new try:
// it waits a little longer each time. Where a user is there (the waiting window given, the program
// interactive) and the lock is not one this program may hold itself through another connection, it
// waits as long as the user wants, the window shown after a short while; elsewhere up to the layer's
// time-out in all. (SQLite itself refuses at once, with no call here, a connection that reads and
// asks to write while another connection waits to commit: the two would wait for each other.)
int waitWhileBusy(void *arg, int attempt)
{
    static constexpr int kSteps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kLast = int(std::size(kSteps)) - 1;
    const Connection &c = *static_cast<const Connection *>(arg);
    if (attempt == 0) {
        if (g_stoppedOn == c.handle)
            g_stoppedOn = nullptr;
        if (g_boundedOn == c.handle)
            g_boundedOn = nullptr;
        g_clockOn = c.handle;
        g_clock.start();
    }
    g_waitedOn = c.handle;
    qint64 waited = 0;
    for (int i = 0; i < std::min(attempt, kLast); ++i)
        waited += kSteps[i];
    if (attempt > kLast)
        waited += qint64(attempt - kLast) * kSteps[kLast];
    // The time waited so far: the pauses, or the clock where it says more (the pauses are slept at least
    // as long as asked, and the waiting window's events take time too).
    g_waitedMs = std::max(waited, g_clockOn == c.handle && g_clock.isValid() ? g_clock.elapsed() : 0);
    if (const BusyWait &hook = busyWait(); hook && !hook(attempt))
        return 0;
    const LockWaitWindow &window = lockWaitWindow();
    const bool own = otherConnectionInTransaction(c);
    // Another file read through this connection, which a connection of this copy holds in a transaction:
    // a copy about to write it waits for that one, which waits for this one; no wait frees it.
    if (own && !c.waitFile.isEmpty()) {
        g_boundedOn = c.handle;
        g_waitedOn = nullptr;  // refused at once, not after a wait
        return 0;
    }
    const bool bounded = g_boundedWaitMs >= 0;
    const bool user = !bounded && window.waiting && !g_inWaitWindow && !own && vb::isInteractive();
    const qint64 limit = bounded ? std::min(g_boundedWaitMs, kBusyTimeoutMs) : kBusyTimeoutMs;
    if (!user && waited >= limit) {
        if (ownConnectionHolds(c))
            g_boundedOn = c.handle;
        if (bounded)
            g_waitedOn = nullptr;  // its refusal names no time: the layer's time-out was not waited
        return 0;
    }
    if (user && waited >= kWaitShownAfterMs) {
        g_waitShown = true;
        g_inWaitWindow = true;
        g_waitingHandle = c.handle;
        const bool goOn = window.waiting(c.waitName.isEmpty() ? c.path : c.waitName);
        g_waitingHandle = nullptr;
        g_inWaitWindow = false;
        if (!goOn) {
            g_stoppedOn = c.handle;
            waitOver();
            return 0;
        }
    }
    const int pause = int(std::min<qint64>(kSteps[std::min(attempt, kLast)], user ? kSteps[kLast] : limit - waited));
    if (const BusyPause &p = busyPause())
        p(pause);
    else
        sqlite3_sleep(pause);
    return 1;
}

// Inside a read transaction: a write into the file is refused when its statement is prepared (and
// every statement prepared before is prepared again, so a kept one is checked too). The connection's
// temporary tables (snapshots) stay writable, and SQLite's own tables are left to SQLite (reading the
// schema asks for them too; a write of the schema is refused by its own action).
int refuseWrites(void *, int action, const char *table, const char *, const char *database, const char *)
{
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        if ((database && qstrcmp(database, "temp") == 0) || (table && qstrnicmp(table, "sqlite_", 7) == 0))
            return SQLITE_OK;
        return SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
        return SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

// Why a file could not be opened, in words: only a file that is not a database is "not recognised".
[[noreturn]] void failOpen(const QString &path, int rc, const QString &msg, bool readOnly)
{
    switch (rc & 0xff) {
    case SQLITE_NOTADB:
        refuseJet(path);
        fail(3343, QStringLiteral("Formato di database non riconosciuto: '%1'.").arg(path));
    case SQLITE_CORRUPT:
        fail(3049, QStringLiteral("L'archivio è danneggiato: %1 ('%2').").arg(msg, path));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        fail(3218, QStringLiteral("Impossibile aprire '%1': il database è bloccato da un altro processo.").arg(path));
    default:
        break;
    }
    // The journal lies beside the file the engine opened: through a link, the file the link names.
    const QString file = canonicalPath(path);
    if (readOnly && (QFileInfo::exists(file + QStringLiteral("-journal")) || QFileInfo::exists(file + QStringLiteral("-wal"))))
        fail(3051, QStringLiteral("Impossibile aprire '%1' in sola lettura: accanto all'archivio è rimasto il giornale di "
                                  "una scrittura interrotta, che solo un'apertura in scrittura può completare (%2).")
                       .arg(path, msg));
    fail(3043, QStringLiteral("Impossibile leggere '%1': errore del disco o del file (%2).").arg(path, msg));
}

// Closes a connection whose first read of the file ended with `rc`. A wait for the file refused (busy past
// its bound, or stopped by the user) is told as every wait of the layer is: who holds the archive, and
// that the user stopped waiting.
void failedWait(Connection &c, int rc)
{
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        try {
            failBusy(c.handle);
        } catch (...) {
            c.close();
            throw;
        }
    }
    c.close();
}

// SQLite keeps statistics of its memory, which takes a lock of the whole process at every allocation
// of every connection; the program asks for none: they are turned off before SQLite starts. (When SQLite
// has started already, by a tool of the program's own, the call is refused and nothing changes.)
void configureOnce()
{
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

std::shared_ptr<Connection> openConnection(const QString &path, int flags, bool mustHaveContent)
{
    configureOnce();
    auto c = std::make_shared<Connection>();
    c->path = path;
    const QByteArray name = QFile::encodeName(path);
    sqlite3 *h = nullptr;
    // The program uses a connection from one thread only: no locking inside SQLite on every call.
    const int rc = sqlite3_open_v2(name.constData(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(h);
        if (!QFileInfo::exists(path))
            fail(3024, QStringLiteral("Impossibile trovare il file '%1'.").arg(path));
        failOpen(path, rc, msg, (flags & SQLITE_OPEN_READONLY) != 0);
    }
    c->handle = h;
    sqlite3_busy_handler(h, &waitWhileBusy, c.get());
    // Rollbacks SQLite makes by itself (a failure that ends the transaction) count too.
    sqlite3_rollback_hook(h, [](void *conn) { ++static_cast<Connection *>(conn)->rollbacks; }, c.get());
    // the first read tells whether the file is a database at all
    for (sqlite3 **last : {&g_stoppedOn, &g_boundedOn, &g_waitedOn})
        if (*last == h)
            *last = nullptr;
    const int check = sqlite3_exec(h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    waitOver();
    if (check != SQLITE_OK || (mustHaveContent && QFileInfo(path).size() == 0)) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(h));
        failedWait(*c, check);
        failOpen(path, check == SQLITE_OK ? SQLITE_NOTADB : check, msg, (flags & SQLITE_OPEN_READONLY) != 0);
    }
    sqlite3_exec(h, "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16000", nullptr, nullptr, nullptr);
    installFunctions(h, &storeValue);
    return c;
}

// The mark of the text order an archive's indexes were built under: a row of the layer's own table.
const QString kOrderMarkField = QString::fromLatin1(kTextCollation);

int textOrderMark(Connection &c)
{
    Stmt s(c.h(), QStringLiteral("SELECT size FROM %1 WHERE tableName = '' AND fieldName = ?1").arg(QLatin1String(kMetaTable)));
    bindStorage(s.get(), 1, kOrderMarkField);
    return s.step() ? sqlite3_column_int(s.get(), 0) : 0;
}

void writeTextOrderMark(Connection &c)
{
    Stmt s(c.h(), QStringLiteral("INSERT OR REPLACE INTO %1 (tableName, fieldName, type, size) VALUES ('', ?1, 0, ?2)")
                      .arg(QLatin1String(kMetaTable)));
    bindStorage(s.get(), 1, kOrderMarkField);
    sqlite3_bind_int(s.get(), 2, kTextOrderVersion);
    s.step();
}

// Indexes on text built under an earlier order would miss rows: they are rebuilt, once.
void upgradeTextOrder(Connection &c)
{
    if (c.findTable(QLatin1String(kMetaTable)).isEmpty() || textOrderMark(c) >= kTextOrderVersion)
        return;
    tryStep([&] {  // a file that cannot be written keeps its indexes: it is read as it is
        c.inSavepoint([&] {
            c.exec(QStringLiteral("REINDEX ") + QLatin1String(kTextCollation));
            writeTextOrderMark(c);
        });
    });
}

}  // namespace

}  // namespace db::detail

namespace db {

using namespace detail;

void setBusyWait(BusyWait hook)
{
    busyWait() = std::move(hook);
}

void setBusyPause(BusyPause pause)
{
    busyPause() = std::move(pause);
}

void setLockWaitWindow(LockWaitWindow window)
{
    lockWaitWindow() = std::move(window);
}

BoundedWait::BoundedWait(int ms) : m_before(g_boundedWaitMs)
{
    g_boundedWaitMs = std::max(ms, 0);
}

BoundedWait::~BoundedWait()
{
    g_boundedWaitMs = m_before;
}

// ---- open / create ---------------------------------------------------------------------------

namespace {

int checkWrite(const QString &path)
{
    return vb::WriteCheck(path);
}

// Why a file cannot be written: in a few words (the list's title) and in full.
struct WriteRefusal {
    QString brief, reason;
};

// The engine opened the file for reading only although the system's checks let it be written.
WriteRefusal readOnlyOpenReason(const QString &path)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS, &sx) == 0
        && (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND))
        return {QStringLiteral("file solo per aggiunte"),
                QStringLiteral("non si può scrivere nel file, che ammette solo aggiunte in coda (attributo 'a')")};
    return {QStringLiteral("file protetto"), QStringLiteral("non si può scrivere nel file: il sistema lo apre solo in lettura")};
}

// Whether the engine, asked to open the file for writing, opens it for reading only (it does so when
// the system refuses writing to a file the checks above let pass: a file that only takes appends). The
// engine's own open and close: a file held by another connection of the program keeps its locks.
bool engineOpensReadOnly(const QString &path)
{
    sqlite3 *h = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const bool ro = sqlite3_open_v2(name.constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK
                    && sqlite3_db_readonly(h, "main") == 1;
    sqlite3_close_v2(h);
    return ro;
}

WriteRefusal refusalOf(const QString &path)
{
    // Through a link, the file it names and that file's folder, where the engine writes the journal.
    const QFileInfo info(canonicalPath(path));
    if (const int e = checkWrite(info.absoluteFilePath())) {
        // Why, where the system tells: a file of another user, an immutable file, a read-only disk.
        if (e == EPERM)
            return {QStringLiteral("file immutabile"),
                    QStringLiteral("non si può scrivere nel file, che è immutabile (%1)").arg(vb::SystemErrorText(e))};
        if (e == EACCES && info.ownerId() != ::geteuid())
            return {QStringLiteral("file di un altro utente"),
                    QStringLiteral("non si può scrivere nel file, che è dell'utente '%1' (%2)")
                        .arg(info.owner().isEmpty() ? QString::number(info.ownerId()) : info.owner(), vb::SystemErrorText(e))};
        return {e == EROFS ? QStringLiteral("disco di sola lettura") : QStringLiteral("file protetto"),
                QStringLiteral("non si può scrivere nel file (%1)").arg(vb::SystemErrorText(e))};
    }
    if (const int e = checkWrite(info.absolutePath()))
        return {e == EROFS ? QStringLiteral("disco di sola lettura") : QStringLiteral("cartella protetta"),
                QStringLiteral("non si può scrivere nella cartella '%1', dove ogni modifica scrive il suo giornale (%2)")
                    .arg(info.absolutePath(), vb::SystemErrorText(e))};
    if (info.isFile() && engineOpensReadOnly(info.absoluteFilePath()))
        return readOnlyOpenReason(info.absoluteFilePath());
    return {};
}

}  // namespace

void setWriteCheck(WriteCheck check)
{
    vb::SetWriteCheck(std::move(check));
}

QString writeRefusal(const QString &path)
{
    return refusalOf(path).reason;
}

Database openDatabase(const QString &path, bool readOnly)
{
    // A replacement of the archive that a kill stopped may have left its journal beside another name
    // of its file: put right from the disk before the engine plays any journal.
    vb::SwapFile::removeLeftoversOf(path);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        if (QFileInfo(path).isDir())
            fail(3343, QStringLiteral("Formato di database non riconosciuto: '%1'.").arg(path));
        fail(3024, QStringLiteral("Impossibile trovare il file '%1'.").arg(path));
    }
    // A file that cannot be written is read as it is: no write is even tried on opening it.
    const WriteRefusal refusal = readOnly ? WriteRefusal{QStringLiteral("aperto per la lettura"),
                                                         QStringLiteral("l'archivio è aperto in sola lettura")}
                                          : refusalOf(path);
    auto c = openConnection(path, refusal.reason.isEmpty() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, true);
    c->readOnlyReason = refusal.reason;
    c->readOnlyBrief = refusal.brief;
    // Asked for writing, the engine may still have opened the file for reading only (the file changed
    // since the check): it is then read as any file that cannot be written.
    if (refusal.reason.isEmpty() && sqlite3_db_readonly(c->h(), "main") == 1) {
        const WriteRefusal why = readOnlyOpenReason(path);
        c->readOnlyReason = why.reason;
        c->readOnlyBrief = why.brief;
    }
    c->canonical = canonicalPath(path);
    registerOpenFile(*c);
    if (c->readOnlyReason.isEmpty())
        upgradeTextOrder(*c);
    return Database(c);
}

Database openNewFile(const QString &path, bool indexesAfterRows)
{
    Database d = openDatabase(path);
    Connection &c = d.conn();
    if (!c.readOnlyReason.isEmpty())
        return d;
    try {
        c.exec(QStringLiteral("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF"));
        if (!indexesAfterRows)
            return d;
        std::vector<QByteArray> names;
        {
            // A unique index is a rule of its table (a user's own, in the model): it stays while the rows go
            // in, so that a row it refuses is refused then, alone, and not the whole file at the end.
            Stmt s(c.h(), QStringLiteral("SELECT m.name, m.sql FROM sqlite_master m WHERE m.type = 'index' AND m.sql IS NOT NULL "
                                         "AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.tbl_name) l "
                                         "WHERE l.name = m.name AND l.\"unique\") ORDER BY m.rowid"));
            while (s.step()) {
                names.push_back(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0))));
                c.pendingIndexes.push_back(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 1))));
            }
        }
        c.inSavepoint([&] {
            for (const QByteArray &n : names)
                c.exec(QStringLiteral("DROP INDEX ") + quoteId(QString::fromUtf8(n)));
        });
    } catch (...) {
        c.pendingIndexes.clear();
        c.close();
        throw;
    }
    return d;
}

QString tableSource(const QString &name)
{
    QString q = name;
    q.replace(u']', QStringLiteral("]]"));
    return u'[' + q + u']';
}

void checkArchive(const QString &path)
{
    vb::SwapFile::removeLeftoversOf(path);  // as openDatabase
    if (path.isEmpty() || !QFileInfo(path).isFile())
        fail(3024, QStringLiteral("Impossibile trovare il file '%1'.").arg(path));
    refuseJet(path);
    std::shared_ptr<Connection> c;
    try {
        c = openConnection(path, SQLITE_OPEN_READONLY, true);
    } catch (const VbError &e) {
        if (e.number() != 3051)
            throw;
        // the journal of a write interrupted by a crash: SQLite's own recovery, which an open for
        // writing runs, puts the file back as it was before that write; the check then reads it
        c = openConnection(path, SQLITE_OPEN_READWRITE, true);
    }
    QString complaint;
    const int rc = [&] {
        sqlite3_stmt *s = nullptr;
        int r = sqlite3_prepare_v2(c->h(), "PRAGMA quick_check(1)", -1, &s, nullptr);
        if (r == SQLITE_OK) {
            r = stepStatement(s);
            if (r == SQLITE_ROW) {
                const char *t = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
                complaint = QString::fromUtf8(t ? t : "");
                r = SQLITE_OK;
            }
        }
        if (r != SQLITE_OK)
            complaint = QString::fromUtf8(sqlite3_errmsg(c->h()));
        sqlite3_finalize(s);
        return r;
    }();
    failedWait(*c, rc);
    if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_CORRUPT && (rc & 0xff) != SQLITE_NOTADB)
        failOpen(path, rc, complaint, true);
    if (rc != SQLITE_OK || complaint != QLatin1String("ok"))
        fail(3049, QStringLiteral("L'archivio è danneggiato: %1").arg(complaint));
}

namespace {
// The new database's own tables in the file at path, opened with flags.
std::shared_ptr<Connection> newDatabase(const QString &path, int flags)
{
    auto c = openConnection(path, flags, false);
    try {
        c->ensureMetaTable();
        writeTextOrderMark(*c);
        c->canonical = canonicalPath(path);  // the file exists now
        registerOpenFile(*c);
    } catch (...) {
        c->close();
        throw;
    }
    return c;
}
}  // namespace

Database createDatabase(const QString &path, const QString &)
{
    if (path.isEmpty())
        fail(3001, QStringLiteral("Nome di file non valido."));
    if (QFileInfo::exists(path))
        fail(3204, QStringLiteral("Il database '%1' esiste già.").arg(path));
    try {
        return Database(newDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

Database createDatabase(const vb::SwapFile &work, const QString &)
{
    // Made empty with the replaced file's mode first: the engine gives its journals the same mode.
    work.createWork();
    return Database(newDatabase(work.workPath(), SQLITE_OPEN_READWRITE));
}

// ---- Database --------------------------------------------------------------------------------

Connection &Database::conn() const
{
    if (!m_c)
        failNothing();
    if (!m_c->isOpen())
        failClosed();
    return *m_c;
}

bool Database::isOpen() const
{
    return m_c && m_c->isOpen();
}

QString Database::name() const
{
    if (!m_c)
        failNothing();
    return m_c->path;
}

QString Database::writeRefusal() const
{
    return conn().readOnlyReason;
}

QString Database::writeRefusalBrief() const
{
    return conn().readOnlyBrief;
}

bool Database::replaced() const
{
    int moved = 0;
    return sqlite3_file_control(conn().h(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

void Database::close()
{
    Connection &c = conn();
    if (waitingOn(c.handle))  // a statement of it waits, further up the stack: it goes on with it
        failBusy(c.handle);
    std::exception_ptr failed;
    if (!c.pendingIndexes.empty() && c.transDepth == 0 && sqlite3_get_autocommit(c.h())) {
        try {
            finishBuild();
        } catch (...) {
            failed = std::current_exception();
        }
    }
    c.pendingIndexes.clear();
    c.close();
    if (failed)
        std::rethrow_exception(failed);
}

void Database::finishBuild()
{
    Connection &c = conn();
    if (c.pendingIndexes.empty())
        return;
    if (c.transDepth > 0 || !sqlite3_get_autocommit(c.h()))
        fail(3001, QStringLiteral("Gli indici di un archivio nuovo si costruiscono fuori da ogni transazione."));
    c.inSavepoint([&] {
        for (const QByteArray &sql : c.pendingIndexes)
            c.exec(QString::fromUtf8(sql));
    });
    c.pendingIndexes.clear();
}

sqlite3 *Database::nativeHandle() const
{
    return conn().h();
}

QStringList Database::tableNames() const
{
    Stmt s(conn().h(), QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
    QStringList out;
    while (s.step())
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.get(), 0)));
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return out;
}

bool Database::hasTable(const QString &name) const
{
    return !conn().findTable(name).isEmpty();
}

int Database::execute(const QString &sql)
{
    Connection &c = conn();
    const QString translated = c.translate(sql);
    c.keepCounters();
    c.execOne(translated);
    return c.lastChanges;
}

int Database::recordsAffected() const
{
    return conn().lastChanges;
}

Recordset Database::openRecordset(const QString &source, RecordsetType type)
{
    conn();
    auto cur = std::make_shared<Cursor>();
    cur->ks = buildKeyset(m_c, source, type);
    Recordset rs(cur);
    if (cur->ks->liveCount() > 0) {
        cur->state = Cursor::AtRow;
        cur->pos = 0;
    }
    return rs;
}

void Database::beginTrans()
{
    Connection &c = conn();
    // A level inside a transaction SQLite has ended (a failure took it with it) would be a transaction of
    // its own, outside the one its caller holds: refused, as the rest of that transaction is.
    if (c.transDepth > 0 && sqlite3_get_autocommit(c.h()))
        fail(3000, QStringLiteral("La transazione in corso è stata annullata da un errore precedente: nulla di ciò che "
                                  "vi si è scritto è stato registrato."));
    // A transaction SQLite holds that no level of the connection names (its rollback failed) is taken
    // back first: the first level begins as every first level does.
    if (c.transDepth == 0 && !sqlite3_get_autocommit(c.h()))
        c.exec(QStringLiteral("ROLLBACK"));
    if (c.transDepth == 0 && c.readOnlyReason.isEmpty() && c.readGuards == 0) {
        // Taken for writing from the start: a transaction that reads before it writes would otherwise
        // find the lock taken by another copy's write and be refused at once, without waiting for it.
        c.exec(QStringLiteral("BEGIN IMMEDIATE"));
        // The counters an earlier rollback could not write back go in first, now that the file is held
        // (a rollback of this transaction takes them back again, and keeps them).
        try {
            c.keepCounters();
        } catch (...) {
            sqlite3_exec(c.handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } else if (c.transDepth == 0)
        c.exec(QStringLiteral("BEGIN"));
    else
        c.exec(QStringLiteral("SAVEPOINT nuve_%1").arg(c.transDepth));
    ++c.transDepth;
}

void Database::commitTrans()
{
    Connection &c = conn();
    if (c.transDepth == 0)
        fail(3034, QStringLiteral("Si è tentato di eseguire il commit o il rollback di una transazione senza averla prima avviata."));
    try {
        if (c.transDepth == 1)
            c.exec(QStringLiteral("COMMIT"));
        else
            c.exec(QStringLiteral("RELEASE nuve_%1").arg(c.transDepth - 1));
    } catch (...) {
        // Refused (another copy reads the archive and the wait ran out, or the user stopped it) or
        // failed: the writes go back here and now, and the connection is as before the level began.
        tryStep([&] { rollback(); });
        throw;
    }
    c.committed(c.transDepth);
    --c.transDepth;
}

void Database::rollback()
{
    Connection &c = conn();
    if (c.transDepth == 0)
        fail(3034, QStringLiteral("Si è tentato di eseguire il commit o il rollback di una transazione senza averla prima avviata."));
    // Counted down on every way out: a level the rollback leaves is never taken for one still open.
    const int level = c.transDepth--;
    // (SQLite may have ended the transaction already, after an error: the keysets are mended all the same)
    if (sqlite3_get_autocommit(c.h()))
        c.rollbackKeepingIds(QString(), level);
    else if (level == 1)
        c.rollbackKeepingIds(QStringLiteral("ROLLBACK"), level);
    else
        c.rollbackKeepingIds(QStringLiteral("ROLLBACK TO nuve_%1; RELEASE nuve_%1").arg(level - 1), level);
}

namespace {

int noteReads(void *out, int action, const char *table, const char *field, const char *, const char *)
{
    if (action == SQLITE_READ && table && field && *field) {
        auto &letti = *static_cast<QStringList *>(out);
        const QString nome = QString::fromUtf8(table) + u'.' + QString::fromUtf8(field);
        if (!letti.contains(nome))
            letti << nome;
    }
    return SQLITE_OK;
}

}  // namespace

QStringList Database::fieldsRead(const QString &sql) const
{
    Connection &c = conn();
    const QByteArray utf8 = c.translate(sql).trimmed().toUtf8();
    QStringList letti;
    sqlite3_set_authorizer(c.h(), &noteReads, &letti);
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v2(c.h(), utf8.constData(), int(utf8.size()), &s, nullptr);
    sqlite3_finalize(s);
    sqlite3_set_authorizer(c.h(), c.readGuards > 0 ? &refuseWrites : nullptr, nullptr);
    if (rc != SQLITE_OK)
        failSqlite(c.handle, rc, sql);
    return letti;
}

void Database::beginRead()
{
    Connection &c = conn();
    if (c.readGuards++ == 0)
        sqlite3_set_authorizer(c.h(), &refuseWrites, nullptr);
    if (c.transDepth == 0)
        c.exec(QStringLiteral("BEGIN"));
    else
        c.exec(QStringLiteral("SAVEPOINT nuve_%1").arg(c.transDepth));
    ++c.transDepth;
}

void Database::endReadGuard()
{
    if (!m_c || !m_c->isOpen() || m_c->readGuards == 0)
        return;
    if (--m_c->readGuards == 0)
        sqlite3_set_authorizer(m_c->handle, nullptr, nullptr);
}

// ---- TableDef --------------------------------------------------------------------------------

struct TableDef::Data {
    QString name;
    std::vector<FieldDef> fields;
    std::shared_ptr<Connection> conn;  // null while the definition is new
};

TableDef::TableDef(const QString &name) : m_d(std::make_shared<Data>())
{
    m_d->name = name;
}

QString TableDef::name() const
{
    if (!m_d)
        failNothing();
    return m_d->name;
}

int TableDef::fieldCount() const
{
    if (!m_d)
        failNothing();
    return int(m_d->fields.size());
}

const FieldDef &TableDef::field(int index) const
{
    if (!m_d)
        failNothing();
    if (index < 0 || index >= int(m_d->fields.size()))
        failNotFound(QString::number(index));
    return m_d->fields[size_t(index)];
}

int TableDef::fieldIndex(const QString &name) const
{
    if (!m_d)
        failNothing();
    for (size_t i = 0; i < m_d->fields.size(); ++i)
        if (sameName(m_d->fields[i].name, name))
            return int(i);
    return -1;
}

const FieldDef &TableDef::field(const QString &name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        failNotFound(name);
    return m_d->fields[size_t(i)];
}

void TableDef::appendField(const FieldDef &fieldIn)
{
    if (!m_d)
        failNothing();
    if (fieldIn.name.trimmed().isEmpty())
        fail(3001, QStringLiteral("Il nome del campo non è valido."));
    if (fieldIndex(fieldIn.name) >= 0)
        fail(3191, QStringLiteral("Impossibile definire il campo '%1' più di una volta.").arg(fieldIn.name));
    FieldDef f = createField(fieldIn.name, fieldIn.type, fieldIn.size);
    f.allowZeroLength = fieldIn.allowZeroLength && (f.type == dbText || f.type == dbMemo);
    f.autoIncrement = fieldIn.autoIncrement;
    if (f.autoIncrement && (f.type != dbLong || !m_d->fields.empty() || m_d->conn))
        fail(3001, QStringLiteral("Solo il primo campo di una nuova tabella, di tipo Long, può essere un contatore ('%1').")
                       .arg(f.name));
    if (m_d->conn) {
        Connection &c = *m_d->conn;
        if (!c.isOpen())
            failClosed();
        c.inSavepoint([&] {
            c.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(quoteId(m_d->name), quoteId(f.name), sqlTypeFor(f)));
            c.writeFieldMeta(m_d->name, f);
        });
    }
    m_d->fields.push_back(f);
}

void TableDef::setAllowZeroLength(int index, bool allow)
{
    const FieldDef &cur = field(index);
    if (cur.type != dbText && cur.type != dbMemo)
        fail(3219, QStringLiteral("Operazione non valida: il campo '%1' non è di testo.").arg(cur.name));
    FieldDef f = cur;
    f.allowZeroLength = allow;
    storeField(index, f);
}

void TableDef::storeField(int index, const FieldDef &f)
{
    if (m_d->conn) {
        if (!m_d->conn->isOpen())
            failClosed();
        m_d->conn->writeFieldMeta(m_d->name, f);
    }
    m_d->fields[size_t(index)] = f;
}

void TableDef::setAllowZeroLength(const QString &name, bool allow)
{
    const int i = fieldIndex(name);
    if (i < 0)
        failNotFound(name);
    setAllowZeroLength(i, allow);
}

void TableDef::setSize(int index, int size)
{
    const FieldDef &cur = field(index);
    if (cur.type != dbText)
        fail(3219, QStringLiteral("Operazione non valida: il campo '%1' non è di testo.").arg(cur.name));
    if (size < 1 || size > 255)
        fail(3001, QStringLiteral("Dimensione non valida per il campo '%1'.").arg(cur.name));
    FieldDef f = cur;
    f.size = size;
    storeField(index, f);
}

TableDef Database::tableDef(const QString &name) const
{
    Connection &c = conn();
    const QString stored = c.findTable(name);
    if (stored.isEmpty())
        failNotFound(name);
    TableDef t(stored);
    t.m_d->fields = c.tableFields(stored);
    t.m_d->conn = m_c;
    return t;
}

void Database::appendTableDef(const TableDef &table)
{
    Connection &c = conn();
    if (table.isNull())
        failNothing();
    const TableDef::Data &d = *table.m_d;
    if (d.conn)
        fail(3012, QStringLiteral("La tabella '%1' esiste già.").arg(d.name));
    if (d.name.trimmed().isEmpty())
        fail(3001, QStringLiteral("Il nome della tabella non è valido."));
    if (!c.findTable(d.name).isEmpty())
        fail(3010, QStringLiteral("La tabella '%1' esiste già.").arg(d.name));
    if (d.fields.empty())
        fail(3264, QStringLiteral("Nessun campo definito: impossibile aggiungere la tabella '%1'.").arg(d.name));
    QStringList cols;
    for (const FieldDef &f : d.fields) {
        if (f.autoIncrement)
            cols << quoteId(f.name) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
        else
            cols << quoteId(f.name) + u' ' + sqlTypeFor(f);
    }
    c.inSavepoint([&] {
        c.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteId(d.name), cols.join(QStringLiteral(", "))));
        for (const FieldDef &f : d.fields)
            c.writeFieldMeta(d.name, f);
    });
}

void Database::createIndex(const QString &table, const QString &indexName, const QStringList &fields, bool unique)
{
    Connection &c = conn();
    const QString stored = c.findTable(table);
    if (stored.isEmpty())
        failNotFound(table);
    QStringList cols;
    for (const QString &f : fields)
        cols << quoteId(f);
    c.exec(QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
               .arg(unique ? QStringLiteral("UNIQUE ") : QString(), quoteId(indexName), quoteId(stored),
                    cols.join(QStringLiteral(", "))));
}

}  // namespace db
