// Recordsets: a keyset of row ids taken when the query runs, and cursors that read rows by id.

#include "platform/db/engine_p.h"
#include "platform/db/sql.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace db::detail {

// ---- keyset ----------------------------------------------------------------------------------

Keyset::~Keyset()
{
    // A keyset whose connection is gone or already closed has neither a prepared statement nor a
    // temp table left to release, so the destructor then does nothing.
    if (!conn || !conn->isOpen())
        return;
    // The statement the connection keeps for this keyset's readSql is finalized and taken out of
    // the connection's cache.
    if (auto it = conn->cache.find(readSql); it != conn->cache.end()) {
        sqlite3_finalize(it.value());
        conn->cache.erase(it);
    }
    // Only a snapshot has a temp table. It is dropped by name, and IF EXISTS makes a table that is
    // already gone no error.
    if (!snapshotTable.isEmpty())
        tryStep([&] { conn->exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(quoteId(snapshotTable))); });
}

// Marks a row deleted without taking it out of ids, so positions and bookmarks keep their meaning.
// The live counts are kept in a Fenwick tree (live, 1-based), so that position lookups cost a
// logarithm of the size rather than a walk.
void Keyset::markDead(int pos)
{
    // Any change to which rows are present bumps generation, which sumColumns compares before it
    // reuses its last sums. The bump also happens for a row that is already dead.
    ++generation;
    const int n = size();
    // The flags and the tree are built only at the first deletion. Until then every row is live,
    // and physToLive and liveToPhys skip the tree because deadCount is zero.
    if (dead.empty()) {
        dead.assign(size_t(n), 0);
        live.assign(size_t(n) + 1, 0);
        // Linear build of a Fenwick tree over n ones: each node adds its total into its parent i +
        // (i & -i). For n = 4 the result is live[1]=1, live[2]=2, live[3]=1 and live[4]=4, so node
        // 4 counts rows 1 to 4.
        for (int i = 1; i <= n; ++i) {
            live[size_t(i)] += 1;
            const int j = i + (i & -i);
            if (j <= n)
                live[size_t(j)] += live[size_t(i)];
        }
    }
    // Deleting a row twice changes nothing, so deadCount stays the number of distinct dead rows.
    if (dead[size_t(pos)])
        return;
    dead[size_t(pos)] = 1;
    ++deadCount;
    // Position pos is tree index pos+1, and every node whose range covers it loses one. For pos =
    // 1 and n = 4, nodes 2 and 4 are lowered, which gives live = {1, 1, 1, 3}.
    for (int i = pos + 1; i <= n; i += i & -i)
        live[size_t(i)] -= 1;
}

namespace {
// Walks down by clearing the lowest bit. For count = 6 it adds node 6 (rows 5 and 6) and node 4
// (rows 1 to 4).
int fenwickPrefix(const std::vector<int> &tree, int count)  // live rows among the first `count`
{
    int s = 0;
    for (int i = count; i > 0; i -= i & -i)
        s += tree[size_t(i)];
    return s;
}
}

// Adds a row at the end as live. An id that is not above the last one clears ascending, and find
// then stops using binary search.
void Keyset::append(qint64 id)
{
    ++generation;
    if (!ids.empty() && id <= ids.back())
        ascending = false;
    ids.push_back(id);
    // Without a tree there is nothing to extend: with no deletion yet, every position counts as
    // live.
    if (dead.empty())
        return;
    dead.push_back(0);
    const int n = size();
    // The new node n covers rows n-(n&-n)+1 to n. Its value is therefore 1 for the new row plus
    // the live rows among the others it covers, taken as a difference of two prefixes of the old
    // tree. For n = 6 it covers rows 5 and 6, so it is 1 + prefix(5) - prefix(4).
    live.push_back(1 + fenwickPrefix(live, n - 1) - fenwickPrefix(live, n - (n & -n)));
}

// The number of live rows before pos. For a live pos this is its index among live rows; with no
// deletions it is pos itself.
int Keyset::physToLive(int pos) const
{
    return deadCount ? fenwickPrefix(live, pos) : pos;
}

// Maps the k-th live row (0-based) back to its position. It descends the tree from the highest
// power of two not above n, keeping in pos the largest index whose prefix count is still below
// k+1.
int Keyset::liveToPhys(int k) const
{
    if (!deadCount)
        return k;
    const int n = size();
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    int pos = 0;
    // Worked case: n = 4 with position 1 dead, so live = {1, 1, 1, 3} and k = 1. Step 4 gives
    // live[4] = 3, which is not below 2. Step 2 gives live[2] = 1, so pos = 2 and rem = 1. Step 1
    // gives live[3] = 1, which is not below 1. The result is position 2.
    int rem = k + 1;
    for (; step; step >>= 1) {
        if (pos + step <= n && live[size_t(pos + step)] < rem) {
            pos += step;
            rem -= live[size_t(pos)];
        }
    }
    return pos;  // the 1-based index pos+1 is the row sought
}

// Linear scan. It returns size() when no live row follows pos, and moveNext and placeOnFirst test
// for exactly that.
int Keyset::nextLive(int pos) const
{
    int p = pos + 1;
    while (p < size() && isDead(p))
        ++p;
    return p;
}

// Linear scan. It returns -1 when no live row comes before pos.
int Keyset::prevLive(int pos) const
{
    int p = pos - 1;
    while (p >= 0 && isDead(p))
        --p;
    return p;
}

// The first column whose name matches by sameName wins, so a duplicate name later in the select
// list cannot be reached by name. It returns -1 when no column matches.
int Keyset::columnIndex(const QString &name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (sameName(columns[i].def.name, name))
            return int(i);
    return -1;
}

namespace {

// A null pointer from SQLite, as for an expression column with no table, becomes a null QString.
// The isEmpty tests below rely on that.
QString columnText(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

}  // namespace

// Gives each result column its field definition. A column taken straight from a stored table gets
// that table's definition; any other column is built from its declared type. Only columns of
// baseTable get a baseName and may become writable.
std::vector<Column> describeColumns(Connection &c, sqlite3_stmt *s, const QString &baseTable, bool cachedSchema)
{
    QHash<QString, std::vector<FieldDef>> tables;
    std::vector<Column> out;
    const int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
        Column col;
        const QString name = columnText(sqlite3_column_name(s, i));
        const QString table = columnText(sqlite3_column_table_name(s, i));
        const QString origin = columnText(sqlite3_column_origin_name(s, i));
        const QString db = columnText(sqlite3_column_database_name(s, i));
        bool found = false;
        // Only a column read directly from a table of the main database has a stored definition.
        // Expressions, and columns of temp or attached databases, fall to the declared type.
        if (!table.isEmpty() && !origin.isEmpty() && db == QLatin1String("main")) {
            const std::vector<FieldDef> *fields = nullptr;
            // With cachedSchema the connection's cache of table fields is used. Otherwise each
            // table is read once per call, through the local hash.
            if (cachedSchema) {
                fields = &c.cachedTableFields(table);
            } else {
                // The key is lowercased, so one table named in two cases in the query is read
                // once.
                const QString key = table.toLower();
                auto it = tables.find(key);
                if (it == tables.end())
                    it = tables.insert(key, c.tableFields(table));
                fields = &*it;
            }
            for (const FieldDef &f : *fields) {
                if (sameName(f.name, origin)) {
                    col.def = f;
                    found = true;
                    break;
                }
            }
        }
        if (found) {
            col.table = table;
            // The origin name, not the alias, is kept as baseName, so that writes address the
            // stored column. An autoincrement field is never writable.
            if (!baseTable.isEmpty() && sameName(table, baseTable)) {
                col.baseName = origin;
                col.writable = !col.def.autoIncrement;
            }
        } else {
            const QString decl = columnText(sqlite3_column_decltype(s, i));
            // A column with no declared type gets a default FieldDef.
            col.def = decl.isEmpty() ? FieldDef{} : fieldFromDeclType(name, decl, false);
        }
        // The result column's own name (its alias, if any) replaces the stored one, even when the
        // definition came from the table.
        col.def.name = name;
        out.push_back(col);
    }
    return out;
}

namespace {

// Reads column col of every row as an id. The reserve of 1024 only spares early reallocations.
void fetchIds(Keyset &ks, Stmt &s, int col)
{
    ks.ids.reserve(1024);
    while (s.step())
        ks.ids.push_back(sqlite3_column_int64(s.get(), col));
    // With less_equal as the ordering, is_sorted is true only when each id is above the previous
    // one. A repeated id therefore leaves ascending false.
    ks.ascending = std::is_sorted(ks.ids.begin(), ks.ids.end(), std::less_equal<qint64>());
}

// Puts the ids of a table's rows in key order. Read through an index they come in many sorted runs;
// where they lie close together (no wider apart than 64 times their number) one bit for each id of
// their range orders them in a pass, far quicker than a comparison sort.
void sortIds(std::vector<qint64> &ids)
{
    // Already sorted: the usual case for rows read in their stored order.
    if (std::is_sorted(ids.begin(), ids.end()))
        return;
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    const qint64 low = *lo;
    const quint64 span = quint64(*hi) - quint64(low);  // ids may be negative: the difference wraps right
    // Sorting with one bit per value pays only when the range needs fewer words than there are
    // ids. For example, 1000 ids over a span of 100000 would need 1563 words, so 100000/64 = 1562
    // >= 1000 and a comparison sort is used.
    if (span / 64 >= quint64(ids.size())) {
        std::sort(ids.begin(), ids.end());
        return;
    }
    // One bit per value from low to high: id low+k lands in word k/64, at bit k%64.
    std::vector<quint64> bits(size_t(span / 64 + 1), 0);
    for (qint64 id : ids) {
        const quint64 k = quint64(id) - quint64(low);
        quint64 &word = bits[size_t(k / 64)];
        const quint64 bit = quint64(1) << (k % 64);
        if (word & bit) {  // an id twice: a bit cannot hold it
            std::sort(ids.begin(), ids.end());
            return;
        }
        word |= bit;
    }
    // The words are read in order and each word's bits from lowest up, with countr_zero picking a
    // bit and word &= word-1 clearing it, so the ids are written back ascending. A word 0b1010 at
    // w = 0 with low = 10 yields 11, then 13.
    size_t out = 0;
    for (size_t w = 0; w < bits.size(); ++w)
        for (quint64 word = bits[w]; word; word &= word - 1)
            ids[out++] = qint64(quint64(low) + quint64(w) * 64 + quint64(std::countr_zero(word)));
}

// Tries to make a dynaset over one stored table: rows are read, scanned and found through the
// table's rowid. It returns false when the read statement or the id query cannot be prepared, and
// buildKeyset then makes a snapshot.
bool tryDynaset(Keyset &ks, const SelectShape &sh, const QString &stored)
{
    Connection &c = *ks.conn;
    const QString rid = sh.qualifier + QStringLiteral(".rowid");
    ks.readSql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(sh.selectList, sh.tableExpr, rid);
    ks.scanSql = QStringLiteral("SELECT %3, %1 FROM %2").arg(sh.selectList, sh.tableExpr, rid);
    ks.scanKey = rid;
    ks.scanFrom = sh.tableExpr;
    sqlite3_stmt *read = nullptr;
    try {
        // The read statement is prepared and kept in the connection's cache. The destructor
        // finalizes it again through the same readSql.
        read = c.cached(ks.readSql);
    } catch (const VbError &) {
        // A read statement that cannot be prepared leaves the keyset without one, and the caller
        // falls back to a snapshot.
        ks.readSql.clear();
        return false;
    }
    // Rows of one table come in the order they were added. Without a LIMIT the ids are sorted here
    // rather than by the query: an ORDER BY on the key would make SQLite read the whole table in key
    // order even where an index serves the filter (the entry date through the census index).
    QString tail = sh.fromTail;
    // The ids are sorted here only when the query sets no order and no limit. With a LIMIT but no
    // ORDER BY, an ORDER BY on the key is put at limitPos so that the limit keeps the first rows
    // by key.
    const bool sortHere = !sh.hasOrderBy && sh.limitPos < 0;
    if (!sh.hasOrderBy && sh.limitPos >= 0)
        tail.insert(sh.limitPos, QStringLiteral(" ORDER BY %1 ").arg(rid));
    std::unique_ptr<Stmt> ids;
    int idCol = 0;
    // The lighter form selects the rowid alone. If it fails to prepare, the full form below is
    // tried.
    if (sh.plainColumns && !sh.orderByNumber) {
        try {
            ids = std::make_unique<Stmt>(c.h(), QStringLiteral("SELECT %1 FROM %2").arg(rid, tail));
        } catch (const VbError &) {
        }
    }
    if (!ids) {  // the select list stays, for ORDER BY on its aliases or column numbers
        try {
            ids = std::make_unique<Stmt>(c.h(), QStringLiteral("SELECT %1, %2 FROM %3").arg(sh.selectList, rid, tail));
        } catch (const VbError &) {
            return false;
        }
        // In the full form the rowid is the last column.
        idCol = sqlite3_column_count(ids->get()) - 1;
    }
    // The columns are described from the read statement with the stored table as base, so that its
    // plain columns become writable.
    ks.columns = describeColumns(c, read, stored);
    ks.baseTable = stored;
    // The criteria of a find see the same names as the select list, with the row's key under the
    // alias nuve_rid. find appends the translated condition and the closing parenthesis.
    ks.findPrefix = QStringLiteral("SELECT nuve_rid FROM (SELECT %1 AS nuve_rid, %2 FROM %3) WHERE (")
                        .arg(rid, sh.selectList, sh.tableExpr);
    fetchIds(ks, *ids, idCol);
    // The ids are sorted now, so find may look each match up by binary search.
    if (sortHere) {
        sortIds(ks.ids);
        ks.ascending = true;
    }
    return true;
}

// Copies the query's whole result into a numbered temp table and reads it from there. The
// recordset therefore sees the rows as they were when it ran, and no column is writable because no
// base table is given.
void buildSnapshot(Keyset &ks, const QString &sql, const SelectShape &sh)
{
    Connection &c = *ks.conn;
    int n = 0;
    {
        // The probe lives in its own block, so it is finalized before the temp table is created.
        Stmt probe(c.h(), sql);  // reports the query's own errors
        n = sqlite3_column_count(probe.get());
        // A statement with no result columns returns no records and fails with 3219.
        if (n == 0)
            fail(3219, QStringLiteral("Operazione non valida: l'istruzione non restituisce record (%1).").arg(ks.source));
        ks.columns = describeColumns(c, probe.get(), QString());
    }
    QString body = sql;
    // DISTINCT with no ORDER BY, no compound select and no LIMIT gets an order on every column in
    // turn. For 3 columns that is " ORDER BY 1,2,3".
    if (sh.distinct && !sh.hasOrderBy && !sh.compound && sh.limitPos < 0) {
        // the old engine gave the distinct values sorted
        QStringList terms;
        for (int i = 1; i <= n; ++i)
            terms << QString::number(i);
        body += QStringLiteral(" ORDER BY ") + terms.join(u',');
    }
    // The counter belongs to the connection, so each snapshot of that connection gets its own
    // table name.
    ks.snapshotTable = QStringLiteral("nuve_snap_%1").arg(++c.snapshotCounter);
    const QString table = QStringLiteral("temp.") + quoteId(ks.snapshotTable);
    c.exec(QStringLiteral("CREATE TEMP TABLE %1 AS %2").arg(quoteId(ks.snapshotTable), body));
    // The temp table's rowid follows the order in which rows were copied, so rowid order is the
    // query's order. fetchIds then finds the ids ascending.
    ks.readSql = QStringLiteral("SELECT * FROM %1 WHERE rowid = ?1").arg(table);
    ks.scanSql = QStringLiteral("SELECT rowid, * FROM %1").arg(table);
    ks.findPrefix = QStringLiteral("SELECT rowid FROM %1 WHERE (").arg(table);
    Stmt ids(c.h(), QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(table));
    fetchIds(ks, ids, 0);
}

}  // namespace

// Builds the row set a recordset walks. A bare name is read as the whole stored table; any other
// source is translated as a statement. Only a dynaset over a single found table is tried first,
// and every other case ends in a snapshot.
std::shared_ptr<Keyset> buildKeyset(const std::shared_ptr<Connection> &conn, const QString &source,
                                    RecordsetType type)
{
    auto ks = std::make_shared<Keyset>();
    ks->conn = conn;
    ks->source = source;
    ks->type = type;
    Connection &c = *conn;
    QString sql;
    const QString bare = bareIdentifier(source.trimmed());
    if (!bare.isEmpty()) {
        const QString stored = c.findTable(bare);
        // A bare name must be a stored table, otherwise the build fails with 3078.
        if (stored.isEmpty())
            fail(3078, QStringLiteral("Impossibile trovare la tabella o la query di input '%1'.").arg(bare));
        sql = QStringLiteral("SELECT * FROM ") + quoteId(stored);
    } else {
        sql = c.translate(source).trimmed();
    }
    ks->translated = sql;
    const SelectShape sh = analyzeSelect(sql);
    if (type == RecordsetType::Dynaset && sh.singleTable) {
        const QString stored = c.findTable(sh.table);
        if (!stored.isEmpty() && tryDynaset(*ks, sh, stored))
            return ks;
    }
    // The snapshot starts with no ids and no base table, so it is never updatable, whatever a
    // failed dynaset attempt set.
    ks->ids.clear();
    ks->baseTable.clear();
    buildSnapshot(*ks, sql, sh);
    return ks;
}

}  // namespace db::detail

// ---- Recordset -------------------------------------------------------------------------------

namespace db {

using namespace detail;

namespace {

// Drops a pending edit and its values. The row cache is left as it is.
void cancelEdit(Cursor &c)
{
    c.mode = Recordset::EditNone;
    c.buffer.clear();
    c.touched.clear();
    c.original.clear();
}

// The columns an edit checks against the stored row: the base table's fields read, each once.
const std::vector<int> &comparedColumns(Keyset &ks)
{
    // Built once per keyset, on first use. Columns outside the base table and autoincrement fields
    // are skipped, and a base column listed twice in the select list is compared once, through its
    // first occurrence.
    if (!ks.comparedBuilt) {
        QStringList seen;
        for (size_t i = 0; i < ks.columns.size(); ++i) {
            const Column &col = ks.columns[i];
            if (col.baseName.isEmpty() || !sameName(col.table, ks.baseTable) || col.def.autoIncrement)
                continue;
            if (std::any_of(seen.begin(), seen.end(), [&](const QString &n) { return sameName(n, col.baseName); }))
                continue;
            seen << col.baseName;
            ks.compared.push_back(int(i));
        }
        ks.comparedBuilt = true;
    }
    return ks.compared;
}

// Whether two values in storage form are the same value: numbers by value, texts exactly.
bool sameStorage(const QVariant &a, const QVariant &b)
{
    // An invalid QVariant and a null one count as the same missing value.
    const bool nullA = !a.isValid() || a.isNull(), nullB = !b.isValid() || b.isNull();
    if (nullA || nullB)
        return nullA == nullB;
    const auto number = [](const QVariant &v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
    };
    // A number never equals a text or a blob, so "1" and 1 differ. Two 64-bit integers are
    // compared exactly; an integer and a double are compared as doubles, so 1 and 1.0 are the
    // same.
    if (number(a) || number(b)) {
        if (!number(a) || !number(b))
            return false;
        if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    }
    if (a.typeId() == QMetaType::QByteArray || b.typeId() == QMetaType::QByteArray)
        return a.typeId() == b.typeId() && a.toByteArray() == b.toByteArray();
    return a.toString() == b.toString();
}

// A null value shows as "(vuoto)"; any other value is shown in quotes.
QString conflictText(const QVariant &v)
{
    return v.isNull() ? QStringLiteral("(vuoto)") : u'"' + v.toString() + u'"';
}

// Raises 3197, listing each conflicting field with the value as read, as stored now and as
// written. With no conflicts the message simply ends with a full stop.
[[noreturn]] void failChangedElsewhere(const std::vector<Recordset::Conflict> &conflicts)
{
    QStringList fields;
    for (const Recordset::Conflict &k : conflicts)
        fields << QStringLiteral("'%1' (letto %2, registrato ora %3, modifica %4)")
                      .arg(k.field, conflictText(k.asRead), conflictText(k.stored), conflictText(k.mine));
    fail(3197, QStringLiteral("Il record è stato modificato dopo che è stato letto, da un'altra copia del programma o da "
                              "un comando di questa: la modifica non è stata registrata, perché non cancellasse "
                              "l'altra%1")
                   .arg(fields.isEmpty() ? QStringLiteral(".") : QStringLiteral(". Campi: ") + fields.join(QStringLiteral("; ")) + u'.'));
}

// Every move drops a pending edit and the row cache, then calls the move hook.
void moved(Cursor &c)
{
    cancelEdit(c);
    c.cacheValid = false;
    if (c.moveHook)
        c.moveHook();
}

// Places the cursor on pos without checking it. Callers pass a live position.
void goTo(Cursor &c, int pos)
{
    c.state = Cursor::AtRow;
    c.pos = pos;
    moved(c);
}

// The order matters: an error for being off any row comes before the error for a deleted row.
void requireRow(const Cursor &c)
{
    if (c.state != Cursor::AtRow)
        failNoCurrent();
    if (c.ks->isDead(c.pos))
        failDeleted();
}

// Reads the current row into the cache; false when it no longer exists.
bool loadRow(const Cursor &c)
{
    // A valid cache answers from its last read, including a missing row.
    if (c.cacheValid)
        return !c.cacheMissing;
    Keyset &ks = *c.ks;
    StmtUse use(*ks.conn, ks.readSql);
    sqlite3_stmt *s = use.get();
    // The current row's id is bound to the read statement's ?1.
    sqlite3_bind_int64(s, 1, ks.ids[size_t(c.pos)]);
    const int rc = stepStatement(s);
    const int n = int(ks.columns.size());
    if (rc == SQLITE_ROW) {
        // Columns the statement does not return are filled with nulls, so that the cache always
        // has one entry per keyset column.
        const int have = qMin(n, sqlite3_column_count(s));
        c.cache.resize(n);
        for (int i = 0; i < n; ++i)
            c.cache[i] = i < have ? readColumn(s, i) : QVariant();
        c.cacheMissing = false;
    } else if (rc == SQLITE_DONE) {
        c.cache.clear();
        c.cacheMissing = true;
    } else {
        failSqlite(ks.conn->handle, rc);
    }
    c.cacheValid = true;
    return !c.cacheMissing;
}

// A keyset without a base table cannot be written and fails with 3027.
void requireUpdatable(const Cursor &c)
{
    if (c.ks->baseTable.isEmpty())
        fail(3027, QStringLiteral("Impossibile aggiornare. Il database o l'oggetto è di sola lettura."));
}

int checkedIndex(const Cursor &c, int index)
{
    if (index < 0 || index >= int(c.ks->columns.size()))
        failNotFound(QString::number(index));
    return index;
}

int namedIndex(const Cursor &c, const QString &name)
{
    const int i = c.ks->columnIndex(name);
    if (i < 0)
        failNotFound(name);
    return i;
}

// Runs the criteria once over the whole query and moves to the nearest live match from start in
// direction dir, with start included. noMatch is set first and cleared only when a row is reached;
// with no match the cursor stays where it was.
void find(Cursor &c, const QString &criteria, int start, int dir)
{
    Keyset &ks = *c.ks;
    const QString cond = ks.conn->translateCondition(criteria);
    std::vector<qint64> match;
    {
        Stmt s(ks.conn->h(), ks.findPrefix + cond + QStringLiteral(")"));
        while (s.step())
            match.push_back(sqlite3_column_int64(s.get(), 0));
    }
    std::sort(match.begin(), match.end());
    c.noMatch = true;
    if (match.empty())
        return;
    // An ascending keyset can locate ids with lower_bound. For example, with start 5, dir 1 and
    // matches at positions 3, 8 and 12, position 3 is behind start and position 8 is chosen.
    if (ks.ascending) {
        // Each match's position by its id: no walk through the keyset from `start`, whose length would
        // make a find per row of a long table quadratic.
        int found = -1;
        for (const qint64 id : match) {
            const auto at = std::lower_bound(ks.ids.begin(), ks.ids.end(), id);
            if (at == ks.ids.end() || *at != id)
                continue;
            const int p = int(at - ks.ids.begin());
            // A match before start (forward) or after start (backward), or on a deleted row, is
            // skipped.
            if ((dir > 0 ? p < start : p > start) || ks.isDead(p))
                continue;
            if (found < 0 || (dir > 0 ? p < found : p > found))
                found = p;
        }
        if (found >= 0) {
            c.noMatch = false;
            goTo(c, found);
        }
        return;
    }
    // A keyset that is not ascending is walked from start, and each row's id is looked up in the
    // sorted matches.
    for (int p = start; p >= 0 && p < ks.size(); p += dir) {
        if (!ks.isDead(p) && std::binary_search(match.begin(), match.end(), ks.ids[size_t(p)])) {
            c.noMatch = false;
            goTo(c, p);
            return;
        }
    }
}

// Places a fresh cursor on the first live row, or at EOF with pos -1 when none is live. Unlike
// goTo it calls no hook and leaves the edit state alone.
void placeOnFirst(Cursor &c)
{
    const int p = c.ks->nextLive(-1);
    c.cacheValid = false;
    if (p < c.ks->size()) {
        c.state = Cursor::AtRow;
        c.pos = p;
    } else {
        c.state = Cursor::AtEof;
        c.pos = -1;
    }
}

}  // namespace

// Every Recordset call passes through here. It fails when there is no cursor, when the recordset
// was closed, or when its connection is no longer open.
Cursor &Recordset::cur() const
{
    if (!m_c)
        failNothing();
    if (m_c->closed || !m_c->ks->conn->isOpen())
        failClosed();
    return *m_c;
}

bool Recordset::bof() const
{
    const Cursor &c = cur();
    // With no live rows, BOF and EOF are both true, whichever side the cursor is on.
    return c.state == Cursor::AtBof || (c.state == Cursor::AtEof && c.ks->liveCount() == 0);
}

bool Recordset::eof() const
{
    const Cursor &c = cur();
    return c.state == Cursor::AtEof || (c.state == Cursor::AtBof && c.ks->liveCount() == 0);
}

// Deleted rows are not counted.
int Recordset::recordCount() const
{
    return cur().ks->liveCount();
}

void Recordset::moveFirst()
{
    Cursor &c = cur();
    if (c.ks->liveCount() == 0)
        failNoCurrent();
    goTo(c, c.ks->nextLive(-1));
}

void Recordset::moveLast()
{
    Cursor &c = cur();
    if (c.ks->liveCount() == 0)
        failNoCurrent();
    goTo(c, c.ks->prevLive(c.ks->size()));
}

// From BOF the search starts before the first row. A current row that has been deleted still moves
// on from its position. Past the last live row the cursor goes to EOF with pos -1.
void Recordset::moveNext()
{
    Cursor &c = cur();
    if (eof())
        failNoCurrent();
    const int p = c.ks->nextLive(c.state == Cursor::AtBof ? -1 : c.pos);
    if (p >= c.ks->size()) {
        c.state = Cursor::AtEof;
        c.pos = -1;
        moved(c);
    } else {
        goTo(c, p);
    }
}

void Recordset::movePrevious()
{
    Cursor &c = cur();
    if (bof())
        failNoCurrent();
    // From EOF the search starts after the last row. Before the first live row the cursor goes to
    // BOF.
    const int p = c.ks->prevLive(c.state == Cursor::AtEof ? c.ks->size() : c.pos);
    if (p < 0) {
        c.state = Cursor::AtBof;
        c.pos = -1;
        moved(c);
    } else {
        goTo(c, p);
    }
}

// Returns -1 off any row or on a deleted one. For example, with position 1 dead, position 3 gives
// prefix(3) = 2, the number of live rows at positions 0 to 2.
int Recordset::absolutePosition() const
{
    const Cursor &c = cur();
    if (c.state != Cursor::AtRow || c.ks->isDead(c.pos))
        return -1;
    return c.ks->physToLive(c.pos);
}

// The position counts live rows only, from 0 up to liveCount()-1. Any other value fails with 3001.
void Recordset::setAbsolutePosition(int position)
{
    Cursor &c = cur();
    if (position < 0 || position >= c.ks->liveCount())
        fail(3001, QStringLiteral("Argomento non valido: la posizione %1 è fuori dai record (%2).")
                       .arg(position)
                       .arg(c.ks->liveCount()));
    goTo(c, c.ks->liveToPhys(position));
}

// A bookmark is the position in the keyset. Rows are only ever marked dead or appended, so a
// bookmark keeps pointing at the same row for the keyset's life.
Recordset::Bookmark Recordset::bookmark() const
{
    const Cursor &c = cur();
    requireRow(c);
    return c.pos;
}

void Recordset::setBookmark(Bookmark bookmark)
{
    Cursor &c = cur();
    // An out-of-range bookmark fails with 3159; the row of a deleted bookmark fails as deleted.
    if (bookmark < 0 || bookmark >= c.ks->size())
        fail(3159, QStringLiteral("Segnalibro non valido."));
    if (c.ks->isDead(int(bookmark)))
        failDeleted();
    goTo(c, int(bookmark));
}

// Returns the stored key of a bookmarked row. It requires a base table because a snapshot's ids
// are rowids of its temp table, not keys of the stored one.
qint64 Recordset::keyOf(Bookmark bookmark) const
{
    const Cursor &c = cur();
    if (c.ks->baseTable.isEmpty())
        fail(3027, QStringLiteral("Impossibile aggiornare. Il database o l'oggetto è di sola lettura."));
    if (bookmark < 0 || bookmark >= c.ks->size())
        fail(3159, QStringLiteral("Segnalibro non valido."));
    if (c.ks->isDead(int(bookmark)))
        failDeleted();
    return c.ks->ids[size_t(bookmark)];
}

// Stays -1 until the first update on this cursor, and reading it before then fails.
Recordset::Bookmark Recordset::lastModified() const
{
    const Cursor &c = cur();
    if (c.lastModified < 0)
        failNoCurrent();
    return c.lastModified;
}

void Recordset::findFirst(const QString &criteria)
{
    Cursor &c = cur();
    find(c, criteria, 0, 1);
}

void Recordset::findLast(const QString &criteria)
{
    Cursor &c = cur();
    // Searches backward from the last position.
    find(c, criteria, c.ks->size() - 1, -1);
}

void Recordset::findNext(const QString &criteria)
{
    Cursor &c = cur();
    // Past the end there is nothing to find, so noMatch is set without a search. From BOF the
    // search begins at position 0.
    if (c.state == Cursor::AtEof) {
        c.noMatch = true;
        return;
    }
    find(c, criteria, c.state == Cursor::AtBof ? 0 : c.pos + 1, 1);
}

void Recordset::findPrevious(const QString &criteria)
{
    Cursor &c = cur();
    // Before the start there is nothing to find. From EOF the search begins at the last position.
    if (c.state == Cursor::AtBof) {
        c.noMatch = true;
        return;
    }
    find(c, criteria, c.state == Cursor::AtEof ? c.ks->size() - 1 : c.pos - 1, -1);
}

bool Recordset::noMatch() const
{
    return cur().noMatch;
}

int Recordset::fieldCount() const
{
    return int(cur().ks->columns.size());
}

QString Recordset::fieldName(int index) const
{
    const Cursor &c = cur();
    return c.ks->columns[size_t(checkedIndex(c, index))].def.name;
}

const FieldDef &Recordset::fieldDef(int index) const
{
    const Cursor &c = cur();
    return c.ks->columns[size_t(checkedIndex(c, index))].def;
}

// Returns -1 for an unknown name, while fieldPosition fails instead.
int Recordset::fieldIndex(const QString &name) const
{
    return cur().ks->columnIndex(name);
}

int Recordset::fieldPosition(const QString &name) const
{
    return namedIndex(cur(), name);
}

// During an edit or an add, the value comes from the edit buffer, so it shows what setValue stored
// without reading the row. Otherwise the row is read once into the cache.
QVariant Recordset::value(int index) const
{
    const Cursor &c = cur();
    const int i = checkedIndex(c, index);
    const int type = c.ks->columns[size_t(i)].def.type;
    if (c.mode != EditNone)
        return fromStorage(c.buffer[i], type);
    requireRow(c);
    if (!loadRow(c))
        failDeleted();
    bool outOfRange = false;
    QVariant v = fromStorage(c.cache[i], type, &outOfRange);
    // A stored value outside its field's range is an error rather than a silent truncation. The id
    // is given only for an updatable keyset, whose ids are table keys, and is -1 otherwise.
    if (outOfRange) {
        const Column &col = c.ks->columns[size_t(i)];
        const QString table = col.table.isEmpty() ? c.ks->source : col.table;
        failStoredOverflow(col.def.name, table, c.cache[i].toString(), c.ks->baseTable.isEmpty() ? -1 : c.ks->ids[size_t(c.pos)]);
    }
    return v;
}

QVariant Recordset::value(const QString &name) const
{
    return value(namedIndex(cur(), name));
}

// Reads a set of fields of the current row. Where every field is a column of the base table, one
// statement reads just those for the row's id; otherwise it falls back to value() per field.
QVariantList Recordset::values(const std::vector<int> &columns) const
{
    const Cursor &c = cur();
    Keyset &ks = *c.ks;
    // All indexes are checked before any value is read, so a bad index fails with nothing
    // returned.
    for (int i : columns)
        checkedIndex(c, i);
    QVariantList out;
    out.reserve(qsizetype(columns.size()));
    // The statement is built per column set and kept with the keyset. An empty but non-null
    // partSql records that this set cannot be read alone, while a null one means it has not been
    // tried.
    if (ks.partColumns != columns || ks.partSql.isNull()) {
        // Only where each is a column of the table the recordset reads.
        ks.partColumns = columns;
        ks.partSql = QStringLiteral("");
        QStringList scelte;
        for (int i : columns) {
            const Column &col = ks.columns[size_t(i)];
            if (ks.scanFrom.isEmpty() || col.baseName.isEmpty() || !sameName(col.table, ks.baseTable)) {
                scelte.clear();
                break;
            }
            // scanKey is the qualifier followed by ".rowid". Dropping the last five characters
            // keeps the qualifier and the dot, so "t.rowid" gives t. followed by the quoted column
            // name.
            scelte << ks.scanKey.left(ks.scanKey.size() - 5) + quoteId(col.baseName);  // qualifier + "." + column
        }
        if (!scelte.isEmpty())
            ks.partSql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(scelte.join(QStringLiteral(", ")), ks.scanFrom, ks.scanKey);
    }
    // A pending edit, a row already read, or fields that cannot be read alone: as value() does.
    if (c.mode != EditNone || c.cacheValid || ks.partSql.isEmpty()) {
        for (int i : columns)
            out << value(i);
        return out;
    }
    requireRow(c);
    const qint64 id = ks.ids[size_t(c.pos)];
    StmtUse use(*ks.conn, ks.partSql);
    sqlite3_stmt *s = use.get();
    sqlite3_bind_int64(s, 1, id);
    const int rc = stepStatement(s);
    // No row for the id means it was deleted after the keyset was taken.
    if (rc == SQLITE_DONE)
        failDeleted();
    if (rc != SQLITE_ROW)
        failSqlite(ks.conn->handle, rc);
    for (size_t k = 0; k < columns.size(); ++k) {
        const Column &col = ks.columns[size_t(columns[k])];
        bool outOfRange = false;
        QVariant v = valoreColonna(s, int(k), col.def.type, outOfRange);
        if (outOfRange)
            failStoredOverflow(col.def.name, col.table.isEmpty() ? ks.source : col.table, readColumn(s, int(k)).toString(), id);
        out << std::move(v);
    }
    return out;
}

// Converts one result column to its field's type. A stored whole number for an integer or long
// field is range-checked here; for example, 40000 in an integer field sets the flag and comes back
// as 40000. The flag is only ever set to true, never cleared, so callers start it false.
QVariant detail::valoreColonna(sqlite3_stmt *s, int dove, int tipo, bool &fuori)
{
    const int memoria = sqlite3_column_type(s, dove);
    if (memoria == SQLITE_NULL)
        return QVariant();
    if (memoria == SQLITE_INTEGER && (tipo == dbInteger || tipo == dbLong)) {
        const qint64 n = sqlite3_column_int64(s, dove);
        const qint64 limite = tipo == dbInteger ? 32767 : 2147483647;
        fuori = n < -limite - 1 || n > limite;
        return QVariant(int(n));
    }
    // A number read into a single or double field is taken as a double directly.
    if ((memoria == SQLITE_INTEGER || memoria == SQLITE_FLOAT) && (tipo == dbDouble || tipo == dbSingle))
        return QVariant(sqlite3_column_double(s, dove));
    return fromStorage(readColumn(s, dove), tipo, &fuori);
}

namespace {

// The ids of a keyset's live rows, asked one by one: a bitmap over their range where they lie close
// together, else a sorted list.
class RigheVive
{
public:
    // Two passes over the live rows: the first finds the range of their ids, the second fills
    // either the bitmap or the list.
    explicit RigheVive(const Keyset &ks)
    {
        for (int p = 0; p < ks.size(); ++p)
            if (!ks.isDead(p)) {
                m_low = std::min(m_low, ks.ids[size_t(p)]);
                m_high = std::max(m_high, ks.ids[size_t(p)]);
            }
        // The bitmap is used when the range is below 16 bits per live row plus 1024. For example,
        // 1000 live ids spread over 10000 values fit, since 10000 < 17024, and get 10001 flags.
        // With no live rows, m_low stays above m_high and no bitmap is made.
        m_mappa = m_low <= m_high && quint64(m_high - m_low) < quint64(ks.liveCount()) * 16 + 1024;
        if (m_mappa)
            m_presenti.assign(size_t(m_high - m_low + 1), false);
        for (int p = 0; p < ks.size(); ++p)
            if (!ks.isDead(p)) {
                if (m_mappa)
                    m_presenti[size_t(ks.ids[size_t(p)] - m_low)] = true;
                else
                    m_elenco.push_back(ks.ids[size_t(p)]);
            }
        // Sorted for binary search. With the bitmap the list is empty and the sort costs nothing.
        std::sort(m_elenco.begin(), m_elenco.end());
    }
    bool contiene(qint64 id) const
    {
        // Any id outside the range of live ids is absent. With no live rows this holds for every
        // id.
        if (id < m_low || id > m_high)
            return false;
        return m_mappa ? bool(m_presenti[size_t(id - m_low)]) : std::binary_search(m_elenco.begin(), m_elenco.end(), id);
    }

private:
    qint64 m_low = std::numeric_limits<qint64>::max(), m_high = std::numeric_limits<qint64>::min();
    bool m_mappa = false;
    std::vector<bool> m_presenti;
    std::vector<qint64> m_elenco;
};

// SQL function that answers 1 for an id of the keyset's live rows. The set it asks comes from the
// connection's righeVive, and with none set every row gets 0.
void fnRigaPresente(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    const auto *conn = static_cast<const Connection *>(sqlite3_user_data(ctx));
    const auto *righe = static_cast<const RigheVive *>(conn->righeVive);
    sqlite3_result_int(ctx, righe && righe->contiene(sqlite3_value_int64(argv[0])) ? 1 : 0);
}

}  // namespace

// Sums number fields over the recordset's live rows. It returns all zeros for an empty recordset
// or no columns.
std::vector<double> Recordset::sumColumns(const std::vector<int> &columns) const
{
    const Cursor &c = cur();
    const Keyset &ks = *c.ks;
    for (int i : columns)
        checkedIndex(c, i);
    std::vector<double> somme(columns.size(), 0.0);
    if (ks.liveCount() == 0 || columns.empty())
        return somme;
    // The same sums again while nothing has been written since: not by this connection (its count of
    // changes and of rollbacks), not by another (the data version), not to the schema, and no row has
    // joined or left the keyset.
    Connection &connessione = *ks.conn;
    const qint64 versione = connessione.fileVersion();
    const qint64 cambi = sqlite3_total_changes64(connessione.h());
    // A negative file version never allows the last sums to be reused.
    Keyset::Sums &ultime = ks.lastSums;
    if (versione >= 0 && ultime.columns == columns && ultime.generation == ks.generation && ultime.changes == cambi &&
        ultime.rollbacks == connessione.rollbacks && ultime.version == versione)
        return ultime.values;
    // The kept columns are cleared first, so a computation that fails leaves no entry that a later
    // call could match.
    ultime.columns.clear();
    somme = sumColumnsOnce(columns);
    ultime = {columns, ks.generation, cambi, connessione.rollbacks, versione, somme};
    return somme;
}

// Sums in SQL where every column is a number field of the base table, and through forEachRow
// otherwise. The statement carries one more column after the sums: a count of whole numbers
// outside their range, or a literal 0 when no column is an integer or long field.
std::vector<double> Recordset::sumColumnsOnce(const std::vector<int> &columns) const
{
    const Keyset &ks = *cur().ks;
    std::vector<double> somme(columns.size(), 0.0);
    QStringList termini, lontani, fuori;
    for (int i : columns) {
        const Column &col = ks.columns[size_t(i)];
        const int t = col.def.type;
        const bool numero = t == dbInteger || t == dbLong || t == dbSingle || t == dbDouble;
        if (ks.scanFrom.isEmpty() || col.baseName.isEmpty() || !sameName(col.table, ks.baseTable) || !numero)
            return sumColumnsByRows(columns);
        // The qualifier with its dot (scanKey without "rowid") plus the quoted field name. total()
        // gives 0.0 over no rows or only nulls.
        const QString campo = ks.scanKey.left(ks.scanKey.size() - 5) + quoteId(col.baseName);
        termini << QStringLiteral("total(%1)").arg(campo);
        // A number field holds numbers (every road into the archive checks them); a whole number outside
        // its field's range, as reading it would find it, is an error. The quick look counts every value
        // outside the whole numbers of the range (texts included); only when it finds one, the exact
        // check: a real within half a unit of the range is read as a whole number, and a text (which
        // sorts after every number and below the empty text, as no number does) is read as it is.
        if (t == dbInteger || t == dbLong) {
            const bool corto = t == dbInteger;
            lontani << QStringLiteral("%1 NOT BETWEEN %2 AND %3")
                           .arg(campo, corto ? QStringLiteral("-32768") : QStringLiteral("-2147483648"),
                                corto ? QStringLiteral("32767") : QStringLiteral("2147483647"));
            fuori << QStringLiteral("%1 < %2 OR (%1 > %3 AND %1 < '')")
                         .arg(campo, corto ? QStringLiteral("-32768.5") : QStringLiteral("-2147483648.5"),
                              corto ? QStringLiteral("32767.5") : QStringLiteral("2147483647.5"));
        }
    }
    termini << (lontani.isEmpty() ? QStringLiteral("0")
                                  : QStringLiteral("count(*) FILTER (WHERE %1)").arg(lontani.join(QStringLiteral(" OR "))));
    Connection &conn = *ks.conn;
    sqlite3 *h = conn.h();
    // The sums of the statement's row; `righe` picks out the rows of the recordset in its WHERE.
    const auto leggi = [&](Stmt &s, const QString &righe) {
        // The sums sit in the first columns, and the quick count sits in the column just after
        // them.
        for (size_t k = 0; k < columns.size(); ++k)
            somme[k] = sqlite3_column_double(s.get(), int(k));
        // When the quick look finds nothing outside the range, no exact check is run.
        if (sqlite3_column_int64(s.get(), int(columns.size())) == 0)
            return;
        // The exact check runs only over the recordset's own rows, given by the same WHERE as the
        // sums.
        Stmt esatto(h, QStringLiteral("SELECT count(*) FROM %1 WHERE %2 AND (%3)")
                           .arg(ks.scanFrom, righe, fuori.join(QStringLiteral(" OR "))));
        if (esatto.step() && sqlite3_column_int64(esatto.get(), 0) > 0)
            fail(6, QStringLiteral("Overflow: un campo numerico della tabella '%1' contiene un valore fuori dall'intervallo "
                                   "del suo tipo.")
                        .arg(ks.baseTable));
    };

    // Rows that are every id of a range: the table's rows of that range are they when there are as many
    // (an id is never given twice), and the sums need no look-up of each row.
    qint64 basso = std::numeric_limits<qint64>::max(), alto = std::numeric_limits<qint64>::min();
    for (int p = 0; p < ks.size(); ++p)
        if (!ks.isDead(p)) {
            basso = std::min(basso, ks.ids[size_t(p)]);
            alto = std::max(alto, ks.ids[size_t(p)]);
        }
    // The live ids are every id of [basso, alto] exactly when their span is their count minus one.
    // For example, 100 live ids from 100 to 199 give 99 = 100 - 1.
    if (basso <= alto && quint64(alto - basso) == quint64(ks.liveCount() - 1)) {
        const QString intervallo = QStringLiteral("%1 BETWEEN %2 AND %3").arg(ks.scanKey).arg(basso).arg(alto);
        Stmt s(h, QStringLiteral("SELECT %1, count(*) FROM %2 WHERE %3")
                      .arg(termini.join(QStringLiteral(", ")), ks.scanFrom, intervallo));
        // The table's own count over that range, in the last column, must equal the live count.
        // Otherwise some rows of the range lie outside the recordset, and the sums fall to the
        // function below.
        if (s.step() && sqlite3_column_int64(s.get(), int(columns.size()) + 1) == ks.liveCount()) {
            leggi(s, intervallo);
            return somme;
        }
    }

    // Otherwise the rows of the recordset are picked out by their ids.
    const RigheVive righe(ks);
    const char *nome = "nuve_riga_presente";
    // Registered once: registering a function expires every prepared statement of the connection.
    if (!conn.funzioneRigheVive) {
        // If the function cannot be registered, the sums are made row by row instead.
        if (sqlite3_create_function_v2(h, nome, 1, SQLITE_UTF8, &conn, fnRigaPresente, nullptr, nullptr, nullptr) != SQLITE_OK)
            return sumColumnsByRows(columns);
        conn.funzioneRigheVive = true;
    }
    // Togli clears righeVive on every exit, an exception included, so the function never reads a
    // RigheVive that has gone out of scope.
    struct Togli {
        Connection &conn;
        ~Togli() { conn.righeVive = nullptr; }
    } togli{conn};
    conn.righeVive = &righe;
    const QString presenti = QStringLiteral("%1(%2)").arg(QLatin1String(nome), ks.scanKey);
    Stmt s(h, QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(termini.join(QStringLiteral(", ")), ks.scanFrom, presenti));
    // A statement that yields no row leaves the sums at zero.
    if (s.step())
        leggi(s, presenti);
    return somme;
}

// Only number values count toward the sums; nulls and other types are skipped. forEachRow checks
// each value's range.
std::vector<double> Recordset::sumColumnsByRows(const std::vector<int> &columns) const
{
    std::vector<double> somme(columns.size(), 0.0);
    forEachRow(columns, [&](const QVariantList &riga) {
        for (size_t k = 0; k < columns.size(); ++k) {
            const QVariant &v = riga[qsizetype(k)];
            const int t = v.typeId();
            if (t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double || t == QMetaType::Float
                || t == QMetaType::Short || t == QMetaType::UChar)
                somme[k] += v.toDouble();
        }
    });
    return somme;
}

// Calls row for each live row of the keyset, in the order of the scan rather than keyset order.
// The same list is reused for every row, so it is valid only during the call.
void Recordset::forEachRow(const std::vector<int> &columns, const std::function<void(const QVariantList &)> &row) const
{
    const Cursor &c = cur();
    const Keyset &ks = *c.ks;
    for (int i : columns)
        checkedIndex(c, i);
    if (ks.liveCount() == 0)
        return;
    const RigheVive righe(ks);
    // Only the columns asked for, where each is a column of the table the recordset reads.
    QString sql = ks.scanSql;
    // Reading only the asked columns needs a scan of the base table itself. A snapshot has no
    // scanFrom and reads its temp table's whole rows.
    bool soloQuelle = !ks.scanFrom.isEmpty();
    QStringList scelte;
    for (int i : columns) {
        const Column &col = ks.columns[size_t(i)];
        if (col.baseName.isEmpty() || !sameName(col.table, ks.baseTable)) {
            soloQuelle = false;
            break;
        }
        scelte << ks.scanKey.left(ks.scanKey.size() - 5) + quoteId(col.baseName);  // qualifier + "." + column
    }
    if (soloQuelle)
        sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(ks.scanKey, scelte.join(QStringLiteral(", ")), ks.scanFrom);
    Stmt s(ks.conn->h(), sql);
    QVariantList valori(qsizetype(columns.size()));
    while (s.step()) {
        const qint64 id = sqlite3_column_int64(s.get(), 0);
        // Rows the scan meets that are not live rows of the keyset are skipped.
        if (!righe.contiene(id))
            continue;
        for (qsizetype k = 0; k < valori.size(); ++k) {
            const int i = columns[size_t(k)];
            bool fuori = false;
            // In the full scan, scanSql puts the rowid first, so keyset column i is at i+1.
            valori[k] = valoreColonna(s.get(), soloQuelle ? int(k) + 1 : i + 1, ks.columns[size_t(i)].def.type, fuori);
            if (fuori)
                fail(6, QStringLiteral("Overflow: il campo '%1' (id %2) contiene un valore fuori dall'intervallo del suo tipo.")
                            .arg(ks.columns[size_t(i)].def.name)
                            .arg(id));
        }
        row(valori);
    }
}

// Runs a translated statement and hands each row to row, converted and range-checked by the field
// types of its columns. A statement that returns no columns fails with 3219.
void Database::forEachRow(const QString &sql, const std::function<void(const QVariantList &)> &row) const
{
    Connection &c = conn();
    Stmt s(c.h(), c.translate(sql).trimmed());
    const int n = sqlite3_column_count(s.get());
    if (n == 0)
        fail(3219, QStringLiteral("Operazione non valida: l'istruzione non restituisce record (%1).").arg(sql));
    // No base table is given, so column definitions come only from stored tables or declared
    // types.
    const std::vector<Column> colonne = describeColumns(c, s.get(), QString());
    QVariantList valori(n);
    while (s.step()) {
        for (int k = 0; k < n; ++k) {
            bool fuori = false;
            valori[k] = valoreColonna(s.get(), k, colonne[size_t(k)].def.type, fuori);
            if (fuori)
                failStoredOverflow(colonne[size_t(k)].def.name,
                                   colonne[size_t(k)].table.isEmpty() ? sql : colonne[size_t(k)].table,
                                   readColumn(s.get(), k).toString());
        }
        row(valori);
    }
}

QVariantList Recordset::values() const
{
    const int n = fieldCount();
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out << value(i);
    return out;
}

bool Recordset::updatable() const
{
    return !cur().ks->baseTable.isEmpty();
}

Recordset::EditMode Recordset::editMode() const
{
    return cur().mode;
}

void Recordset::edit()
{
    edit(RowImage());
}

// Captures the compared fields of the current row as stored now, with its table and key. A later
// edit() given this image checks the update against these values rather than against a fresh read.
Recordset::RowImage Recordset::image() const
{
    const Cursor &c = cur();
    requireUpdatable(c);
    requireRow(c);
    if (!loadRow(c))
        failDeleted();
    Keyset &ks = *c.ks;
    RowImage im;
    im.table = ks.baseTable;
    im.key = ks.ids[size_t(c.pos)];
    for (int i : comparedColumns(ks)) {
        im.fields << ks.columns[size_t(i)].baseName;
        im.values << c.cache[i];
    }
    return im;
}

void Recordset::edit(const RowImage &asRead)
{
    Cursor &c = cur();
    requireUpdatable(c);
    requireRow(c);
    Keyset &ks = *c.ks;
    // An image taken from another table or another row fails as no current record.
    if (!asRead.isNull() && (!sameName(asRead.table, ks.baseTable) || asRead.key != ks.ids[size_t(c.pos)]))
        failNoCurrent();
    // The row is read again, so the buffer starts from what is stored now, not from an older
    // cache.
    c.cacheValid = false;  // edit what is stored now
    if (!loadRow(c))
        failDeleted();
    c.buffer = c.cache;
    // The row as read: as stored now, or as the caller read it before.
    c.original = c.cache;
    // Each compared field found in the image takes the image's value as the one read. A field the
    // image lacks keeps the value stored now.
    if (!asRead.isNull()) {
        for (int i : comparedColumns(ks)) {
            const QString &name = ks.columns[size_t(i)].baseName;
            for (int k = 0; k < asRead.fields.size(); ++k)
                if (sameName(asRead.fields[k], name)) {
                    c.original[i] = asRead.values.value(k);
                    break;
                }
        }
    }
    // No field is marked touched yet; only setValue marks one.
    c.touched.assign(ks.columns.size(), false);
    c.mode = EditInProgress;
}

// Starts a new row: every field is null except booleans, which start at 0. The current row and its
// cache stay as they are.
void Recordset::addNew()
{
    Cursor &c = cur();
    requireUpdatable(c);
    const auto &cols = c.ks->columns;
    c.buffer = QVariantList();
    for (const Column &col : cols)
        c.buffer << (col.def.type == dbBoolean ? QVariant(qlonglong(0)) : QVariant());
    c.touched.assign(cols.size(), false);
    c.mode = EditAdd;
}

void Recordset::setValue(int index, const QVariant &value)
{
    Cursor &c = cur();
    const int i = checkedIndex(c, index);
    // Setting a field needs an edit or an add in progress, otherwise it fails with 3020.
    if (c.mode == EditNone)
        fail(3020, QStringLiteral("Update o CancelUpdate senza AddNew o Edit."));
    const Column &col = c.ks->columns[size_t(i)];
    // Fields outside the base table and autoincrement fields cannot be set and fail with 3164.
    if (!col.writable)
        fail(3164, QStringLiteral("Impossibile aggiornare il campo '%1'.").arg(col.def.name));
    c.buffer[i] = toStorage(value, col.def);
    c.touched[size_t(i)] = true;
}

void Recordset::setValue(const QString &name, const QVariant &value)
{
    setValue(namedIndex(cur(), name), value);
}

// Writes the pending edit or add. An edit writes only the changed fields, and only where each
// still holds the value read; otherwise it fails with 3197 and lists the conflicts. An add inserts
// the row and appends its new id to the keyset.
void Recordset::update()
{
    Cursor &c = cur();
    if (c.mode == EditNone)
        fail(3020, QStringLiteral("Update o CancelUpdate senza AddNew o Edit."));
    Keyset &ks = *c.ks;
    c.conflicts.clear();
    // An edit writes only the fields given a value other than the one read.
    if (c.mode == EditInProgress)
        for (size_t i = 0; i < ks.columns.size(); ++i)
            if (c.touched[i] && sameStorage(c.buffer[int(i)], c.original.value(int(i))))
                c.touched[i] = false;
    // One byte per column marks the fields to write. The mask is the key of the write statements
    // kept with the keyset.
    QByteArray mask(qsizetype(ks.columns.size()), '\0');
    for (size_t i = 0; i < ks.columns.size(); ++i) {
        if (!c.touched[i])
            continue;
        const Column &col = ks.columns[i];
        const QVariant &v = c.buffer[int(i)];
        // A null value passes; only an empty text in a text or memo field that forbids zero length
        // fails, with 3315.
        if ((col.def.type == dbText || col.def.type == dbMemo) && !col.def.allowZeroLength
            && v.typeId() == QMetaType::QString && v.toString().isEmpty())
            fail(3315, QStringLiteral("Il campo '%1' non può essere una stringa di lunghezza zero.").arg(col.def.name));
        mask[qsizetype(i)] = 1;
    }
    // the columns to write, each base column once (the last value given wins); the statements for this
    // set of columns are built once and kept with the keyset
    auto plan = ks.writePlans.find(mask);
    if (plan == ks.writePlans.end()) {
        Keyset::WritePlan p;
        for (size_t i = 0; i < ks.columns.size(); ++i) {
            if (!c.touched[i])
                continue;
            const Column &col = ks.columns[i];
            const auto at = std::find_if(p.names.begin(), p.names.end(),
                                         [&](const QString &n) { return sameName(n, col.baseName); });
            if (at != p.names.end()) {
                // A base column reached through two result columns is written once, and the later
                // result column supplies its value.
                p.source[size_t(at - p.names.begin())] = int(i);
            } else {
                p.names << col.baseName;
                p.source.push_back(int(i));
            }
        }
        if (!p.names.isEmpty()) {
            QStringList sets, cols, params;
            for (int i = 0; i < p.names.size(); ++i) {
                sets << QStringLiteral("%1 = ?%2").arg(quoteId(p.names[i])).arg(i + 1);
                cols << quoteId(p.names[i]);
                params << QStringLiteral("?%1").arg(i + 1);
            }
            // Each field written only where it still holds the value read (or already the new one),
            // compared exactly, Null with Null.
            QStringList same;
            // The parameters run as the new values ?1 to ?n, the key ?n+1, then the as-read values
            // from ?n+2. For n = 2 the statement is UPDATE t SET a = ?1, b = ?2 WHERE rowid = ?3
            // AND (a IS ?4 OR a IS ?1) AND (b IS ?5 OR b IS ?2), each comparison with COLLATE
            // BINARY.
            int k = p.names.size() + 1;
            for (int i = 0; i < p.names.size(); ++i)
                same << QStringLiteral(" AND (%1 IS ?%2 COLLATE BINARY OR %1 IS ?%3 COLLATE BINARY)")
                            .arg(quoteId(p.names[i]))
                            .arg(++k)
                            .arg(i + 1);
            p.update = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3%4")
                           .arg(quoteId(ks.baseTable), sets.join(QStringLiteral(", ")))
                           .arg(p.names.size() + 1)
                           .arg(same.join(QString()));
            p.insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                           .arg(quoteId(ks.baseTable), cols.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
        } else {
            // An add with no field given inserts the table's defaults.
            p.insert = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteId(ks.baseTable));
        }
        plan = ks.writePlans.insert(mask, std::move(p));
    }
    const Keyset::WritePlan &w = *plan;
    const int n = int(w.source.size());
    Connection &conn = *ks.conn;
    if (c.mode == EditInProgress) {
        // An edit with nothing changed writes nothing but still sets lastModified.
        if (n > 0) {
            StmtUse use(conn, w.update);
            for (int i = 0; i < n; ++i)
                bindStorage(use.get(), i + 1, c.buffer[w.source[size_t(i)]]);
            sqlite3_bind_int64(use.get(), n + 1, ks.ids[size_t(c.pos)]);
            int k = n + 1;
            for (int i = 0; i < n; ++i)
                bindStorage(use.get(), ++k, c.original.value(w.source[size_t(i)]));
            const int rc = stepStatement(use.get());
            if (rc != SQLITE_DONE)
                failSqlite(conn.handle, rc);
            // No row changed means the row is gone or a written field differs from both the value
            // read and the new one. The row is then read again to tell the two apart.
            if (sqlite3_changes(conn.handle) == 0) {
                // Gone, or a field written changed since it was read: the other change stays.
                StmtUse there(conn, ks.readSql);
                sqlite3_bind_int64(there.get(), 1, ks.ids[size_t(c.pos)]);
                const int found = stepStatement(there.get());
                if (found == SQLITE_DONE)
                    failDeleted();
                if (found != SQLITE_ROW)
                    failSqlite(conn.handle, found);
                for (int i = 0; i < n; ++i) {
                    const int col = w.source[size_t(i)];
                    const QVariant stored = col < sqlite3_column_count(there.get()) ? readColumn(there.get(), col) : QVariant();
                    const QVariant &asRead = c.original.value(col), &mine = c.buffer[col];
                    // A field that holds either the value read or the new one is no conflict. Any
                    // other field is listed with all three values.
                    if (sameStorage(stored, asRead) || sameStorage(stored, mine))
                        continue;
                    const int type = ks.columns[size_t(col)].def.type;
                    c.conflicts.push_back({w.names[i], fromStorage(asRead, type), fromStorage(stored, type),
                                           fromStorage(mine, type)});
                }
                // The error is raised even when no field ends up listed.
                failChangedElsewhere(c.conflicts);
            }
        }
        c.lastModified = c.pos;
    } else {
        conn.keepCounters();
        StmtUse use(conn, w.insert);
        for (int i = 0; i < n; ++i)
            bindStorage(use.get(), i + 1, c.buffer[w.source[size_t(i)]]);
        const int rc = stepStatement(use.get());
        if (rc != SQLITE_DONE)
            failSqlite(conn.handle, rc);
        // The new row is appended to the keyset whether or not it meets the recordset's own query.
        // lastModified points at it.
        ks.append(sqlite3_last_insert_rowid(conn.handle));
        c.lastModified = ks.size() - 1;
        // Inside a transaction, the added id is recorded on the connection together with the
        // keyset and the current depth.
        if (conn.transDepth > 0)
            conn.added.push_back({c.ks, ks.ids.back(), conn.transDepth});
    }
    cancelEdit(c);
    c.cacheValid = false;
    ks.notifyChange();
}

// Holds the conflicts of the last update only, since each update clears the list when it starts.
std::vector<Recordset::Conflict> Recordset::conflicts() const
{
    return cur().conflicts;
}

void Recordset::cancelUpdate()
{
    Cursor &c = cur();
    if (c.mode == EditNone)
        fail(3020, QStringLiteral("Update o CancelUpdate senza AddNew o Edit."));
    cancelEdit(c);
}

// Deletes the current row by its key. The cursor stays on the position, now dead, so reading the
// row fails as deleted until the cursor moves. A row that is already gone from the table raises no
// error and is still marked dead.
void Recordset::deleteRecord()
{
    Cursor &c = cur();
    requireUpdatable(c);
    requireRow(c);
    cancelEdit(c);
    Keyset &ks = *c.ks;
    StmtUse use(*ks.conn, QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(quoteId(ks.baseTable)));
    sqlite3_bind_int64(use.get(), 1, ks.ids[size_t(c.pos)]);
    const int rc = stepStatement(use.get());
    if (rc != SQLITE_DONE)
        failSqlite(ks.conn->handle, rc);
    ks.markDead(c.pos);
    c.cacheValid = false;
    ks.notifyChange();
}

// The clone shares the keyset, so deletions and added rows show in both. It starts on the first
// live row with its own edit and find state.
Recordset Recordset::clone() const
{
    const Cursor &c = cur();
    auto copy = std::make_shared<Cursor>();
    copy->ks = c.ks;
    placeOnFirst(*copy);
    return Recordset(copy);
}

bool Recordset::sameKeyset(const Recordset &other) const
{
    return m_c && other.m_c && m_c->ks == other.m_c->ks;
}

// Builds a new keyset from the same source and type and keeps the change hook. Clones keep the old
// keyset. Bookmarks taken before the requery index the old ids, and lastModified is reset.
void Recordset::requery()
{
    Cursor &c = cur();
    auto fresh = buildKeyset(c.ks->conn, c.ks->source, c.ks->type);
    fresh->changeHook = c.ks->changeHook;
    c.ks = fresh;
    cancelEdit(c);
    c.noMatch = false;
    c.lastModified = -1;
    placeOnFirst(c);
    if (c.moveHook)
        c.moveHook();
}

// Closing makes every later call through cur() fail. The keyset stays alive while other cursors
// share it.
void Recordset::close()
{
    Cursor &c = cur();
    cancelEdit(c);
    c.closed = true;
    c.moveHook = nullptr;
}

// Bypasses cur(), so a hook can be set on a closed recordset.
void Recordset::setMoveHook(std::function<void()> hook)
{
    if (!m_c)
        failNothing();
    m_c->moveHook = std::move(hook);
}

// The change hook belongs to the keyset, so it is shared with clones, and setting it on one
// replaces it for all of them.
void Recordset::setChangeHook(std::function<void()> hook)
{
    if (!m_c)
        failNothing();
    m_c->ks->changeHook = std::move(hook);
}

QString Recordset::source() const
{
    return cur().ks->source;
}

}  // namespace db
