// Connections, errors, Database and TableDef.

#include "platform/db/engine_p.h"
#include "platform/db/sql.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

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

void failSqlite(sqlite3 *handle, int rc, const QString &sql)
{
    const QString msg = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(rc));
    const int primary = rc & 0xff;
    auto after = [&](const char *prefix) { return msg.mid(int(qstrlen(prefix))).trimmed(); };
    if (msg.startsWith(QLatin1String("no such table:")))
        fail(3078, QStringLiteral("Impossibile trovare la tabella o la query di input '%1'.").arg(after("no such table:")));
    if (msg.startsWith(QLatin1String("no such column:")))
        fail(3061, QStringLiteral("Campo sconosciuto '%1' nell'istruzione SQL.").arg(after("no such column:")));
    if (msg.startsWith(QLatin1String("no such function:")))
        fail(3085, QStringLiteral("Funzione '%1' non definita nell'espressione.").arg(after("no such function:")));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        fail(3218, QStringLiteral("Impossibile aggiornare: il database è bloccato da un altro utente o processo."));
    if (primary == SQLITE_READONLY)
        fail(3051, QStringLiteral("Impossibile aggiornare: il database è di sola lettura."));
    if (primary == SQLITE_FULL)
        fail(3044, QStringLiteral("Spazio su disco insufficiente per scrivere nel database."));
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        fail(3343, QStringLiteral("Formato di database non riconosciuto o database danneggiato."));
    if (primary == SQLITE_CONSTRAINT)
        fail(3022, QStringLiteral("Modifica non riuscita: violazione di un vincolo del database (%1).").arg(msg));
    if (msg.contains(QLatin1String("syntax error")) || msg.contains(QLatin1String("unrecognized token"))
        || msg.contains(QLatin1String("incomplete input")))
        fail(3075, QStringLiteral("Errore di sintassi nell'istruzione SQL (%1): %2").arg(msg, sql));
    fail(3000, sql.isEmpty() ? QStringLiteral("Errore del database: %1.").arg(msg)
                             : QStringLiteral("Errore del database: %1. Istruzione: %2").arg(msg, sql));
}

// ---- text helpers ----------------------------------------------------------------------------

QString quoteId(const QString &name)
{
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// ---- statements ------------------------------------------------------------------------------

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
    const int rc = sqlite3_step(m_s);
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
    if (transDepth > 0 || !sqlite3_get_autocommit(handle))
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    transDepth = 0;
    sqlite3_close_v2(handle);
    handle = nullptr;
    if (!canonical.isEmpty())
        unregisterOpenFile(canonical);
}

sqlite3_stmt *Connection::cached(const QString &sql)
{
    auto it = cache.constFind(sql);
    if (it != cache.constEnd())
        return it.value();
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v3(h(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        failSqlite(handle, rc, sql);
    }
    if (cache.size() > 200) {  // the cache only grows with distinct texts; keep it small
        for (sqlite3_stmt *old : std::as_const(cache))
            sqlite3_finalize(old);
        cache.clear();
    }
    cache.insert(sql, s);
    return s;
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
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        }
        lastChanges = sqlite3_changes(handle);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            failSqlite(handle, rc, sql);
    }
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

void Connection::ensureMetaTable()
{
    exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (tableName TEXT NOT NULL, fieldName TEXT NOT NULL, "
                        "type INTEGER NOT NULL, size INTEGER NOT NULL, allowZeroLength INTEGER NOT NULL DEFAULT 0, "
                        "attributes INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (tableName, fieldName))")
             .arg(QLatin1String(kMetaTable)));
}

void Connection::writeFieldMeta(const QString &table, const FieldDef &f)
{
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

std::shared_ptr<Connection> openConnection(const QString &path, int flags, bool mustHaveContent)
{
    auto c = std::make_shared<Connection>();
    c->path = path;
    const QByteArray name = QFile::encodeName(path);
    sqlite3 *h = nullptr;
    // The program uses a connection from one thread only: no locking inside SQLite on every call.
    const int rc = sqlite3_open_v2(name.constData(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(h);
        if (!QFileInfo::exists(path))
            fail(3024, QStringLiteral("Impossibile trovare il file '%1'.").arg(path));
        fail(3343, QStringLiteral("Formato di database non riconosciuto: '%1'.").arg(path));
    }
    c->handle = h;
    sqlite3_busy_timeout(h, 5000);
    // the first read tells whether the file is a database at all
    const int check = sqlite3_exec(h, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (check != SQLITE_OK || (mustHaveContent && QFileInfo(path).size() == 0)) {
        const bool locked = (check & 0xff) == SQLITE_BUSY;
        c->close();
        if (locked)
            fail(3218, QStringLiteral("Impossibile aprire '%1': il database è bloccato da un altro processo.").arg(path));
        fail(3343, QStringLiteral("Formato di database non riconosciuto: '%1'.").arg(path));
    }
    sqlite3_exec(h, "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -16000", nullptr, nullptr, nullptr);
    installFunctions(h);
    return c;
}

}  // namespace

}  // namespace db::detail

namespace db {

using namespace detail;

// ---- open / create ---------------------------------------------------------------------------

Database openDatabase(const QString &path, bool readOnly)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        if (QFileInfo(path).isDir())
            fail(3343, QStringLiteral("Formato di database non riconosciuto: '%1'.").arg(path));
        fail(3024, QStringLiteral("Impossibile trovare il file '%1'.").arg(path));
    }
    auto c = openConnection(path, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, true);
    c->canonical = canonicalPath(path);
    registerOpenFile(c->canonical);
    return Database(c);
}

Database createDatabase(const QString &path, const QString &)
{
    if (path.isEmpty())
        fail(3001, QStringLiteral("Nome di file non valido."));
    if (QFileInfo::exists(path))
        fail(3204, QStringLiteral("Il database '%1' esiste già.").arg(path));
    auto c = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false);
    try {
        c->ensureMetaTable();
        c->canonical = canonicalPath(path);  // the file exists now
        registerOpenFile(c->canonical);
    } catch (...) {
        c->close();
        QFile::remove(path);
        throw;
    }
    return Database(c);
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

void Database::close()
{
    conn().close();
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
    c.exec(translateSql(sql));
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
    if (c.transDepth == 0)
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
    if (c.transDepth == 1)
        c.exec(QStringLiteral("COMMIT"));
    else
        c.exec(QStringLiteral("RELEASE nuve_%1").arg(c.transDepth - 1));
    --c.transDepth;
}

void Database::rollback()
{
    Connection &c = conn();
    if (c.transDepth == 0)
        fail(3034, QStringLiteral("Si è tentato di eseguire il commit o il rollback di una transazione senza averla prima avviata."));
    if (c.transDepth == 1) {
        if (!sqlite3_get_autocommit(c.h()))
            c.exec(QStringLiteral("ROLLBACK"));
    } else {
        c.exec(QStringLiteral("ROLLBACK TO nuve_%1; RELEASE nuve_%1").arg(c.transDepth - 1));
    }
    --c.transDepth;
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
