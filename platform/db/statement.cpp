// Statements prepared once and run many times, with their rows read by position.

#include "platform/db/engine_p.h"
#include "platform/db/native.h"
#include "platform/db/sql.h"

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
    d.running = true;
    const int rc = sqlite3_step(d.s);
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
    d.running = true;
    int rc;
    while ((rc = sqlite3_step(d.s)) == SQLITE_ROW) {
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

Statement::Storage Statement::storage(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    switch (sqlite3_column_type(d.s, d.checkedColumn(column))) {
    case SQLITE_NULL: return Storage::Null;
    case SQLITE_INTEGER: return Storage::Integer;
    case SQLITE_FLOAT: return Storage::Real;
    case SQLITE_TEXT: return Storage::Text;
    default: return Storage::Blob;
    }
}

qint64 Statement::integer(int column) const
{
    const Data &d = data(m_d);
    d.requireRow();
    const int c = d.checkedColumn(column);
    return sqlite3_column_type(d.s, c) == SQLITE_INTEGER ? sqlite3_column_int64(d.s, c) : 0;
}

RowCopy::RowCopy(Database from, Database to, const QString &table, const QStringList &fields, const QString &orderBy)
{
    const TableDef da = from.tableDef(table);
    const TableDef a = to.tableDef(table);
    QStringList read, written, places;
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
        read << tableSource(x.name);
        written << quoteId(y.name);
        places << QStringLiteral("?%1").arg(places.size() + 1);
    }
    m_from = Statement(from, QStringLiteral("select ") + read.join(QStringLiteral(", ")) + QStringLiteral(" from ") +
                                 tableSource(table) +
                                 (orderBy.isEmpty() ? QString() : QStringLiteral(" order by ") + orderBy));
    m_to = to.m_c;
    m_columns = int(fields.size());
    m_insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoteId(a.name()), written.join(QStringLiteral(", ")), places.join(QStringLiteral(", ")));
    const QByteArray utf8 = m_insertSql.toUtf8();
    sqlite3 *h = to.conn().h();
    const int rc = sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &m_insert, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        failSqlite(h, rc, m_insertSql);
    }
}

RowCopy::~RowCopy() { sqlite3_finalize(m_insert); }

bool RowCopy::next() { return m_from.next(); }

bool RowCopy::write(QString &refusal)
{
    const Statement::Data &from = data(m_from.m_d);
    from.requireRow();
    Connection &c = *m_to;
    c.h();
    for (int i = 0; i < m_columns; ++i)
        sqlite3_bind_value(m_insert, i + 1, sqlite3_column_value(from.s, i));
    const int rc = sqlite3_step(m_insert);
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
