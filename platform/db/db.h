#pragma once
// The database engine of the program: archives, the model, the scratch and language databases are
// SQLite files reached through this layer, which behaves like the old engine the forms were written
// for (open/create, table and field definitions, Execute, dynaset recordsets with Find, bookmarks and
// clones). Every SQL text and find criterion is written in the old dialect and translated here
// (platform/db/sql.h); every failure is thrown as VbError with a description the user can be shown.
//
// Values (reads give these; writes accept these and the usual conversions, see setValue):
//   Null                      QVariant()   (an invalid QVariant; writing one stores Null)
//   Boolean (1)               bool         stored as -1 / 0, so "doppio = -1" finds the marked rows;
//                                          a Boolean is never Null (writing Null stores False)
//   Integer (3), Long (4)     int          16-bit / 32-bit range checked on write
//   Single (6), Double (7)    double
//   Date (8)                  QDate        (QDateTime when the value carries a time);
//                                          stored as ISO text "2026-06-15" / "2026-06-15 13:45:00"
//   Text (10), Memo (12)      QString
//   columns of no declared type (expressions such as count(*)): qlonglong, double or QString.
//
// Handles: Database, Recordset and TableDef are cheap handles; copies share the same object (like
// "Set a = b"). A default-constructed handle is "Nothing": using it throws error 91.
//
// Two copies on one archive: a statement that needs a lock another copy holds waits for it, as long as
// the user wants where a user is there, up to 5 s elsewhere (setLockWaitWindow); a file the system or
// the engine lets only be read is opened for reading (openDatabase, writeRefusal).

#include "platform/runtime/error.h"

#include <QString>
#include <QHash>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <span>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vb {
class SwapFile;
}

namespace db {

namespace detail {
// A value as SQLite stores it: its storage class (SQLITE_INTEGER ...) and its parts, a text's bytes
// where SQLite keeps them.
struct StoredValue {
    int type = 0;
    const char *bytes = nullptr;
    int size = 0;
    qint64 whole = 0;
    double real = 0;
};
// What a field takes as the layer writes it, in the form the check of many values reads (RowCopy).
struct FieldRule {
    enum Kind : unsigned char { Whole, Real, Single, Date, Text, None };
    Kind kind = None;
    bool nullTaken = true;   // false for a Boolean, which is never Null
    bool emptyTaken = true;  // the empty text
    qint64 lo = 0, hi = 0;   // Whole
    int maxBytes = 0;        // Text
};
struct Connection;
struct Keyset;
struct Cursor;
}

// The engine's field type numbers.
enum FieldType : int {
    dbBoolean = 1,
    dbInteger = 3,
    dbLong = 4,
    dbSingle = 6,
    dbDouble = 7,
    dbDate = 8,
    dbText = 10,
    dbMemo = 12,
};

// One field of a table (Fields(i)): name, type number, declared size and AllowZeroLength.
// A field with autoIncrement (only the first field of a table, of type Long) is the counter `id`
// the database assigns on insert: "INTEGER PRIMARY KEY AUTOINCREMENT", never written by code and
// never reused after a delete.
struct FieldDef {
    QString name;
    int type = 0;      // FieldType; 0 for a recordset column computed by an expression
    int size = 0;      // Text: n (1..255); Long 4, Integer 2, Boolean 1, Date 8, Double 8, Single 4, Memo 0
    bool allowZeroLength = false;  // text fields only: whether "" may be stored
    bool autoIncrement = false;
};

// Whether a value holds a whole number or a fraction (as reads of number fields give them).
bool isIntegral(const QVariant &v);
bool isFloating(const QVariant &v);

// CreateField(name, type, size): sizes default by type (Text 255); AllowZeroLength starts False.
FieldDef createField(const QString &name, int type, int size = 0);

// A table definition. Made by TableDef(name) it is new (CreateTableDef): fields appended to it are
// only remembered until Database::appendTableDef creates the table. Taken from a database
// (Database::tableDef) it is attached: appendField adds the column to the table at once (ALTER TABLE)
// and setAllowZeroLength changes the stored property.
class TableDef
{
public:
    TableDef() = default;
    explicit TableDef(const QString &name);

    bool isNull() const { return !m_d; }
    QString name() const;
    int fieldCount() const;                         // Fields.Count
    const FieldDef &field(int index) const;         // Fields(i); throws 3265 when out of range
    const FieldDef &field(const QString &name) const;  // Fields("name"), any case; throws 3265
    int fieldIndex(const QString &name) const;      // position, -1 when missing (any case)

    // Fields.Append: fails with 3191 when a field of that name exists (any case).
    void appendField(const FieldDef &field);
    // Fields(i).AllowZeroLength = value; refused with 3219 for fields that are not Text or Memo.
    void setAllowZeroLength(int index, bool allow);
    void setAllowZeroLength(const QString &name, bool allow);
    // Fields(i).Size = size for a Text field (1..255): what longer values it takes from now on; refused
    // with 3219 for other fields and with 3001 for a size out of range.
    void setSize(int index, int size);

private:
    friend class Database;
    struct Data;
    // Writes a changed definition of field `index` into the table (when attached) and keeps it.
    void storeField(int index, const FieldDef &f);
    std::shared_ptr<Data> m_d;
};

class Recordset;

enum class RecordsetType {
    Dynaset,   // keyset over one table: updatable, sees later changes of its rows (the default)
    Snapshot,  // static read-only copy of the rows
};

class Database
{
public:
    Database() = default;  // Nothing

    bool isOpen() const;
    QString name() const;  // the path it was opened with
    // Why the database takes no writes, in words that name the cause ("non si può scrivere nel file
    // (permesso negato)"); "" when it takes them. An archive that cannot be written is opened for
    // reading only (see openDatabase), and every write into it is then refused with error 3051 naming
    // the file and this reason.
    QString writeRefusal() const;
    // The same in a few words, for a window's title ("file di un altro utente", "cartella protetta").
    QString writeRefusalBrief() const;
    // True when the file under the database's name is no longer the one opened: another copy of the
    // program (or another program) replaced it, and only a new open reads what is there now.
    bool replaced() const;

    // Close. Throws 91 on Nothing (a variable whose openDatabase failed) and 3420 on a database
    // already closed, so a routine that opens in a step run with errors ignored and closes at its end
    // passes the failed open on to its caller:
    //     db::Database d;
    //     tryStep([&] { d = db::openDatabase(path); ...read... });
    //     d.close();  // throws when the open failed
    // An open transaction is rolled back; recordsets of the database become unusable (3420).
    // While a statement of the database waits for the archive (waitingForArchive), the close is refused
    // as busy (3218) and the database stays open for that statement.
    // A file being built (openNewFile) closed with no transaction open gets its indexes first
    // (finishBuild), and a failure to build them is thrown once the file is closed.
    void close();
    // A file being built (openNewFile): builds the indexes taken out when it was opened, each from its
    // own definition, after the rows; nothing for any other file or when done already. Outside a
    // transaction (3001 inside one).
    void finishBuild();

    // TableDefs: user tables and the layer's own "MS..." tables (MSysFields), alphabetically by
    // name, any case; SQLite's own tables (sqlite_...) are left out.
    QStringList tableNames() const;
    // The fields a statement of the old dialect reads, each as "table.field" in the names SQLite gives
    // (once each, in the order it meets them), found by preparing the statement without running it.
    // The statement's own errors are thrown as running it would.
    QStringList fieldsRead(const QString &sql) const;
    bool hasTable(const QString &name) const;     // any case
    TableDef tableDef(const QString &name) const;  // TableDefs("name"), any case; throws 3265
    // TableDefs.Append: creates the table; 3010 when it exists, 3264 when it has no fields.
    void appendTableDef(const TableDef &table);
    // An index on fields of a table (CreateIndex + Indexes.Append).
    void createIndex(const QString &table, const QString &indexName, const QStringList &fields,
                     bool unique = false);

    // Execute: runs one statement of action SQL of the old dialect ("UPDATE schedap SET doppio=0",
    // "delete * from dati"); answers the number of rows affected (RecordsAffected). Text after the
    // statement's end is refused (3142) and nothing runs; a trailing ";" is accepted. The values an
    // UPDATE or INSERT writes are converted and refused by the fields' declared types exactly as by
    // Recordset::setValue/update (3421, 6, 3163, 3315), and the whole statement then changes nothing.
    int execute(const QString &sql);
    int recordsAffected() const;

    // The rows of a SELECT of the old dialect, handed over one by one in the query's order with the
    // values a snapshot of it would read (error 6 for one out of its field's range), without copying
    // them anywhere first: for reading a large result once, start to end.
    void forEachRow(const QString &sql, const std::function<void(const QVariantList &)> &row) const;

    // OpenRecordset: a table name or a SELECT of the old dialect. See Recordset. A table whose
    // name holds brackets, quotes or blanks is opened by tableSource(name).
    Recordset openRecordset(const QString &source, RecordsetType type = RecordsetType::Dynaset);

private:
    // BeginTrans / CommitTrans / Rollback, reached through WriteTransaction and ReadTransaction; they
    // nest. Without them every write is committed at once, so another connection on the same file sees
    // it immediately. The outermost BeginTrans takes the file for writing at once: while another copy
    // writes it waits (see setLockWaitWindow); its commit waits likewise while another copy reads; a
    // wait refused or stopped throws 3218 "the archive is busy", and a commit refused or failed rolls its
    // level back before it throws. A level begun inside a transaction SQLite has ended is refused (3000).
    // A rollback takes the rows added through recordsets since its BeginTrans out of their keysets (as if
    // deleted), and, as the old engine's counters did, keeps every table's counter past the ids it handed
    // out: an id is never given twice by the connection. Nothing of a rollback waits for the file: counters
    // it cannot write back at once are written by the next write, inside its own wait.
    void beginTrans();
    void commitTrans();
    void rollback();
    // The SQLite connection, for the layer's own statements (and NativeAccess).
    sqlite3 *nativeHandle() const;

    // A read transaction (nested: a savepoint) during which every write into the file is refused (3027);
    // endReadGuard() ends the refusal once the transaction is committed.
    void beginRead();
    void endReadGuard();

    friend class WriteTransaction;
    friend class ReadTransaction;
    friend struct NativeAccess;
    friend Database openDatabase(const QString &, bool);
    friend Database openNewFile(const QString &, bool);
    friend Database createDatabase(const QString &, const QString &);
    friend Database createDatabase(const vb::SwapFile &, const QString &);
    friend class DataControl;
    friend class Statement;
    friend class RowCopy;
    friend class Inserter;
    explicit Database(std::shared_ptr<detail::Connection> c) : m_c(std::move(c)) {}
    detail::Connection &conn() const;
    std::shared_ptr<detail::Connection> m_c;
};

// The record source that opens a table by its stored name, whatever characters the name holds:
// "[name]" with every "]" doubled. Also the way to write such a name inside a statement.
QString tableSource(const QString &name);

// Why the file at `path` cannot be written, in words ("" when it can): the file itself or its folder
// (where the journal of every write is made) refuses writing, as the check below tells, or the engine,
// asked to open the file for writing, opens it for reading only (a file that only takes appends). A file
// the user cannot write says whose it is when it is another user's, and that it is immutable when it is.
QString writeRefusal(const QString &path);
// The check of one path (the archive, then its folder) for writing: 0 or the errno of the refusal.
// By default access(path, W_OK), which answers as the system does for the user the program runs as;
// tests put another one in (root writes into any file whatever its permission bits). Empty: the default.
// It is the runtime's one write check (vb::SetWriteCheck), which the program's other files use too.
using WriteCheck = std::function<int(const QString &path)>;
void setWriteCheck(WriteCheck check);

// Waiting for the archive. While another connection holds the lock a statement needs (another copy of
// the program reading the archive or writing into it, another process), the statement waits, trying
// again after pauses that grow up to a tenth of a second:
// - where a user is there (the waiting window below given and vb::isInteractive()), as long as the user
//   wants: after half a second the window is shown and asked at every pause whether to go on; stopping
//   refuses the statement (3218, "si è smesso di attendere l'archivio ..."). The wait ends the window
//   (over()) whether the lock was taken or the statement refused;
// - where nobody is there, or where another connection of this program on the same file is inside a read
//   or a write (the lock may be the program's own, which no wait frees), up to the layer's time-out (5 s),
//   and the statement is then refused (3218, "l'archivio è occupato ... e non si è liberato entro N
//   secondi", N the time it waited, rounded; no time under a second).
// A refusal names "da un'altra copia del programma o da un altro processo" only where the lock is theirs;
// where another connection of this program holds it (one writing the file, or one reading it while this
// one waits to commit) it says "da un'altra operazione di questo programma ancora in corso".
// A read of another copy holds a writer only at its commit, and a reader that asks to write while
// another copy waits to commit is refused at once (SQLite's own rule), so neither waits for the other.
// The window's question may run other code of the program (its events): a wait met there is bounded and
// not shown, and a statement there on the waiting connection itself is refused as busy at once, before
// any statement the connection keeps is touched (the one that waits goes on as it was).
struct LockWaitWindow {
    std::function<bool(const QString &archive)> waiting;  // shown/kept shown; false: the user stops
    std::function<void()> over;                           // the wait ended
};
void setLockWaitWindow(LockWaitWindow window);
// Whether a statement waits for the archive with the waiting window shown. The window's events run other
// code of the program meanwhile, which must not close or replace a database then: the statement may wait
// on it (vb::afterArchiveWait puts such work off until the wait is over). Closing the database whose
// statement waits is refused as busy (3218).
bool waitingForArchive();

// Waits nobody is asked about: while one lives, a statement that meets a lock another connection holds
// shows no waiting window (so runs no events of the program) and waits at most `ms` milliseconds
// (0: refused as busy at once), whether a user is there or not; the refusal is 3218 as any other. For the
// reads a window makes while it paints, which may neither open a window nor spin an event loop, and which
// read again later what they could not read. Nested ones: the innermost holds.
class BoundedWait
{
public:
    explicit BoundedWait(int ms);
    ~BoundedWait();
    BoundedWait(const BoundedWait &) = delete;
    BoundedWait &operator=(const BoundedWait &) = delete;

private:
    int m_before;
};

// Watches the waits for a lock another connection holds: called before each wait with the number of
// waits so far; answering false ends the waiting at once (as the time-out would). For tests; empty: none.
using BusyWait = std::function<bool(int attempt)>;
void setBusyWait(BusyWait hook);
// The pause between two tries (milliseconds): tests put in one that does not sleep, so that a wait past
// the time-out takes no time. Empty: the pause is slept.
using BusyPause = std::function<void(int ms)>;
void setBusyPause(BusyPause pause);

// OpenDatabase(path) with default options. Errors: 3024 the file is missing, 3343 the file is not a
// database of this engine ("Formato di database non riconosciuto: 'x.mdb'."), 3049 a damaged file,
// 3218 a file locked by another process, 3051 a read-only open that finds the journal of an
// interrupted write, 3043 a failure of the disk or the file. Opened for writing, an archive whose
// text indexes were built under an earlier text order has them rebuilt (see kTextOrderVersion).
// A file that cannot be written (writeRefusal) is opened for reading only, whatever is asked: it reads
// as any other, and each write is refused (3051) with the file and the reason; nothing is rebuilt.
// What a stopped replacement of the archive left is put right first (vb::SwapFile::removeLeftoversOf),
// so that no journal is played into another file than its own, by whichever name the archive is opened.
Database openDatabase(const QString &path, bool readOnly = false);

// A file being built: the work file of a new archive that is swapped in over its target only when
// whole (vb::SwapFile), such as an export, or a scratch archive the program makes anew at every use
// (tmp.mdb of the dump reader, tempz.mdb of the census). Nobody else writes it while it is filled, and a
// failed or killed filling leaves a file that is thrown away, never one that is used. Such a file is opened as openDatabase opens it, and then:
//   - the rollback journal is kept in memory, not in a file beside it, and no transaction waits for the
//     disk (SQLite's journal_mode MEMORY, synchronous OFF). Rollbacks, savepoints and the refusal of a
//     whole statement still take their rows back as in any archive: only a crash in the middle of a
//     commit can leave the file damaged, and such a file is never swapped in. The caller makes the
//     whole file last on disk once, before it is used (vb::SwapFile::commit flushes it);
//   - its secondary indexes are taken out and built again, each from its own definition, after the
//     rows (finishBuild, or close with no transaction open), which is faster than keeping them up to
//     date row by row. Until then a query by an index reads the table. A unique index stays: it is a
//     rule of its table, which refuses each row that breaks it as the row goes in (error 3022).
// A file that cannot be written opens, as with openDatabase, for reading only, with nothing taken out.
// Never for an archive the user has open: a crash while it is written must leave it whole.
// `indexesAfterRows` false keeps the indexes while the rows go in, for a filling that looks rows up in
// the file as it goes (the merge that converts an archive finds the register rows it added already).
Database openNewFile(const QString &path, bool indexesAfterRows = true);

// The quick check of an archive before a command opens it: throws 3049 "L'archivio è danneggiato: ..."
// with SQLite's first complaint when the file is damaged (a bad page, a cut file), and the errors of
// openDatabase for a file that cannot be read. Opens the file read-only: nothing is written (but for
// the journal of a write a crash interrupted, which SQLite's recovery takes back first).
void checkArchive(const QString &path);

// CreateDatabase(path, locale): a new empty database. The locale text (";LANGID=0x0409;CP=1252;
// COUNTRY=0") is accepted and ignored: text always compares by the engine's one sort order.
// Fails with 3204 when the file exists (callers delete it first).
Database createDatabase(const QString &path, const QString &locale = QString());
// The same in the work file of a replacement (vb::SwapFile::createWork): as private as the file it
// replaces from its first byte, and so are the journals the engine keeps beside it.
Database createDatabase(const vb::SwapFile &work, const QString &locale = QString());

// A dynaset recordset (a keyset): when opened it takes the ids of the rows its query returns, in the
// query's order, and reads each row's values by id when the row becomes current. Rows edited so that
// they leave the query's condition stay in it; rows deleted elsewhere read as deleted (3167).
// A SELECT over one table (no DISTINCT, GROUP BY, aggregate, join or UNION) is a dynaset; any other
// query gives a read-only snapshot. Without ORDER BY the rows come in insertion (id) order.
//
// Position: bof()/eof() (both true when empty), a current row, or a current row that was deleted
// through this recordset or a clone (it stays current until the next move; reading it throws 3167).
// Every move, bookmark or position change cancels a pending edit, like the old engine.
class Recordset
{
public:
    Recordset() = default;  // Nothing
    bool isNull() const { return !m_c; }

    bool bof() const;
    bool eof() const;
    int recordCount() const;  // the whole keyset at once, less the rows deleted through it

    void moveFirst();     // 3021 when empty
    void moveLast();      // 3021 when empty
    void moveNext();      // 3021 at eof(); from the last row to eof()
    void movePrevious();  // 3021 at bof(); from the first row to bof(), whence moveNext() comes back

    // 0-based position of the current row among the live rows; -1 without a current row.
    int absolutePosition() const;
    void setAbsolutePosition(int position);  // 3001 when out of range

    // Bookmark: an opaque value naming a row of this keyset; valid in its clones too.
    using Bookmark = qint64;
    Bookmark bookmark() const;            // 3021 without a current row
    void setBookmark(Bookmark bookmark);  // 3159 not a bookmark of this keyset, 3167 deleted row
    Bookmark lastModified() const;        // the row last added or edited through this cursor; 3021 if none
    // The key of the table's row a bookmark names, without reading the row and without moving: the
    // row's number in SQLite, which is the counter `id` in a table that has one. 3159 not a bookmark of
    // this keyset, 3167 deleted row, 3027 on a read-only recordset.
    qint64 keyOf(Bookmark bookmark) const;

    // FindFirst/FindLast/FindNext/FindPrevious with a criterion of the old dialect
    // (`consiglio = "C" and paese = 7`, "id = 123"). A match becomes the current row; without one
    // noMatch() is true and the current row does not change.
    void findFirst(const QString &criteria);
    void findLast(const QString &criteria);
    void findNext(const QString &criteria);
    void findPrevious(const QString &criteria);
    bool noMatch() const;

    // Fields of the rows: by position or by name (any case). Unknown names throw 3265.
    int fieldCount() const;
    QString fieldName(int index) const;
    const FieldDef &fieldDef(int index) const;  // type and size as declared in the table
    int fieldIndex(const QString &name) const;  // -1 when missing
    int fieldPosition(const QString &name) const;  // the same, 3265 when missing
    // The current row's value (or the pending edit's). 3021 without a current row, 3167 deleted row,
    // 6 when the stored value lies outside its field's type (a Long holding 3000000000, a date field
    // holding a day number past 9999): the message names the table, the field and the id.
    QVariant value(int index) const;
    QVariant value(const QString &name) const;
    QVariantList values() const;  // all fields of the current row
    // The current row's fields at these positions, each as value() gives it (the same errors). A row
    // not read yet of a recordset over one table is read for these fields alone, and stays unread for
    // the others: a print or a list that shows a few fields of every row does not convert them all.
    QVariantList values(const std::vector<int> &columns) const;
    // The fields at these positions of every row of the recordset (deleted rows left out), read in one
    // pass of its source without moving the cursor, in no particular order; the values as value() gives
    // them (error 6 for one out of its type's range).
    void forEachRow(const std::vector<int> &columns, const std::function<void(const QVariantList &)> &row) const;
    // The sums of the number fields at these positions over every row of the recordset (Null counting
    // 0), worked out by the database in one statement (error 6 as above); asked again while nothing has
    // been written to the database and no row has joined or left the recordset, the same sums.
    std::vector<double> sumColumns(const std::vector<int> &columns) const;

    // Editing: edit() or addNew(), setValue(...), then update() (or cancelUpdate()).
    // setValue converts by the field's declared type and refuses at once what the old engine refused:
    // text that is not a number (or empty) into a number field (3421), numbers out of range (6),
    // text longer than the field (3163), any write to the counter `id` or to a computed column (3164).
    // update() refuses "" in a text field that does not allow it (3315); Null is accepted there.
    // A failed update() throws and the edit stays pending: fix it and update() again, or
    // cancelUpdate() / move to drop it. After addNew()+update() the current row is the one current
    // before addNew(); the new row is added at the end of the keyset (moveLast reaches it) and
    // lastModified() names it. Until update() the new row's id reads Null.
    //
    // Two copies of the program on one archive: update() of an edit() writes only the fields given a
    // value other than the one read (compared exactly), and each only while the row stored still holds
    // the value read there (or already the new one). A change made in between by another connection (or
    // cursor, or command of this program) to other fields stays beside this one. When one of the fields
    // written changed in between, update() is refused with 3197, writes nothing, the edit stays pending
    // and conflicts() names those fields with the three values; a row deleted in between is refused with
    // 3167. edit() takes the row as stored at that moment; edit(image) takes it as the caller read it
    // earlier (a window that showed the row since it loaded), so the check covers that whole span.
    enum EditMode { EditNone = 0, EditInProgress = 1, EditAdd = 2 };
    bool updatable() const;
    EditMode editMode() const;
    void edit();    // 3021 without a current row, 3027 on a read-only recordset
    // The current row as this cursor read it (what value() gives): table, key and the stored values of
    // the table's fields it reads. 3021 without a current row, 3167 deleted row, 3027 on a read-only
    // recordset. Valid for any recordset over the same table (by field name).
    struct RowImage {
        QString table;
        qint64 key = -1;
        QStringList fields;
        QVariantList values;  // storage form
        bool isNull() const { return key < 0; }
    };
    RowImage image() const;
    // edit() of the current row, checked at update() against the row as `asRead` holds it (a Null image:
    // as edit()). 3021 when the image is of another row or table.
    void edit(const RowImage &asRead);
    void addNew();  // 3027 on a read-only recordset
    void setValue(int index, const QVariant &value);
    void setValue(const QString &name, const QVariant &value);
    void update();        // 3020 without edit()/addNew()
    // The fields that made the last update() of this cursor fail with 3197: the value read, the value
    // stored now and the value the edit gave (as value() reads them). Empty after any other update().
    struct Conflict {
        QString field;
        QVariant asRead, stored, mine;
    };
    std::vector<Conflict> conflicts() const;
    void cancelUpdate();  // 3020 without edit()/addNew()
    // Delete: the current row goes; it stays current-but-deleted until the next move.
    void deleteRecord();

    // An independent cursor over the same keyset, on its first row (both bof() and eof() when empty).
    Recordset clone() const;
    // True when both read the same keyset: a clone and its original, until either is requeried.
    // False when either is Nothing.
    bool sameKeyset(const Recordset &other) const;
    // Requery: runs the query again; the current row is the first.
    void requery();
    // Close: the recordset becomes unusable (3420).
    void close();

    // Hooks (used by the data control): onMove runs after every change of this cursor's current row
    // (moves, finds that match, bookmarks, positions); onChange runs after a row of the keyset was
    // updated, added or deleted through any cursor sharing it. Pass an empty function to remove.
    void setMoveHook(std::function<void()> hook);
    void setChangeHook(std::function<void()> hook);

    QString source() const;  // the table name or SQL it was opened with

private:
    friend class Database;
    explicit Recordset(std::shared_ptr<detail::Cursor> c) : m_c(std::move(c)) {}
    detail::Cursor &cur() const;
    // sumColumns worked out anew by the database.
    std::vector<double> sumColumnsOnce(const std::vector<int> &columns) const;
    // sumColumns through forEachRow, where the database cannot add them up itself.
    std::vector<double> sumColumnsByRows(const std::vector<int> &columns) const;
    std::shared_ptr<detail::Cursor> m_c;
};

// A statement of the old dialect prepared once on a database and run as many times as needed: its
// parameters (?1, ?2, ... or ?) bound by position, its rows read one at a time and their columns by
// position. It goes through the same translation and checks as Database::execute and the recordsets:
// texts compare by the engine's text order (case ignored), the values an UPDATE or INSERT writes are
// converted and refused by their fields' declared types (3421, 6, 3163, 3315; the statement then
// changes nothing), and a column that shows a table's field reads as Recordset::value reads it (error
// 6 for a value out of its type's range). Failures throw VbError as the rest of the layer does.
//
//     db::Statement scrivi(archivio, "UPDATE schedap SET citta = ?1 WHERE id = ?2");
//     scrivi.bind(1, citta);
//     for (qint64 id : ids) { scrivi.bind(2, id); scrivi.execute(); }
//
//     db::Statement leggi(archivio, "select id, cognome from schedap where id > ?1 order by id");
//     leggi.bind(1, 0);
//     while (leggi.next()) ... leggi.value(0) ... leggi.value(1) ...
//
// A copy shares the same statement. It must not outlive its database's connection in use: once the
// database is closed every call throws 3420.
class Statement
{
public:
    Statement() = default;  // Nothing
    Statement(Database database, const QString &sql);
    // A statement written in SQLite's own form, for a read the old dialect cannot say (a text compared
    // byte by byte with COLLATE BINARY, every stored spelling of a value). It runs on the connection as
    // the layer set it up: the text order JETTEXT and the layer's functions, its columns read and its
    // failures numbered as above. It can only read: a statement that would change the archive is
    // refused (3027), since its values would miss the checks of the fields' types.
    static Statement sqlite(Database database, const QString &sql);
    bool isNull() const { return !m_d; }

    // The value of parameter `position` (from 1) for this run and the next ones, as the program holds it:
    // Null, a Boolean (stored -1/0), a number, a date (ISO text), a text. Binding ends a run under way.
    // 3001 for a position the statement does not have.
    void bind(int position, const QVariant &value);

    // The next row of the run: true with a row to read, false at the end (the next call starts a new
    // run). A statement that returns no rows runs to its end at once.
    bool next();
    // Runs the statement to its end (rows it returns are passed over); answers the rows it changed
    // (as Database::recordsAffected) and leaves it ready for the next run.
    int execute();
    // Ends the run under way: the rows not read are dropped and the file is no longer held by it.
    void reset();

    // The columns of its rows: name, and the definition of the field a column shows (type 0 for a
    // column computed by an expression).
    int columnCount() const;
    QString columnName(int column) const;
    const FieldDef &columnDef(int column) const;
    // The current row: 3021 without one, 3265 for a column it does not have.
    bool isNull(int column) const;
    QVariant value(int column) const;
    QVariantList values() const;
    // A text column as its UTF-8 bytes, valid until the next call on the statement; a column that does
    // not hold a text gives the text value() would. A null view (isNull()) for Null, never for a text.
    QByteArrayView utf8(int column) const;
    // How the current row stores a column, as SQLite keeps it; and the whole number it stores (0 for a
    // column that does not store one).
    enum class Storage { Null, Integer, Real, Text, Blob };
    Storage storage(int column) const;
    qint64 integer(int column) const;
    // The same for the columns from `first` on, one for each place of `out`, read in one call (a loop
    // over many rows): each column's storage, its whole number (Integer), its real (Real) or its bytes
    // (Text: UTF-8; Blob: as stored; valid until the next call on the statement). 3265 when the row has
    // fewer columns.
    struct Cell {
        Storage storage = Storage::Null;
        qint64 integer = 0;
        double real = 0;
        QByteArrayView utf8;
    };
    void cells(int first, std::span<Cell> out) const;
    // Tests made on sets of values instead of on the rows holding them: each of the `sets` sets
    // (fields.size() values of `values` each, one set after the other, as SQLite stores them; none for
    // tests that read no field) becomes a row of a temporary table of the
    // connection whose fields are `table`'s fields of those names declared alike (the same declared type,
    // so the same conversions, and the same text order), and each test, a condition of the old dialect
    // over those fields ("1 = 1 and sesso = \"H\""), is worked out on every row. A value stored as a field
    // of `table` holds it again as it was, so each answer is the one the test gives on any row of `table`
    // holding that set. Answers each test's value on each set (-1, 0; 0 for Null), set after set. The table
    // is gone on return; the database's own errors are thrown, and a test naming anything but the fields.
    // Without a `table` the fields are declared with no type and no text order: each holds its value as
    // given, and a number or Null held there answers a test as a call giving it does in its place.
    static std::vector<qint64> testOnValues(Database database, const QString &table, const QStringList &fields,
                                            size_t sets, const std::vector<Cell> &values, const QStringList &tests);

    struct Data;

private:
    friend class RowCopy;
    std::shared_ptr<Data> m_d;
};

// Whether copies made with runs (RowCopy::ByKey{true}) copy runs; on unless turned off. Tests turn it
// off to make the same copy row by row and compare.
void setRowCopyRuns(bool on);

// The rows of a table of one archive written into the same table of another as they are stored, one
// at a time, in the order `orderBy` gives (a list of the old dialect, "consiglio, cognome": texts in
// the engine's text order). Only for fields declared alike in both tables (type, size, AllowZeroLength,
// counter): each value then already is what the field takes and goes over unconverted, without the
// cost of checking it again. A field missing in either table is refused with 3265, one declared
// otherwise with 3001.
//
//     db::RowCopy copia(sorgente, bersaglio, "schedap", {"cognome", "nome"}, "consiglio, cognome");
//     while (copia.next()) { ... copia.source().utf8(0) ...; QString perche; if (!copia.write(perche)) ... }
//
// A failure of the target other than a rule of the table throws as Statement does.
//
// Rows picked by key instead (ByKey): seek(key) stands the source on the row of that key, so that the
// rows of a recordset over the table go over in the recordset's order (keyOf of its bookmarks):
//
//     db::RowCopy copia(sorgente, bersaglio, "schedap", campi, db::RowCopy::ByKey{});
//     for (; !rs.eof(); rs.moveNext())
//         if (copia.seek(rs.keyOf(rs.bookmark())) && copia.storedAsWritten()) ... copia.write(perche) ...
//
// With runs (ByKey{true}), rows whose keys rise go over a run at a time, each run in one statement that
// SQLite carries out by itself (copyRun), checked row by row as storedAsWritten() checks them. For that
// the source's file is attached, for reading only, to the target's connection while the copy lives:
// make the copy before a transaction of the target begins and let it go after that ends (a file can be
// attached and let go only outside one); the target's transaction then holds a read of the source too.
// Where the file cannot be attached so (a transaction open, a target that cannot be written), the copy
// has no runs (copiesRuns() false) and works row by row.
//
//     db::RowCopy copia(sorgente, bersaglio, "schedap", campi, db::RowCopy::ByKey{true});
//     db::WriteTransaction t(bersaglio);
//     copia.flush(rifiutata); const db::RowCopy::Run r = copia.copyRun(chiavi); ... the rest row by row ...
//
// In order with the whole copy (InOrder{orderBy, true}), attached the same way, every row goes in one
// statement (copyAll) or, where a row is refused, none, and then all go row by row:
//
//     db::RowCopy copia(sorgente, bersaglio, "schedap", campi, db::RowCopy::InOrder{"consiglio, cognome", true});
//     db::WriteTransaction t(bersaglio);
//     if (!copia.copyAll(avanza)) while (copia.next()) ...
class RowCopy
{
public:
    struct ByKey {
        bool runs = false;
    };
    // Rows in the order `orderBy` gives; `whole`: a copy that may write them all in one statement
    // (copyAll), made before a transaction of the target begins, as a copy with runs.
    struct InOrder {
        QString orderBy;
        bool whole = false;
    };
    RowCopy(Database from, Database to, const QString &table, const QStringList &fields,
            const QString &orderBy = QString());
    RowCopy(Database from, Database to, const QString &table, const QStringList &fields, ByKey);
    RowCopy(Database from, Database to, const QString &table, const QStringList &fields, const InOrder &order);
    ~RowCopy();
    RowCopy(const RowCopy &) = delete;
    RowCopy &operator=(const RowCopy &) = delete;

    // The next row of the source: false after the last one.
    bool next();
    // ByKey: the source's row of that key becomes the current one; false when the source has none.
    bool seek(qint64 key);
    // Whether every value of the current row is stored as the layer itself writes it into its field: a
    // whole number within its type's range (a Boolean -1 or 0, never Null), a real (a Single one that
    // a Single holds), a date as its ISO text, a text of valid UTF-8 within the field's size and not
    // empty where the field refuses the empty text; Null in any other field. Such a row, read and
    // written again through recordsets, is stored as it stands and passes their checks, so write()
    // gives the same row; any other is for the caller to copy through recordsets, with their checks
    // and refusals.
    bool storedAsWritten() const;
    // The source's current row: its columns are `fields` in their order (ByKey: after the key).
    const Statement &source() const { return m_from; }
    // Writes the current row into the target. False when a rule of the table (a unique index, a
    // trigger) refuses it: `refusal` has the database's reason, and nothing of the row is written.
    bool write(QString &refusal);
    // The same for many rows, written together (one statement for a group of rows, which spares the
    // table's counter and the statement's own work for each): queue() keeps the current row's values
    // and writes the group once it is full; flush() writes what is kept. The rows reach the target in
    // the order they were queued; each row a rule of the table refuses is passed to `refused` with the
    // reason, and the others are written. Call flush() before writing anything else into the table.
    using Refused = std::function<void(const QString &refusal)>;
    void queue(const Refused &refused);
    void flush(const Refused &refused);

    // ByKey with runs: whether copyRun() can be used.
    bool copiesRuns() const;
    // The source's rows of `keys` (rising) written into the target in key order by one statement, each
    // as write() writes it; the source's rows between the keys are left out (but read: keys far apart
    // are better copied one by one, each looked up by seek()). The run stops before the first key whose
    // row the source lacks or does not store as the layer writes it (storedAsWritten), and at a row a
    // rule of the table refuses, keeping the rows before it (as flush()). `done`: how many keys from the
    // first are done with; `refused`: a rule refused a row (not told here: the caller writes the rows
    // from `done` on again one by one, and is told of it there). Call flush() first. A failure of the
    // target other than a rule of the table throws as write() does.
    struct Run {
        size_t done = 0;
        bool refused = false;
    };
    Run copyRun(const std::vector<qint64> &keys);

    // InOrder with whole: whether copyAll() can be used (its order a list of the table's fields, and the
    // source's file attached as for runs).
    bool copiesAll() const;
    // Every row of the source written into the target by one statement SQLite carries out by itself, in
    // the order `orderBy` gives (rows equal in it in their keys' order), each checked as storedAsWritten()
    // checks it and written as write() writes it: true when all went in. All or nothing: when the check
    // or a rule of the table refuses a row the target is left as it was (the rows a rule let in before it
    // too) and the answer is false; the rows are then for next() and the rest, from the first. `progress`
    // is told how far the statement is, as the rows read and then the rows written so far (up to twice
    // the rows); it must not use the databases. Call it before next(), with nothing queued. A failure of
    // the target other than those throws as write() does.
    bool copyAll(const std::function<void(qint64 steps)> &progress = {});

private:
    void prepareInsert(const TableDef &target, const QStringList &written);
    Statement m_from;
    std::shared_ptr<detail::Connection> m_to;
    sqlite3_stmt *m_insert = nullptr;
    QString m_insertSql;
    struct Queued {                // a value kept by queue(): a text or blob at its place in m_bytes
        int type = 0;
        qint64 whole = 0;
        double real = 0;
        qsizetype at = 0, size = 0;
    };
    std::vector<Queued> m_queued;  // m_columns values for each row kept
    std::vector<char> m_bytes;
    // The current row's values as storedAsWritten() read them (texts where the source keeps them), for
    // queue(); valid while m_checked.
    mutable std::vector<detail::StoredValue> m_seen;
    mutable bool m_checked = false;
    sqlite3_stmt *m_group = nullptr;  // the INSERT of a whole group
    struct Runs;                     // the attached source and the statement of a run
    std::unique_ptr<Runs> m_runs;
    void attachSource(const Database &from, const TableDef &source, const QStringList &read, const QString &target,
                      const QStringList &written, const QString &order = QString());
    void bindQueued(sqlite3_stmt *s, int firstParameter, size_t row);
    int m_columns = 0;
    int m_first = 0;               // the source's column of the first field (ByKey: after the key)
    qint64 m_at = -1;              // ByKey: the key of the source's current row
    std::vector<detail::FieldRule> m_rules;  // what the fields read take, in their order
};

// Rows added to one table without a recordset over it, for adding many rows that come from outside:
// each value is converted and refused by its field exactly as Recordset::setValue does it (3421, 6,
// 3163; 3164 for the counter), and write() refuses the row as Recordset::update() after addNew() does
// (3315 for the empty text in a field that does not take it, the table's own rules, a failure of the
// file); a field left unset takes the table's default. The rows join no recordset's keyset.
//
//     db::Inserter nuove(archivio, "liste");
//     nuove.clear(); nuove.setValue(1, "ROMA"); nuove.setText(4, utf8); nuove.write();
class Inserter
{
public:
    Inserter(Database database, const QString &table);
    ~Inserter();
    Inserter(const Inserter &) = delete;
    Inserter &operator=(const Inserter &) = delete;

    int fieldCount() const { return int(m_fields.size()); }
    const FieldDef &field(int index) const;  // 3265 out of range
    // A new row: every field unset.
    void clear();
    void setValue(int index, const QVariant &value);
    // A text given as its UTF-8 bytes (valid UTF-8), which must stay as they are until write(): the
    // same as setValue with that text, without making it a QString first (for a Text, Memo or Date
    // field; any other converts it as setValue does).
    void setText(int index, QByteArrayView utf8);
    // A whole number: the same as setValue with it, without a QVariant for a number within the range
    // of its Integer or Long field.
    void setWhole(int index, qint64 value);
    void write();

private:
    struct Slot {
        enum Kind : unsigned char { Unset, Stored, Bytes, Whole } kind = Unset;
        QVariant stored;
        QByteArrayView bytes;
        qint64 whole = 0;
    };
    sqlite3_stmt *statementFor(const QByteArray &mask);
    int checked(int index) const;
    std::shared_ptr<detail::Connection> m_c;
    QString m_table;
    std::vector<FieldDef> m_fields;
    std::vector<Slot> m_slots;
    QByteArray m_mask;
    QHash<QByteArray, sqlite3_stmt *> m_statements;
    QByteArray m_lastMask;  // the fields set in the last row written, and its statement
    sqlite3_stmt *m_last = nullptr;
};

// Lets the connection keep up to `kib` KiB of the file's pages in memory: a large write inside one
// transaction then stays there until it commits instead of going to the file part by part.
void reserveCache(Database database, int kib);
// Lets the connection's sorts and temporary tables spill into a temporary file once they outgrow the
// page cache, instead of growing in memory.
void sortOnDisk(Database database);

}  // namespace db
