#pragma once
// Inner workings of the database layer, shared by its .cpp files only.

#include "platform/db/db.h"
#include "platform/db/sql.h"

#include <QHash>
#include <sqlite3.h>

namespace db::detail {

// ---- errors ----------------------------------------------------------------------------------
[[noreturn]] void fail(int number, const QString &description);
// Throws the error of a failed SQLite call on the connection, in words the user can read.
[[noreturn]] void failSqlite(sqlite3 *handle, int rc, const QString &sql = QString());
[[noreturn]] void failNothing();  // 91
[[noreturn]] void failClosed();   // 3420
[[noreturn]] void failNoCurrent();  // 3021
[[noreturn]] void failDeleted();    // 3167
[[noreturn]] void failNotFound(const QString &name);  // 3265
// How long a statement waits for a lock another connection holds before it is refused as busy (3218),
// where nobody is there to wait for longer (see setLockWaitWindow).
inline constexpr int kBusyTimeoutMs = 5000;
// How long a statement waits before the waiting window is shown, where a user is there.
inline constexpr int kWaitShownAfterMs = 500;
// 3218: the archive stayed busy for the whole time-out, or the user stopped waiting for it.
[[noreturn]] void failBusy(sqlite3 *handle);
// sqlite3_step, and the end of a wait for another connection's lock the statement made (the waiting
// window goes). Every statement of the layer steps through it.
int stepStatement(sqlite3_stmt *s);
// Ends a wait that was shown: the lock was taken, or the statement was refused.
void waitOver();
// Whether the connection's wait is asking the waiting window, which lets other code of the program run:
// that code must not enter the connection (SQLite's wait is not re-entrant), and its statements on it
// are refused as busy.
bool waitingOn(const sqlite3 *handle);
// 6: a stored value the field's type cannot hold, named with the field, its table and (when the row is
// known, id >= 0) the row's id.
[[noreturn]] void failStoredOverflow(const QString &field, const QString &table, const QString &value, qint64 id = -1);

// ---- text helpers ----------------------------------------------------------------------------
bool sameName(const QString &a, const QString &b);  // names compare without regard to case

// ---- connection ------------------------------------------------------------------------------
inline constexpr const char *kMetaTable = "MSysFields";

struct Connection {
    sqlite3 *handle = nullptr;
    QString path;       // as opened
    // The archive a wait for a lock is for, where it is not the connection's own file: another file read
    // through it (attached) while its own is one no other connection opens. Its name as the waiting
    // window shows it and its canonical path (the registry's). Empty: the connection's own.
    QString waitName;
    QString waitFile;
    QString readOnlyReason;  // why it was opened for reading only; "" when opened for writing
    QString readOnlyBrief;   // the same in a few words
    QString canonical;  // for the registry of files in use
    int transDepth = 0;
    int lastChanges = 0;
    int snapshotCounter = 0;
    QHash<QString, sqlite3_stmt *> cache;  // prepared statements by SQL text
    int statementsInUse = 0;  // kept statements a StmtUse holds now: the cache is not trimmed meanwhile
    // Rows added through recordsets inside a transaction: a rollback takes them out of their keysets.
    struct Added {
        std::weak_ptr<Keyset> keyset;
        qint64 id;
        int level;  // transDepth when added
    };
    std::vector<Added> added;
    // What the translation asks of the schema, read again when the schema changes.
    struct SchemaCache {
        qint64 version = -1;
        QHash<QString, NameInfo> names;                    // by case-folded name
        QHash<QString, std::vector<StoreField>> fields;    // by case-folded table name
        QHash<QString, std::vector<FieldDef>> defs;        // tableFields, by case-folded table name
        // The file's data version (SQLITE_FCNTL_DATA_VERSION) when the cache was last found valid
        // inside a read of the file; 0 when it was not.
        unsigned int readVersion = 0;
        quint64 rollbacks = 0;  // the connection's rollbacks when it was last found valid
    } schemaCache;
    // Fields' properties were written by this connection: a rollback may have taken them back, which
    // the versions do not show.
    bool fieldMetaWritten = false;
    // The rows a sum over a recordset keeps (its live ids), asked by the SQL function registered once
    // on the connection for that; null outside such a statement.
    const void *righeVive = nullptr;
    bool funzioneRigheVive = false;
    // Every rollback of the connection, whole or to a savepoint: writes undone without a change counted.
    quint64 rollbacks = 0;
    // Read transactions open on the connection: while there is one, every write into the file is refused.
    int readGuards = 0;
    // Table counters a whole rollback took back and that could not be written back at once (the file was
    // busy: another copy reads it): by table, the value each must reach again, so that no id taken back
    // is handed out again by the connection. Written inside the next write transaction as soon as it
    // holds the file (Database::beginTrans), or before a write made outside a transaction (keepCounters);
    // never by a write of their own that waits.
    QHash<QString, qint64> countersToKeep;
    // A file being built (openNewFile): the definitions of the indexes taken out while it is filled, in
    // the order they are built again (Database::finishBuild); empty once built or for any other file.
    std::vector<QByteArray> pendingIndexes;

    ~Connection();
    bool isOpen() const { return handle != nullptr; }
    void close();
    sqlite3 *h() const
    {
        if (!handle)
            failClosed();
        if (waitingOn(handle))
            failBusy(handle);
        return handle;
    }

    // A prepared statement kept for the connection's lifetime (reset by the caller, see StmtUse). Refused
    // as busy, before the kept statement is touched, while the connection's wait asks the waiting window.
    sqlite3_stmt *cached(const QString &sql);
    // Runs statements that return no rows.
    void exec(const QString &sql);
    // Runs exactly one statement (the translation of the caller's SQL).
    void execOne(const QString &sql);
    // The old dialect translated for this database.
    QString translate(const QString &sql);
    QString translateCondition(const QString &condition);
    Schema schema();
    void refreshSchemaCache();
    // The schema version and the data version (which moves with every commit of another connection)
    // in one number; -1 when they cannot be read. A wait for the archive refused throws 3218.
    qint64 fileVersion();
    // Rolls back with `sql` ("" when SQLite has ended the transaction already), keeping the counters past
    // the ids handed out and taking the rows added since `level` out of their keysets. Nothing in it
    // waits for the file: the counters a whole rollback took back are written back at once where the
    // file lets them be, else kept in countersToKeep. A failure of `sql` is thrown once the keysets are
    // mended.
    void rollbackKeepingIds(const QString &sql, int level);
    // Writes countersToKeep before a write that may add rows, made outside the layer's transactions:
    // inside the transaction open on the connection, or, with none open, in one of their own that waits
    // for the file as the write itself would. A failure is thrown (the write is then not to be made), and
    // the counters stay to be written.
    void keepCounters()
    {
        if (!countersToKeep.isEmpty())
            writeKeptCounters();
    }
    void writeKeptCounters();
    // Writes these counters, each raised to its value where it is lower, inside the open transaction.
    void writeCounters(const QHash<QString, qint64> &counters);
    void committed(int level);

    QString findTable(const QString &name) const;  // the table's stored name, any case; "" if none
    std::vector<FieldDef> tableFields(const QString &table) const;  // by column order
    // The same, kept with the schema cache: valid as long as the schema the last refreshSchemaCache()
    // found (callers refresh it first, as every translation does).
    const std::vector<FieldDef> &cachedTableFields(const QString &table);
    void ensureMetaTable();
    // Runs several writes all or nothing (inside the caller's transaction when one is open).
    template <class F>
    void inSavepoint(F &&f)
    {
        exec(QStringLiteral("SAVEPOINT nuve_step"));
        try {
            f();
        } catch (...) {
            tryStep([&] { exec(QStringLiteral("ROLLBACK TO nuve_step; RELEASE nuve_step")); });
            throw;
        }
        exec(QStringLiteral("RELEASE nuve_step"));
    }
    void writeFieldMeta(const QString &table, const FieldDef &f);
};

// Resets a statement (and clears its bindings) when the scope ends, so no read stays open.
// Made from the connection and the SQL, it uses the statement the connection keeps for that text, or,
// while that one is in the middle of a run (a caller further up the stack is stepping it, or waits inside
// its step), a statement of its own, finalized at the end: a run is never reset under its caller.
class StmtUse
{
public:
    explicit StmtUse(sqlite3_stmt *s) : m_s(s) {}
    StmtUse(Connection &c, const QString &sql);
    ~StmtUse()
    {
        if (m_own) {
            sqlite3_finalize(m_s);
            return;
        }
        if (m_conn)
            --m_conn->statementsInUse;
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }
    sqlite3_stmt *get() const { return m_s; }
    StmtUse(const StmtUse &) = delete;
    StmtUse &operator=(const StmtUse &) = delete;

private:
    sqlite3_stmt *m_s;
    bool m_own = false;
    Connection *m_conn = nullptr;  // whose kept statement this is, counted in its statementsInUse
};

// A statement prepared once and finalized at the end of the scope.
class Stmt
{
public:
    Stmt(sqlite3 *handle, const QString &sql);
    ~Stmt() { sqlite3_finalize(m_s); }
    sqlite3_stmt *get() const { return m_s; }
    bool step();  // true while rows come; throws on error
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

private:
    sqlite3 *m_h;
    sqlite3_stmt *m_s = nullptr;
};

// The open connections by file: registered once their file's canonical path is set, until closed.
void registerOpenFile(Connection &c);
void unregisterOpenFile(Connection &c);
QString canonicalPath(const QString &path);
// Whether another connection of this program on the same file is inside a read or a write of it:
// the lock a statement of `c` waits for may then be this program's own, which no wait frees.
bool otherConnectionInTransaction(const Connection &c);
// Whether the lock a statement of `c` waits for is held by another connection of this program on the
// same file: one writing it (only one connection writes at a time), or one reading it while `c`, writing,
// waits to commit. Otherwise another process holds it.
bool ownConnectionHolds(const Connection &c);

// ---- values ----------------------------------------------------------------------------------
// Storage form: QVariant() Null, qlonglong, double, QString (or QByteArray for blobs).
QVariant readColumn(sqlite3_stmt *s, int col);
void bindStorage(sqlite3_stmt *s, int index, const QVariant &storage);
// A value given by the program, converted for a field of the declared type; throws as the old engine.
QVariant toStorage(const QVariant &value, const FieldDef &field);
// A stored value as the program reads it (see db.h). A whole number outside an Integer or Long
// field's range, or a day number outside the dates, is given back as stored with *outOfRange set.
QVariant fromStorage(const QVariant &storage, int type, bool *outOfRange = nullptr);
// A value an UPDATE or INSERT writes, checked as a recordset write (jetstore in the SQL).
QVariant storeValue(const QVariant &value, const StoreField &field);
FieldDef fieldFromDeclType(const QString &name, const QString &declType, bool integerKey);
QString sqlTypeFor(const FieldDef &f);

// ---- the shape of a SELECT --------------------------------------------------------------------
struct SelectShape {
    bool singleTable = false;   // a keyset can be built over one table
    QString selectList;         // text between SELECT and FROM
    QString table;              // the table as written (unquoted)
    QString tableExpr;          // table with its alias, as written
    QString qualifier;          // alias or table, ready to put before ".rowid"
    QString fromTail;           // text after FROM, from the table to the end
    bool plainColumns = false;  // select list is *, t.* or plain column names: ids can be fetched alone
    bool hasOrderBy = false;
    bool orderByNumber = false; // an ORDER BY term is a column number
    int limitPos = -1;          // offset in fromTail of a top-level LIMIT, -1 if none
    bool distinct = false;
    bool compound = false;      // UNION / INTERSECT / EXCEPT
};
SelectShape analyzeSelect(const QString &sql);
// A bare identifier (maybe quoted) naming a table, as a record source; "" when it is not one.
QString bareIdentifier(const QString &text);

// ---- keysets and cursors ---------------------------------------------------------------------
struct Column {
    FieldDef def;            // name is the recordset's column name
    QString baseName;        // the column of the base table it shows, "" when computed
    QString table;           // the table it comes from, "" when computed
    bool writable = false;
};

// The columns of a prepared statement: a column that shows a column of a table takes that field's
// type, size and AllowZeroLength (and is writable when the table is `baseTable`).
// With `cachedSchema` the fields come from the schema cache (see cachedTableFields).
std::vector<Column> describeColumns(Connection &c, sqlite3_stmt *s, const QString &baseTable,
                                    bool cachedSchema = false);
// A column of the current row of a statement as a field of this type reads: whole numbers in whole-number
// fields and numbers in real fields, the common case, straight from the statement; anything else
// through the general conversion. `fuori` tells a value out of the type's range.
QVariant valoreColonna(sqlite3_stmt *s, int dove, int tipo, bool &fuori);

struct Keyset {
    std::shared_ptr<Connection> conn;
    QString source;
    RecordsetType type = RecordsetType::Dynaset;
    QString translated;
    std::vector<qint64> ids;
    bool ascending = true;            // ids rise from position to position (a find looks its matches up)
    std::vector<unsigned char> dead;  // sized on the first delete
    std::vector<int> live;            // Fenwick tree of live rows, built on the first delete
    int deadCount = 0;
    QString baseTable;                // stored name of the table written to; "" when read-only
    QString readSql;                  // one row by id: ?1
    QString scanSql;                  // every row of the source: its id, then the columns
    QString scanKey, scanFrom;        // a dynaset's id expression and FROM text, to read some columns alone
    QString findPrefix;               // "SELECT <id> FROM ... WHERE (" + criterion + ")"
    std::vector<int> partColumns;     // the columns of the last read of some fields of a row ...
    QString partSql;                  // ... and its statement by id (?1); "" when they cannot be read alone
    QString snapshotTable;            // temp table to drop at the end
    std::vector<Column> columns;
    std::function<void()> changeHook;
    // How update() writes a set of touched columns: the base columns (each once), the buffer column
    // giving each one's value (the last one touched wins) and the statements, built once per set.
    struct WritePlan {
        QStringList names;
        std::vector<int> source;
        QString update;  // UPDATE ... WHERE rowid = ?n
        QString insert;  // INSERT ...
    };
    QHash<QByteArray, WritePlan> writePlans;  // by the touched mask
    // The columns an edit compares with the row stored before it writes: each field of the base table
    // the recordset reads, once (the counter aside). Built with the first write plan.
    std::vector<int> compared;
    bool comparedBuilt = false;
    // Moves with every row added to or taken out of the keyset.
    quint64 generation = 0;
    // The last sums of sumColumns, valid while neither the keyset nor the database has changed.
    struct Sums {
        std::vector<int> columns;
        quint64 generation = 0;
        qint64 changes = -1;
        quint64 rollbacks = 0;
        qint64 version = -1;
        std::vector<double> values;
    };
    mutable Sums lastSums;

    ~Keyset();
    int size() const { return int(ids.size()); }
    int liveCount() const { return int(ids.size()) - deadCount; }
    bool isDead(int pos) const { return deadCount && dead[size_t(pos)]; }
    void markDead(int pos);
    void append(qint64 id);
    int physToLive(int pos) const;
    int liveToPhys(int k) const;
    int nextLive(int pos) const;  // first live index > pos, or size()
    int prevLive(int pos) const;  // last live index < pos, or -1
    int columnIndex(const QString &name) const;
    void notifyChange() const
    {
        if (changeHook)
            changeHook();
    }
};

std::shared_ptr<Keyset> buildKeyset(const std::shared_ptr<Connection> &conn, const QString &source,
                                    RecordsetType type);

struct Cursor {
    std::shared_ptr<Keyset> ks;
    enum State { AtBof, AtRow, AtEof } state = AtEof;
    int pos = -1;
    bool closed = false;
    bool noMatch = false;
    qint64 lastModified = -1;
    // the current row as read (storage form); valid while cacheValid
    mutable bool cacheValid = false;
    mutable bool cacheMissing = false;
    mutable QVariantList cache;
    // pending edit
    Recordset::EditMode mode = Recordset::EditNone;
    QVariantList buffer;  // storage form
    std::vector<bool> touched;
    // an edit's row as read (storage form, one value per column): update() writes only over it
    QVariantList original;
    // the fields that refused the last update()
    std::vector<Recordset::Conflict> conflicts;
    std::function<void()> moveHook;
};

}  // namespace db::detail
