// Statements prepared once and run many times, with their rows read by position.

#include "platform/db/engine_p.h"
#include "platform/db/native.h"
#include "platform/db/sql.h"

#include <QDate>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace db {

using namespace detail;

struct Statement::Data {
    std::shared_ptr<Connection> conn;
    sqlite3_stmt *s = nullptr;
    QString sql;  // as given, for the messages
    std::vector<Column> columns;
    bool running = false;  // stepped since the last reset
    bool row = false;      // a row is current
    mutable QByteArray text;  // utf8() of a column that does not hold a text
    std::vector<QByteArray> texts;  // the texts bound, by parameter

    ~Data() { sqlite3_finalize(s); }

    sqlite3 *h() const { return conn->h(); }  // 3420 once the database is closed
    void stop()
    {
        if (running)
            sqlite3_reset(s);
        running = false;
        row = false;
    }
    [[noreturn]] void failed(int rc)
    {
        // The message first: resetting the statement would replace it.
        const QString message = QString::fromUtf8(sqlite3_errmsg(conn->handle));
        sqlite3_reset(s);
        running = false;
        row = false;
        failedOn(*conn, rc, message, sql);
    }
    // The error of a statement that failed on the connection with `message`, in the layer's numbers.
    [[noreturn]] static void failedOn(Connection &c, int rc, const QString &message, const QString &sql)
    {
        int number = 0;
        QString description;
        if (errorFromSqlite(message, number, description))
            fail(number, description);
        // A failure that took the open transaction with it (a rule raising ROLLBACK, a full disk) is
        // more than a refusal of this statement: what was written before it is gone.
        if (c.transDepth > 0 && sqlite3_get_autocommit(c.handle)) {
            try {
                failSqlite(c.handle, rc, sql);
            } catch (const VbError &e) {
                fail(3000, e.description() + QStringLiteral(" La transazione in corso è stata annullata."));
            }
        }
        failSqlite(c.handle, rc, sql);
    }
    int checkedColumn(int column) const
    {
        if (column < 0 || column >= int(columns.size()))
            fail(3265, QStringLiteral("Elemento non trovato nell'insieme: '%1'.").arg(column));
        return column;
    }
    void requireRow() const
    {
        h();
        if (!row)
            failNoCurrent();
    }
};

namespace {

// Prepares one statement of SQLite's form on the connection; the schema cache must be fresh.
std::shared_ptr<Statement::Data> prepare(const std::shared_ptr<Connection> &conn, const QString &sql,
                                         const QString &translated)
{
    Connection &c = *conn;
    auto d = std::make_shared<Statement::Data>();
    d->conn = conn;
    d->sql = sql;
    const QByteArray utf8 = translated.toUtf8();
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(c.h(), utf8.constData(), int(utf8.size()), &d->s, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(d->s);
        d->s = nullptr;
        failSqlite(c.handle, rc, translated);
    }
    if (!d->s)
        fail(3075, QStringLiteral("Errore di sintassi nell'istruzione SQL: istruzione vuota."));
    if (tail && !QByteArray(tail).trimmed().isEmpty())
        fail(3142, QStringLiteral("Caratteri trovati dopo la fine dell'istruzione SQL."));
    // The translation has just read the schema (or found it unchanged): the fields' definitions of the
    // columns come from its cache, not from another read of the schema for every statement.
    d->columns = describeColumns(c, d->s, QString(), true);
    return d;
}

}  // namespace

Statement::Statement(Database database, const QString &sql)
{
    Connection &c = database.conn();
    const QString translated = c.translate(sql).trimmed();
    m_d = prepare(database.m_c, sql, translated);
}

Statement Statement::sqlite(Database database, const QString &sql)
{
    Connection &c = database.conn();
    c.refreshSchemaCache();
    Statement out;
    out.m_d = prepare(database.m_c, sql, sql.trimmed());
    if (!sqlite3_stmt_readonly(out.m_d->s))
        fail(3027, QStringLiteral("Impossibile aggiornare: un'istruzione nella forma di SQLite può solo leggere (%1).").arg(sql));
    return out;
}

namespace {

Statement::Data &data(const std::shared_ptr<Statement::Data> &d)
{
    if (!d)
        failNothing();
    d->h();
    return *d;
}

}  // namespace

void Statement::bind(int position, const QVariant &value)
{
    Data &d = data(m_d);
    d.stop();
    if (position < 1 || position > sqlite3_bind_parameter_count(d.s))
        fail(3001, QStringLiteral("Argomento non valido: l'istruzione non ha il parametro %1.").arg(position));
    // The stored form of a value of no declared type; the statement's checks convert it for its field.
    // Texts and whole numbers, the common values, go straight in.
    switch (value.typeId()) {
    case QMetaType::QString: {
        // Kept by the statement until the parameter is bound again, so SQLite need not copy it.
        if (d.texts.size() < size_t(position))
            d.texts.resize(size_t(position));
        QByteArray &utf8 = d.texts[size_t(position - 1)];
        utf8 = value.toString().toUtf8();
        sqlite3_bind_text(d.s, position, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        return;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
        sqlite3_bind_int64(d.s, position, value.toLongLong());
        return;
    default:
        bindStorage(d.s, position, toStorage(value, FieldDef{}));
    }
}

bool Statement::next()
{
    Data &d = data(m_d);
    if (d.running && !d.row)  // the last run ended: a new one starts
        d.stop();
    if (!d.running && !d.conn->countersToKeep.isEmpty() && !sqlite3_stmt_readonly(d.s))
        d.conn->keepCounters();
    d.running = true;
    const int rc = stepStatement(d.s);
    if (rc == SQLITE_ROW) {
        d.row = true;
        return true;
    }
    if (rc != SQLITE_DONE)
        d.failed(rc);
    d.conn->lastChanges = sqlite3_changes(d.conn->handle);
    d.stop();
    return false;
}

int Statement::execute()
{
    Data &d = data(m_d);
    d.stop();
    if (!d.conn->countersToKeep.isEmpty() && !sqlite3_stmt_readonly(d.s))
        d.conn->keepCounters();
    d.running = true;
    int rc;
    while ((rc = stepStatement(d.s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        d.failed(rc);
    const int changed = sqlite3_changes(d.conn->handle);
    d.conn->lastChanges = changed;
    d.stop();
    return changed;
}

void Statement::reset()
{
    if (m_d && m_d->conn->isOpen())
        m_d->stop();
}

int Statement::columnCount() const
{
    return int(data(m_d).columns.size());
}

QString Statement::columnName(int column) const
{
    const Data &d = data(m_d);
    return d.columns[size_t(d.checkedColumn(column))].def.name;
}

const FieldDef &Statement::columnDef(int column) const
{
    const Data &d = data(m_d);
    return d.columns[size_t(d.checkedColumn(column))].def;
}

bool Statement::isNull(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    return sqlite3_column_type(d.s, d.checkedColumn(column)) == SQLITE_NULL;
}

QVariant Statement::value(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    const Column &col = d.columns[size_t(d.checkedColumn(column))];
    bool outOfRange = false;
    QVariant v = valoreColonna(d.s, column, col.def.type, outOfRange);
    if (outOfRange)
        failStoredOverflow(col.def.name, col.table.isEmpty() ? d.sql : col.table, readColumn(d.s, column).toString());
    return v;
}

QVariantList Statement::values() const
{
    const int n = columnCount();
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << value(i);
    return out;
}

QByteArrayView Statement::utf8(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    d.checkedColumn(column);
    switch (sqlite3_column_type(d.s, column)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_TEXT: {
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(d.s, column));
        static const char vuoto[1] = {0};
        return QByteArrayView(t ? t : vuoto, sqlite3_column_bytes(d.s, column));
    }
    default:
        d.text = value(column).toString().toUtf8();
        return QByteArrayView(d.text.isNull() ? "" : d.text.constData(), d.text.size());
    }
}

namespace {

Statement::Storage storageOf(int sqliteType)
{
    switch (sqliteType) {
    case SQLITE_NULL: return Statement::Storage::Null;
    case SQLITE_INTEGER: return Statement::Storage::Integer;
    case SQLITE_FLOAT: return Statement::Storage::Real;
    case SQLITE_TEXT: return Statement::Storage::Text;
    default: return Statement::Storage::Blob;
    }
}

}  // namespace

Statement::Storage Statement::storage(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    return storageOf(sqlite3_column_type(d.s, d.checkedColumn(column)));
}

qint64 Statement::integer(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    const int c = d.checkedColumn(column);
    return sqlite3_column_type(d.s, c) == SQLITE_INTEGER ? sqlite3_column_int64(d.s, c) : 0;
}

namespace {

// Whether the bytes are UTF-8 throughout; plain ASCII is passed over eight bytes at a time.
bool validUtf8(const char *p, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull)
            break;
    }
    for (int k = i; k < n; ++k)
        if (static_cast<unsigned char>(p[k]) >= 0x80)
            return QByteArrayView(p + i, n - i).isValidUtf8();
    return true;
}

bool digits(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

int number(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

// A date field's text as toStorage writes it: "yyyy-MM-dd", or "yyyy-MM-dd HH:mm:ss" with a time that
// is not midnight.
bool isoDate(const char *p, int n)
{
    if (n != 10 && n != 19)
        return false;
    if (!digits(p, 4) || p[4] != '-' || !digits(p + 5, 2) || p[7] != '-' || !digits(p + 8, 2))
        return false;
    const int y = number(p, 4);
    if (y < 100 || !QDate(y, number(p + 5, 2), number(p + 8, 2)).isValid())
        return false;
    if (n == 10)
        return true;
    if (p[10] != ' ' || !digits(p + 11, 2) || p[13] != ':' || !digits(p + 14, 2) || p[16] != ':' || !digits(p + 17, 2))
        return false;
    const int h = number(p + 11, 2), m = number(p + 14, 2), sec = number(p + 17, 2);
    return QTime::isValid(h, m, sec) && (h || m || sec);
}

// The value read once (each sqlite3_column_* call enters the connection anew), its parts from the value
// itself: the layer's connections are opened without a mutex (SQLITE_OPEN_NOMUTEX) and used by one
// thread, so the value needs no lock held around it.
StoredValue storedValue(sqlite3_value *value)
{
    StoredValue v;
    v.type = sqlite3_value_type(value);
    if (v.type == SQLITE_TEXT) {
        v.bytes = reinterpret_cast<const char *>(sqlite3_value_text(value));
        v.size = sqlite3_value_bytes(value);
    } else if (v.type == SQLITE_INTEGER) {
        v.whole = sqlite3_value_int64(value);
    } else if (v.type == SQLITE_FLOAT) {
        v.real = sqlite3_value_double(value);
    }
    return v;
}

FieldRule ruleOf(const FieldDef &f)
{
    FieldRule r;
    switch (f.type) {
    case dbBoolean:  // -1 or 0, never Null (read as Null, written as False)
        r.kind = FieldRule::Whole;
        r.nullTaken = false;
        r.lo = -1;
        r.hi = 0;
        break;
    case dbInteger:
        r.kind = FieldRule::Whole;
        r.lo = -32768;
        r.hi = 32767;
        break;
    case dbLong:
        r.kind = FieldRule::Whole;
        r.lo = std::numeric_limits<qint32>::min();
        r.hi = std::numeric_limits<qint32>::max();
        break;
    case dbSingle:
        r.kind = FieldRule::Single;
        break;
    case dbDouble:
        r.kind = FieldRule::Real;
        break;
    case dbDate:
        r.kind = FieldRule::Date;
        break;
    case dbText:
    case dbMemo:
        // A text longer in bytes than the field's size (which may still fit in characters) is left to
        // the recordsets' own count.
        r.kind = FieldRule::Text;
        r.emptyTaken = f.allowZeroLength;
        r.maxBytes = f.type == dbText ? (f.size > 0 ? f.size : 255) : std::numeric_limits<int>::max();
        break;
    default:
        break;
    }
    return r;
}

// Whether a stored value is what the layer itself writes into the field (RowCopy::storedAsWritten).
bool storedAsWrittenInto(const FieldRule &r, const StoredValue &v)
{
    switch (v.type) {
    case SQLITE_NULL:
        return r.nullTaken;
    case SQLITE_INTEGER:
        return r.kind == FieldRule::Whole && v.whole >= r.lo && v.whole <= r.hi;
    case SQLITE_FLOAT:
        return (r.kind == FieldRule::Real || (r.kind == FieldRule::Single && double(float(v.real)) == v.real))
               && std::isfinite(v.real);
    case SQLITE_TEXT:
        if (r.kind == FieldRule::Date)
            return isoDate(v.bytes, v.size);
        return r.kind == FieldRule::Text && (v.size > 0 || r.emptyTaken) && v.size <= r.maxBytes
               && validUtf8(v.bytes, v.size);
    default:
        return false;
    }
}

}  // namespace

void Statement::cells(int first, std::span<Cell> out) const
{
    const Data &d = data(m_d);
    d.requireRow();
    if (!out.empty())
        d.checkedColumn(first + int(out.size()) - 1);
    static const char vuoto[1] = {0};
    for (size_t i = 0; i < out.size(); ++i) {
        const StoredValue v = storedValue(sqlite3_column_value(d.s, first + int(i)));
        Cell &c = out[i];
        c.storage = storageOf(v.type);
        c.integer = v.whole;
        c.real = v.real;
        c.utf8 = {};
        if (c.storage == Storage::Text) {
            c.utf8 = QByteArrayView(v.bytes ? v.bytes : vuoto, v.size);
        } else if (c.storage == Storage::Blob) {
            sqlite3_value *b = sqlite3_column_value(d.s, first + int(i));
            const void *p = sqlite3_value_blob(b);
            c.utf8 = QByteArrayView(p ? static_cast<const char *>(p) : vuoto, sqlite3_value_bytes(b));
        }
    }
}


namespace {

// A statement of SQLite's own form prepared on the connection; a failure throws in the layer's words.
sqlite3_stmt *prepareNative(sqlite3 *h, const QString &sql)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        failSqlite(h, rc, sql);
    }
    return s;
}

// The fields of `table` read from one archive and written into another, checked alike in both; the
// source's definitions in `defs`, the columns as the source names them and as the target names them.
void sameFields(const Database &from, const Database &to, const QString &table, const QStringList &fields,
                std::vector<FieldDef> &defs, QStringList &read, QStringList &written)
{
    const TableDef da = from.tableDef(table);
    const TableDef a = to.tableDef(table);
    for (const QString &name : fields) {
        const int i = da.fieldIndex(name), j = a.fieldIndex(name);
        if (i < 0 || j < 0)
            failNotFound(name);
        const FieldDef &x = da.field(i);
        const FieldDef &y = a.field(j);
        if (x.type != y.type || x.size != y.size || x.allowZeroLength != y.allowZeroLength
            || x.autoIncrement != y.autoIncrement)
            fail(3001, QStringLiteral("Argomento non valido: il campo '%1' della tabella '%2' non è definito allo stesso "
                                      "modo nei due archivi.")
                           .arg(name, table));
        defs.push_back(x);
        read << x.name;
        written << quoteId(y.name);
    }
}

}  // namespace

RowCopy::RowCopy(Database from, Database to, const QString &table, const QStringList &fields, const QString &orderBy)
    : RowCopy(from, to, table, fields, InOrder{orderBy})
{
}

RowCopy::RowCopy(Database from, Database to, const QString &table, const QStringList &fields, ByKey by)
{
    QStringList read, written;
    std::vector<FieldDef> defs;
    sameFields(from, to, table, fields, defs, read, written);
    for (const FieldDef &d : defs)
        m_rules.push_back(ruleOf(d));
    for (QString &name : read)
        name = quoteId(name);
    const TableDef da = from.tableDef(table);
    // The rows from a key on, in key order: keys that come in rising order, as most lists give them,
    // are reached by reading on instead of looking each one up.
    m_from = Statement::sqlite(from, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid >= ?1 ORDER BY rowid")
                                         .arg(read.join(QStringLiteral(", ")), quoteId(da.name())));
    m_first = 1;
    m_to = to.m_c;
    const TableDef a = to.tableDef(table);
    prepareInsert(a, written);
    if (by.runs)
        attachSource(from, da, read, QStringLiteral("main.") + quoteId(a.name()), written);
}

void RowCopy::prepareInsert(const TableDef &a, const QStringList &written)
{
    QStringList places;
    for (int i = 0; i < written.size(); ++i)
        places << QStringLiteral("?%1").arg(i + 1);
    m_columns = int(written.size());
    m_insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoteId(a.name()), written.join(QStringLiteral(", ")), places.join(QStringLiteral(", ")));
    m_insert = prepareNative(m_to->h(), m_insertSql);
}

// The source's file attached to the target's connection for a copy with runs, and the run's state as
// the statement's two functions read and move it.
struct RowCopy::Runs {
    static constexpr const char *kSchema = "nuve_copia";
    static constexpr const char *kListed = "nuve_copia_elencata";  // (rowid): may be the next key's row
    static constexpr const char *kTaken = "nuve_copia_presa";      // (rowid, fields...): taken
    Connection *conn = nullptr;  // the target's
    sqlite3 *h = nullptr;        // set once attached
    int takenArgs = 0;
    bool listed = false, taken = false;  // functions registered
    sqlite3_stmt *insert = nullptr;
    QString sql;
    std::vector<FieldRule> rules;  // the fields', in their order
    // the run under way
    const qint64 *keys = nullptr;
    size_t count = 0;
    size_t at = 0;         // keys taken so far
    bool stopped = false;  // a key's row missing or not stored as written: nothing more is taken
    // the whole copy (copyAll): every row taken in the statement's order, or none
    bool whole = false;
    QByteArray table;           // the target's, where it writes
    bool checkRefused = false;  // a row not stored as written stopped it
    qint64 steps = 0;           // rows read and written so far
    const std::function<void(qint64)> *progress = nullptr;

    void step()
    {
        ++steps;
        if (progress && *progress) {
            try {
                (*progress)(steps);
            } catch (...) {
                // nothing may leave through SQLite's frames; progress is only shown
            }
        }
    }
    // A row written by the whole copy (the update hook of the target's connection; a trigger's rows
    // elsewhere are not the copy's).
    static void written(void *runs, int, const char *database, const char *table, sqlite3_int64)
    {
        Runs &r = *static_cast<Runs *>(runs);
        if (sqlite3_stricmp(database, "main") == 0 && sqlite3_stricmp(table, r.table.constData()) == 0)
            r.step();
    }

    ~Runs()
    {
        sqlite3_finalize(insert);
        if (!h || conn->handle != h)
            return;  // never attached, or the connection closed already (which let the file go)
        if (listed)
            sqlite3_create_function_v2(h, kListed, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (taken)
            sqlite3_create_function_v2(h, kTaken, takenArgs, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Let go only outside a transaction, which holds the file (the owner lets the copy go after
        // its transaction); a failure leaves the file attached until the connection closes.
        if (sqlite3_exec(h, (QByteArrayLiteral("DETACH DATABASE ") + kSchema).constData(), nullptr, nullptr, nullptr)
            == SQLITE_OK) {
            conn->waitName.clear();
            conn->waitFile.clear();
        }
    }

    // The row of `rowid` may be the next key's: a cheap test before the row's values are read.
    static void listedRow(sqlite3_context *context, int, sqlite3_value **argv)
    {
        const Runs &r = *static_cast<const Runs *>(sqlite3_user_data(context));
        sqlite3_result_int(context, !r.stopped && r.at < r.count && sqlite3_value_int64(argv[0]) >= r.keys[r.at]);
    }
    // The row of `rowid` with its values: taken when it is the next key's and stores every value as the
    // layer writes it; a row between two keys is passed over; anything else stops the run.
    static void takenRow(sqlite3_context *context, int argc, sqlite3_value **argv)
    {
        Runs &r = *static_cast<Runs *>(sqlite3_user_data(context));
        if (r.whole) {
            for (int k = 1; k < argc; ++k)
                if (!storedAsWrittenInto(r.rules[size_t(k - 1)], storedValue(argv[k]))) {
                    r.checkRefused = true;
                    return sqlite3_result_error(context, "una riga non memorizzata come la scrive il programma", -1);
                }
            r.step();
            return sqlite3_result_int(context, 1);
        }
        bool take = false;
        if (!r.stopped && r.at < r.count) {
            const qint64 key = sqlite3_value_int64(argv[0]);
            if (key == r.keys[r.at]) {
                take = true;
                for (int k = 1; take && k < argc; ++k)
                    take = storedAsWrittenInto(r.rules[size_t(k - 1)], storedValue(argv[k]));
                r.stopped = !take;
            } else if (key > r.keys[r.at]) {
                r.stopped = true;  // the source lacks the key's row
            }
        } else {
            r.stopped = true;
        }
        if (take)
            ++r.at;
        sqlite3_result_int(context, take);
    }
};

namespace {
bool g_rowCopyRuns = true;
}

void setRowCopyRuns(bool on)
{
    g_rowCopyRuns = on;
}

void RowCopy::attachSource(const Database &from, const TableDef &source, const QStringList &read,
                           const QString &target, const QStringList &written, const QString &order)
{
    Connection &c = *m_to;
    sqlite3 *h = c.h();
    const Connection &f = from.conn();
    if (!g_rowCopyRuns || c.transDepth > 0 || !sqlite3_get_autocommit(h) || !c.readOnlyReason.isEmpty()
        || f.path.isEmpty() || f.canonical == c.canonical
        || m_columns + 1 > sqlite3_limit(h, SQLITE_LIMIT_FUNCTION_ARG, -1))
        return;
    auto runs = std::make_unique<Runs>();
    runs->conn = &c;
    // The file by the name it was opened with, for reading only: a read of the source never waits for
    // a copy that is writing into it, nor keeps one from writing but at its commit.
    const QByteArray uri = QUrl::fromLocalFile(QFileInfo(f.path).absoluteFilePath()).toEncoded() + "?mode=ro";
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(h, (QByteArrayLiteral("ATTACH DATABASE ?1 AS ") + Runs::kSchema).constData(), -1, &s,
                               nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(s);
            return;
        }
        sqlite3_bind_text(s, 1, uri.constData(), int(uri.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            return;  // (a name taken already: another copy's)
    }
    runs->h = h;  // attached: let go when the copy ends
    // The target is a file of its own: a wait of its connection from here on is one for the source
    // (its transaction takes the source for reading as it begins), and is shown under the source's name.
    c.waitName = f.path;
    c.waitFile = f.canonical;
    if (sqlite3_db_readonly(h, Runs::kSchema) != 1)
        return;  // the engine could not open it for reading only
    // The file attached is the one the source reads: neither has been replaced under the name since
    // (another copy may have swapped a new file in between the source's opening and this one).
    int moved = 0;
    if (from.replaced() || sqlite3_file_control(h, Runs::kSchema, SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved)
        return;
    runs->rules = m_rules;
    runs->takenArgs = m_columns + 1;
    runs->listed = sqlite3_create_function_v2(h, Runs::kListed, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, runs.get(),
                                              &Runs::listedRow, nullptr, nullptr, nullptr)
                   == SQLITE_OK;
    runs->taken = sqlite3_create_function_v2(h, Runs::kTaken, runs->takenArgs, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                             runs.get(), &Runs::takenRow, nullptr, nullptr, nullptr)
                  == SQLITE_OK;
    if (!runs->listed || !runs->taken)
        return;
    const QString fields = read.join(QStringLiteral(", "));
    runs->whole = !order.isEmpty();
    if (runs->whole) {
        // Every row, sorted: the check is made on each as it is read, before the sort.
        runs->sql = QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4.%5 WHERE %6(rowid, %3) ORDER BY %7")
                        .arg(target, written.join(QStringLiteral(", ")), fields, QLatin1String(Runs::kSchema),
                             quoteId(source.name()), QLatin1String(Runs::kTaken), order);
    } else {
        // OR FAIL as flush(): a refused row stops the statement and keeps the rows before it.
        runs->sql = QStringLiteral("INSERT OR FAIL INTO %1 (%2) SELECT %3 FROM %4.%5 WHERE rowid BETWEEN ?1 AND ?2 AND "
                                   "%6(rowid) AND %7(rowid, %3) ORDER BY rowid")
                        .arg(target, written.join(QStringLiteral(", ")), fields, QLatin1String(Runs::kSchema),
                             quoteId(source.name()), QLatin1String(Runs::kListed), QLatin1String(Runs::kTaken));
    }
    const QByteArray sql = runs->sql.toUtf8();
    if (sqlite3_prepare_v2(h, sql.constData(), int(sql.size()), &runs->insert, nullptr) != SQLITE_OK)
        return;
    m_runs = std::move(runs);
}

RowCopy::RowCopy(Database from, Database to, const QString &table, const QStringList &fields, const InOrder &order)
{
    QStringList read, written;
    std::vector<FieldDef> defs;
    sameFields(from, to, table, fields, defs, read, written);
    for (const FieldDef &d : defs)
        m_rules.push_back(ruleOf(d));
    QStringList sources;
    for (const QString &name : read)
        sources << tableSource(name);
    m_from = Statement(from, QStringLiteral("select ") + sources.join(QStringLiteral(", ")) + QStringLiteral(" from ") +
                                 tableSource(table) +
                                 (order.orderBy.isEmpty() ? QString() : QStringLiteral(" order by ") + order.orderBy));
    m_to = to.m_c;
    const TableDef a = to.tableDef(table);
    prepareInsert(a, written);
    if (!order.whole)
        return;
    // The order of the whole copy as the statement's own sorts: each a field of the table by its text
    // order, then the key.
    const TableDef da = from.tableDef(table);
    QStringList termini;
    for (const QString &t : order.orderBy.split(u',')) {
        const int i = da.fieldIndex(t.trimmed());
        if (i < 0)
            return;  // not a field: the rows go one by one
        termini << quoteId(da.field(i).name) + QStringLiteral(" COLLATE ") + QLatin1String(kTextCollation);
    }
    termini << QStringLiteral("rowid");
    for (QString &name : read)
        name = quoteId(name);
    attachSource(from, da, read, QStringLiteral("main.") + quoteId(a.name()), written, termini.join(QStringLiteral(", ")));
    if (m_runs)
        m_runs->table = a.name().toUtf8();
}

bool RowCopy::copiesRuns() const
{
    return m_runs != nullptr && !m_runs->whole;
}

bool RowCopy::copiesAll() const
{
    return m_runs != nullptr && m_runs->whole;
}

bool RowCopy::copyAll(const std::function<void(qint64)> &progress)
{
    if (!copiesAll())
        return false;
    Connection &c = *m_to;
    sqlite3 *h = c.h();
    c.keepCounters();
    Runs &r = *m_runs;
    // All or nothing inside the target's transaction: a rule that keeps the rows before the one it
    // refuses (a trigger's FAIL) leaves nothing either.
    static const QString kPunto = QStringLiteral("nuve_copia_tutta");
    // The source's file read with as large a cache as the target's: an order the source's index gives
    // reads its pages out of their order, each once while they stay.
    {
        sqlite3_stmt *s = nullptr;
        qint64 cache = 0;
        if (sqlite3_prepare_v2(h, "PRAGMA main.cache_size", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            cache = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        if (cache != 0)
            c.exec(QStringLiteral("PRAGMA %1.cache_size = %2").arg(QLatin1String(Runs::kSchema)).arg(cache));
    }
    c.exec(QStringLiteral("SAVEPOINT ") + kPunto);
    r.checkRefused = false;
    r.steps = 0;
    r.progress = &progress;
    sqlite3_update_hook(h, &Runs::written, &r);
    const int rc = stepStatement(r.insert);
    sqlite3_update_hook(h, nullptr, nullptr);
    r.progress = nullptr;
    const QString message = QString::fromUtf8(sqlite3_errmsg(c.handle));
    sqlite3_reset(r.insert);
    const bool aperta = !sqlite3_get_autocommit(h);  // a failure of the file may have ended the transaction
    if (rc == SQLITE_DONE) {
        c.exec(QStringLiteral("RELEASE ") + kPunto);
        return true;
    }
    if (aperta) {
        c.exec(QStringLiteral("ROLLBACK TO ") + kPunto);
        c.exec(QStringLiteral("RELEASE ") + kPunto);
    }
    if (aperta && (r.checkRefused || (rc & 0xff) == SQLITE_CONSTRAINT))
        return false;
    Statement::Data::failedOn(c, rc, message, r.sql);
}

RowCopy::Run RowCopy::copyRun(const std::vector<qint64> &keys)
{
    Run out;
    if (!m_runs || keys.empty())
        return out;
    Connection &c = *m_to;
    sqlite3 *h = c.h();
    c.keepCounters();
    Runs &r = *m_runs;
    r.keys = keys.data();
    r.count = keys.size();
    r.at = 0;
    r.stopped = false;
    sqlite3_bind_int64(r.insert, 1, keys.front());
    sqlite3_bind_int64(r.insert, 2, keys.back());
    const int rc = stepStatement(r.insert);
    r.keys = nullptr;
    r.count = 0;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(r.insert);
        out.done = r.at;
        return out;
    }
    const QString message = QString::fromUtf8(sqlite3_errmsg(c.handle));
    // The rows the statement itself kept, as flush() reads them: none when a rule took them back.
    const sqlite3_int64 kept = sqlite3_changes64(h);
    sqlite3_reset(r.insert);
    if ((rc & 0xff) == SQLITE_CONSTRAINT && !(c.transDepth > 0 && sqlite3_get_autocommit(c.handle))) {
        out.done = std::min(size_t(std::max<sqlite3_int64>(kept, 0)), r.at);
        out.refused = true;
        return out;
    }
    Statement::Data::failedOn(c, rc, message, r.sql);
}

RowCopy::~RowCopy()
{
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_group);
    // the statements of the source's file first, then the file let go
    m_runs.reset();
}

bool RowCopy::next()
{
    m_checked = false;
    return m_from.next();
}

bool RowCopy::seek(qint64 key)
{
    m_checked = false;
    const Statement::Data &from = data(m_from.m_d);
    // Read on when the key lies a little further on: fewer rows than a look-up costs.
    constexpr qint64 kReadOn = 32;
    if (from.row && m_at < key && key - m_at <= kReadOn) {
        while (m_from.next()) {
            m_at = sqlite3_column_int64(from.s, 0);
            if (m_at >= key)
                return m_at == key;
        }
        m_at = std::numeric_limits<qint64>::max();
        return false;
    }
    if (from.row && m_at == key)
        return true;
    m_from.bind(1, key);
    if (!m_from.next()) {
        m_at = std::numeric_limits<qint64>::max();
        return false;
    }
    m_at = sqlite3_column_int64(from.s, 0);
    return m_at == key;
}

bool RowCopy::storedAsWritten() const
{
    const Statement::Data &from = data(m_from.m_d);
    from.requireRow();
    m_seen.resize(size_t(m_columns));
    m_checked = false;
    for (int k = 0; k < m_columns; ++k) {
        const StoredValue &v = m_seen[size_t(k)] = storedValue(sqlite3_column_value(from.s, k + m_first));
        if (!storedAsWrittenInto(m_rules[size_t(k)], v))
            return false;
    }
    m_checked = true;
    return true;
}

bool RowCopy::write(QString &refusal)
{
    const Statement::Data &from = data(m_from.m_d);
    from.requireRow();
    Connection &c = *m_to;
    c.h();
    c.keepCounters();
    // Each value as the source holds it; a text or blob is read by the target where the source keeps it,
    // which stays in place until the source moves on.
    for (int i = 0; i < m_columns; ++i) {
        const int c = i + m_first;
        switch (sqlite3_column_type(from.s, c)) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(m_insert, i + 1, sqlite3_column_int64(from.s, c));
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(m_insert, i + 1, sqlite3_column_double(from.s, c));
            break;
        case SQLITE_TEXT:
            sqlite3_bind_text(m_insert, i + 1, reinterpret_cast<const char *>(sqlite3_column_text(from.s, c)),
                              sqlite3_column_bytes(from.s, c), SQLITE_STATIC);
            break;
        case SQLITE_BLOB:
            sqlite3_bind_blob(m_insert, i + 1, sqlite3_column_blob(from.s, c), sqlite3_column_bytes(from.s, c),
                              SQLITE_STATIC);
            break;
        default:
            sqlite3_bind_null(m_insert, i + 1);
        }
    }
    const int rc = stepStatement(m_insert);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(m_insert);
        return true;
    }
    // The message first: resetting the statement would replace it.
    const QString message = QString::fromUtf8(sqlite3_errmsg(c.handle));
    sqlite3_reset(m_insert);
    if ((rc & 0xff) == SQLITE_CONSTRAINT && !(c.transDepth > 0 && sqlite3_get_autocommit(c.handle))) {
        refusal = message;
        return false;
    }
    Statement::Data::failedOn(c, rc, message, m_insertSql);
}

std::vector<qint64> Statement::testOnValues(Database database, const QString &table, const QStringList &fields,
                                            size_t sets, const std::vector<Cell> &values, const QStringList &tests)
{
    const size_t width = size_t(fields.size());
    const size_t quante = size_t(tests.size());
    std::vector<qint64> out(sets * quante, 0);
    if (quante == 0 || sets == 0)
        return out;
    if (values.size() != sets * width)
        fail(3001, QStringLiteral("Argomento non valido: %1 valori per %2 insiemi di %3 campi.")
                       .arg(values.size())
                       .arg(sets)
                       .arg(width));
    Connection &conn = database.conn();
    sqlite3 *h = conn.h();
    const QByteArray nome = table.toUtf8();
    QStringList colonne{QStringLiteral("nuve_insieme INTEGER PRIMARY KEY")};
    for (const QString &f : fields) {
        if (table.isEmpty()) {
            colonne << quoteId(f);
            continue;
        }
        const char *tipo = nullptr, *ordine = nullptr;
        const int rc = sqlite3_table_column_metadata(h, "main", nome.constData(), f.toUtf8().constData(), &tipo, &ordine,
                                                     nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            failSqlite(h, rc, QStringLiteral("%1.%2").arg(table, f));
        colonne << quoteId(f) + QLatin1Char(' ') + QString::fromUtf8(tipo ? tipo : "") + QStringLiteral(" COLLATE ") +
                       quoteId(QString::fromUtf8(ordine ? ordine : "BINARY"));
    }
    conn.exec(QStringLiteral("DROP TABLE IF EXISTS temp.nuve_insiemi"));
    conn.exec(QStringLiteral("CREATE TEMP TABLE nuve_insiemi (%1)").arg(colonne.join(QStringLiteral(", "))));
    const auto via = qScopeGuard([h] { sqlite3_exec(h, "DROP TABLE IF EXISTS temp.nuve_insiemi", nullptr, nullptr, nullptr); });
    {
        // A few dozen sets to a statement, which spares the statement's own work for each.
        const size_t perRiga = width + 1;
        const size_t righe = std::max<size_t>(1, std::min<size_t>(64, 900 / perRiga));
        QStringList nomi{QStringLiteral("nuve_insieme")};
        for (const QString &f : fields)
            nomi << quoteId(f);
        const auto preparata = [&](size_t quanteRighe, QString &sql) {
            QStringList tuple;
            for (size_t r = 0; r < quanteRighe; ++r) {
                QStringList posti;
                for (size_t k = 0; k < perRiga; ++k)
                    posti << QStringLiteral("?");
                tuple << QStringLiteral("(") + posti.join(QStringLiteral(", ")) + QStringLiteral(")");
            }
            sql = QStringLiteral("INSERT INTO temp.nuve_insiemi (%1) VALUES %2")
                      .arg(nomi.join(QStringLiteral(", ")), tuple.join(QStringLiteral(", ")));
            return prepareNative(h, sql);
        };
        QString sql, sqlUna;
        sqlite3_stmt *molte = preparata(righe, sql);
        const auto fineMolte = qScopeGuard([molte] { sqlite3_finalize(molte); });
        sqlite3_stmt *una = preparata(1, sqlUna);
        const auto fineUna = qScopeGuard([una] { sqlite3_finalize(una); });
        const auto lega = [&](sqlite3_stmt *s, size_t r, size_t v) {
            const int base = int(r * perRiga);
            sqlite3_bind_int64(s, base + 1, qint64(v));
            for (size_t k = 0; k < width; ++k) {
                const Statement::Cell &c = values[v * width + k];
                const int p = base + int(k) + 2;
                switch (c.storage) {
                case Statement::Storage::Integer:
                    sqlite3_bind_int64(s, p, c.integer);
                    break;
                case Statement::Storage::Real:
                    sqlite3_bind_double(s, p, c.real);
                    break;
                case Statement::Storage::Text:
                    sqlite3_bind_text(s, p, c.utf8.data(), int(c.utf8.size()), SQLITE_STATIC);
                    break;
                case Statement::Storage::Blob:
                    sqlite3_bind_blob(s, p, c.utf8.data(), int(c.utf8.size()), SQLITE_STATIC);
                    break;
                default:
                    sqlite3_bind_null(s, p);
                }
            }
        };
        const auto esegui1 = [&](sqlite3_stmt *s, const QString &testo) {
            const int rc = stepStatement(s);
            sqlite3_reset(s);
            if (rc != SQLITE_DONE)
                failSqlite(h, rc, testo);
        };
        size_t v = 0;
        for (; v + righe <= sets; v += righe) {
            for (size_t r = 0; r < righe; ++r)
                lega(molte, r, v + r);
            esegui1(molte, sql);
        }
        for (; v < sets; ++v) {
            lega(una, 0, v);
            esegui1(una, sqlUna);
        }
    }
    QStringList colonneProve;
    for (const QString &t : tests)
        colonneProve << QStringLiteral("(") + t + QStringLiteral(")");
    Statement prova(database, QStringLiteral("select nuve_insieme, ") + colonneProve.join(QStringLiteral(", ")) +
                                  QStringLiteral(" from nuve_insiemi"));
    while (prova.next()) {
        const qint64 v = prova.integer(0);
        if (v < 0 || size_t(v) >= sets)
            continue;
        for (size_t j = 0; j < quante; ++j)
            out[size_t(v) * quante + j] = prova.integer(int(j) + 1);
    }
    return out;
}

namespace {
constexpr int kGroup = 48;  // rows written by one statement
}

void RowCopy::queue(const Refused &refused)
{
    const Statement::Data &from = data(m_from.m_d);
    from.requireRow();
    if (m_checked) {
        // storedAsWritten() has read the row's values already (never a blob): the row's room is taken
        // at once, its texts one after the other
        const size_t at = m_queued.size();
        m_queued.resize(at + size_t(m_columns));
        Queued *q = m_queued.data() + at;
        size_t bytes = 0;
        for (int i = 0; i < m_columns; ++i)
            if (m_seen[size_t(i)].type == SQLITE_TEXT)
                bytes += size_t(m_seen[size_t(i)].size);
        size_t end = m_bytes.size();
        m_bytes.resize(end + bytes);
        for (int i = 0; i < m_columns; ++i, ++q) {
            const StoredValue &v = m_seen[size_t(i)];
            *q = Queued{};
            q->type = v.type;
            if (v.type == SQLITE_INTEGER) {
                q->whole = v.whole;
            } else if (v.type == SQLITE_FLOAT) {
                q->real = v.real;
            } else if (v.type == SQLITE_TEXT) {
                q->size = v.size;
                q->at = qsizetype(end);
                if (v.size > 0)
                    std::memcpy(m_bytes.data() + end, v.bytes, size_t(v.size));
                end += size_t(v.size);
            }
        }
        if (m_queued.size() >= size_t(kGroup) * size_t(m_columns))
            flush(refused);
        return;
    }
    for (int i = 0; i < m_columns; ++i) {
        const int c = i + m_first;
        Queued q;
        q.type = sqlite3_column_type(from.s, c);
        switch (q.type) {
        case SQLITE_INTEGER:
            q.whole = sqlite3_column_int64(from.s, c);
            break;
        case SQLITE_FLOAT:
            q.real = sqlite3_column_double(from.s, c);
            break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void *p = q.type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_column_text(from.s, c))
                                                  : sqlite3_column_blob(from.s, c);
            q.size = sqlite3_column_bytes(from.s, c);
            q.at = qsizetype(m_bytes.size());
            m_bytes.insert(m_bytes.end(), static_cast<const char *>(p), static_cast<const char *>(p) + q.size);
            break;
        }
        default:
            break;
        }
        m_queued.push_back(q);
    }
    if (m_queued.size() >= size_t(kGroup) * size_t(m_columns))
        flush(refused);
}

void RowCopy::bindQueued(sqlite3_stmt *s, int firstParameter, size_t row)
{
    for (int i = 0; i < m_columns; ++i) {
        const Queued &q = m_queued[row * size_t(m_columns) + size_t(i)];
        const int k = firstParameter + i;
        switch (q.type) {
        case SQLITE_INTEGER:
            sqlite3_bind_int64(s, k, q.whole);
            break;
        case SQLITE_FLOAT:
            sqlite3_bind_double(s, k, q.real);
            break;
        case SQLITE_TEXT:
            sqlite3_bind_text(s, k, m_bytes.data() + q.at, int(q.size), SQLITE_STATIC);
            break;
        case SQLITE_BLOB:
            sqlite3_bind_blob(s, k, m_bytes.data() + q.at, int(q.size), SQLITE_STATIC);
            break;
        default:
            sqlite3_bind_null(s, k);
        }
    }
}

void RowCopy::flush(const Refused &refused)
{
    if (m_columns == 0 || m_queued.empty())
        return;
    Connection &c = *m_to;
    sqlite3 *h = c.h();
    c.keepCounters();
    const size_t rows = m_queued.size() / size_t(m_columns);
    const auto done = [&] {
        m_queued.clear();
        m_bytes.clear();  // its room is kept for the next group
    };
    const auto oneByOne = [&](size_t from) {
        for (size_t r = from; r < rows; ++r) {
            bindQueued(m_insert, 1, r);
            const int rc = stepStatement(m_insert);
            if (rc == SQLITE_DONE) {
                sqlite3_reset(m_insert);
                continue;
            }
            const QString message = QString::fromUtf8(sqlite3_errmsg(c.handle));
            sqlite3_reset(m_insert);
            if ((rc & 0xff) == SQLITE_CONSTRAINT && !(c.transDepth > 0 && sqlite3_get_autocommit(c.handle))) {
                refused(message);
                continue;
            }
            done();
            Statement::Data::failedOn(c, rc, message, m_insertSql);
        }
        done();
    };
    if (rows < size_t(kGroup)) {
        oneByOne(0);
        return;
    }
    if (!m_group) {
        // OR FAIL: a refused row stops the statement and keeps the rows before it, so the statement
        // needs no journal of its own to take them back (which would copy every page it touches).
        QString sql = QStringLiteral("INSERT OR FAIL") + m_insertSql.mid(6, m_insertSql.indexOf(QStringLiteral(" VALUES ")) + 2);
        QStringList places;
        for (int i = 0; i < m_columns; ++i)
            places << QStringLiteral("?");
        const QString riga = QStringLiteral("(") + places.join(QStringLiteral(", ")) + QStringLiteral(")");
        for (int r = 0; r < kGroup; ++r)
            sql += (r ? QStringLiteral(", ") : QString()) + riga;
        m_group = prepareNative(h, sql);
    }
    for (size_t r = 0; r < rows; ++r)
        bindQueued(m_group, int(r) * m_columns + 1, r);
    const int rc = stepStatement(m_group);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(m_group);
        done();
        return;
    }
    const QString message = QString::fromUtf8(sqlite3_errmsg(c.handle));
    // The rows the statement itself kept, read at once: the rows its table's triggers write elsewhere
    // are not among them, and a statement a rule took back (ABORT) kept none.
    const sqlite3_int64 kept = sqlite3_changes64(h);
    sqlite3_reset(m_group);
    // The rows after those kept go one by one, the refused one first: alone it is refused again with
    // its own reason, and a row of a group that was taken back whole is written. (A trigger's FAIL
    // after the last row keeps every row, as it would keep that row written alone.)
    if ((rc & 0xff) == SQLITE_CONSTRAINT && !(c.transDepth > 0 && sqlite3_get_autocommit(c.handle))) {
        oneByOne(std::min(size_t(std::max<sqlite3_int64>(kept, 0)), rows));
        return;
    }
    done();
    Statement::Data::failedOn(c, rc, message, m_insertSql);
}

Inserter::Inserter(Database database, const QString &table)
{
    Connection &c = database.conn();
    const TableDef t = database.tableDef(table);
    m_c = database.m_c;
    m_table = t.name();
    for (int i = 0; i < t.fieldCount(); ++i)
        m_fields.push_back(t.field(i));
    m_slots.resize(m_fields.size());
    m_mask = QByteArray(qsizetype(m_fields.size()), '\0');
    c.h();
}

Inserter::~Inserter()
{
    for (sqlite3_stmt *s : std::as_const(m_statements))
        sqlite3_finalize(s);
}

int Inserter::checked(int index) const
{
    if (index < 0 || index >= int(m_fields.size()))
        fail(3265, QStringLiteral("Elemento non trovato nell'insieme: '%1'.").arg(index));
    return index;
}

const FieldDef &Inserter::field(int index) const
{
    return m_fields[size_t(checked(index))];
}

void Inserter::clear()
{
    for (Slot &s : m_slots) {
        if (s.kind == Slot::Stored)
            s.stored = QVariant();
        s.kind = Slot::Unset;
    }
    m_mask.fill('\0');
}

void Inserter::setWhole(int index, qint64 value)
{
    const FieldDef &f = field(index);
    const qint64 lo = f.type == dbInteger ? -32768 : std::numeric_limits<qint32>::min();
    const qint64 hi = f.type == dbInteger ? 32767 : std::numeric_limits<qint32>::max();
    if ((f.type != dbInteger && f.type != dbLong) || f.autoIncrement || value < lo || value > hi) {
        setValue(index, QVariant(qlonglong(value)));  // converted, or refused, as any value
        return;
    }
    Slot &s = m_slots[size_t(index)];
    if (s.kind == Slot::Stored)
        s.stored = QVariant();
    s.whole = value;
    s.kind = Slot::Whole;
    m_mask[index] = 1;
}

void Inserter::setValue(int index, const QVariant &value)
{
    const FieldDef &f = field(index);
    if (f.autoIncrement)
        fail(3164, QStringLiteral("Impossibile aggiornare il campo '%1'.").arg(f.name));
    Slot &s = m_slots[size_t(index)];
    s.stored = toStorage(value, f);
    s.kind = Slot::Stored;
    m_mask[index] = 1;
}

void Inserter::setText(int index, QByteArrayView utf8)
{
    const FieldDef &f = field(index);
    // Within the field's size in bytes, a text is within it in characters too; a date in the form the
    // field stores is stored as it stands; anything else is converted and checked as any value.
    const bool testo = (f.type == dbText && utf8.size() <= (f.size > 0 ? f.size : 255)) || f.type == dbMemo
                    || (f.type == dbDate && isoDate(utf8.data(), int(utf8.size())));
    if (!testo || f.autoIncrement) {
        setValue(index, QString::fromUtf8(utf8));
        return;
    }
    Slot &s = m_slots[size_t(index)];
    s.bytes = utf8.isNull() ? QByteArrayView("", 0) : utf8;
    if (s.kind == Slot::Stored)
        s.stored = QVariant();
    s.kind = Slot::Bytes;
    m_mask[index] = 1;
}

sqlite3_stmt *Inserter::statementFor(const QByteArray &mask)
{
    // Rows that come one after the other mostly set the same fields.
    if (m_last && mask == m_lastMask)
        return m_last;
    if (sqlite3_stmt *s = m_statements.value(mask)) {
        m_lastMask = mask;
        m_last = s;
        return s;
    }
    QStringList cols, params;
    for (int i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            cols << quoteId(m_fields[size_t(i)].name);
            params << QStringLiteral("?%1").arg(params.size() + 1);
        }
    const QString sql = cols.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteId(m_table))
                                       : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                             .arg(quoteId(m_table), cols.join(QStringLiteral(", ")),
                                                  params.join(QStringLiteral(", ")));
    sqlite3_stmt *s = prepareNative(m_c->h(), sql);
    m_statements.insert(mask, s);
    m_lastMask = mask;
    m_last = s;
    return s;
}

void Inserter::write()
{
    Connection &c = *m_c;
    c.h();
    c.keepCounters();
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const FieldDef &f = m_fields[i];
        const Slot &s = m_slots[i];
        if (s.kind == Slot::Unset || (f.type != dbText && f.type != dbMemo) || f.allowZeroLength)
            continue;
        const bool vuoto = s.kind == Slot::Bytes ? s.bytes.isEmpty()
                                                 : s.stored.typeId() == QMetaType::QString && s.stored.toString().isEmpty();
        if (vuoto)
            fail(3315, QStringLiteral("Il campo '%1' non può essere una stringa di lunghezza zero.").arg(f.name));
    }
    sqlite3_stmt *st = statementFor(m_mask);
    int k = 0;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        const Slot &s = m_slots[i];
        if (s.kind == Slot::Unset)
            continue;
        ++k;
        if (s.kind == Slot::Bytes)
            sqlite3_bind_text(st, k, s.bytes.data(), int(s.bytes.size()), SQLITE_STATIC);
        else if (s.kind == Slot::Whole)
            sqlite3_bind_int64(st, k, s.whole);
        else
            bindStorage(st, k, s.stored);
    }
    const int rc = stepStatement(st);
    if (rc == SQLITE_DONE) {
        sqlite3_reset(st);
        return;
    }
    // The message first: resetting the statement would replace it.
    const StmtUse reset(st);
    failSqlite(c.handle, rc);
}

void reserveCache(Database database, int kib)
{
    sqlite3 *h = NativeAccess::handle(database);
    const QByteArray sql = "PRAGMA cache_size = " + QByteArray::number(-qint64(kib));
    const int rc = sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failSqlite(h, rc);
}

}  // namespace db

namespace db {

void sortOnDisk(Database database)
{
    sqlite3 *h = NativeAccess::handle(database);
    const int rc = sqlite3_exec(h, "PRAGMA temp_store = FILE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        failSqlite(h, rc);
}

}  // namespace db
