#include "platform/db/native.h"
#include "platform/db/transaction.h"
#include "tests/db/fixture.h"

#include <QFile>
#include <sqlite3.h>

namespace {

// One column of every row of a statement of SQLite's own form, joined by "|".
QString column(sqlite3 *h, const char *sql)
{
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    QStringList out;
    while (sqlite3_step(s) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return out.join(u'|');
}

const char *kIndexes = "SELECT name || ':' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name";

int countPeople(db::Database d)
{
    db::Recordset rs = d.openRecordset(QStringLiteral("SELECT count(*) AS n FROM people"), db::RecordsetType::Snapshot);
    return rs.value(QStringLiteral("n")).toInt();
}

}  // namespace

// A file being built is filled without a journal file and without its indexes, and yet every way a
// write is taken back works as in any archive: a refused statement, a rolled back savepoint, a rolled
// back transaction. Closed (or finished), it has the very indexes it had, and is whole.
TEST_F(DbTest, FileBeingBuiltKeepsRollbacksAndGetsItsIndexesBackAfterTheRows)
{
    d.createIndex(QStringLiteral("people"), QStringLiteral("idx_people_cognome"), {QStringLiteral("cognome")});
    ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(d),
                           "CREATE INDEX idx_people_parziale ON people (eta, paese) WHERE paese IS NOT NULL",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    addPeople({{QStringLiteral("ROSSI"), 1}});
    const QString before = column(db::NativeAccess::handle(d), kIndexes);
    ASSERT_TRUE(before.contains(QStringLiteral("idx_people_parziale")));
    d.close();

    d = db::openNewFile(path);
    sqlite3 *h = db::NativeAccess::handle(d);
    EXPECT_EQ(column(h, kIndexes), QString());
    {
        db::WriteTransaction t(d);
        addPeople({{QStringLiteral("BIANCHI"), 2}, {QStringLiteral("VERDI"), 3}});
        EXPECT_FALSE(QFile::exists(path + QStringLiteral("-journal")));
        // a statement the field's type refuses on its second row changes nothing
        EXPECT_VBERROR(d.execute(QStringLiteral("UPDATE people SET eta = paese * 30000")), 6);
        EXPECT_EQ(column(h, "SELECT count(*) FROM people WHERE eta IS NOT NULL"), QStringLiteral("0"));
        {
            db::WriteTransaction inner(d);
            addPeople({{QStringLiteral("NERI"), 4}});
        }  // the savepoint is taken back
        EXPECT_EQ(countPeople(d), 3);
        t.commit();
    }
    {
        db::WriteTransaction t(d);
        addPeople({{QStringLiteral("GIALLI"), 5}});
    }  // the whole transaction is taken back
    EXPECT_EQ(countPeople(d), 3);
    EXPECT_VBERROR(
        {
            db::WriteTransaction t(d);
            d.finishBuild();
        },
        3001);
    d.close();

    d = db::openDatabase(path);
    h = db::NativeAccess::handle(d);
    EXPECT_EQ(column(h, kIndexes), before);
    EXPECT_EQ(column(h, "PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(column(h, "SELECT cognome FROM people ORDER BY cognome"), QStringLiteral("BIANCHI|ROSSI|VERDI"));
    EXPECT_EQ(column(h, "PRAGMA journal_mode"), QStringLiteral("delete"));
    d.close();

    // finishBuild builds them before the close, once
    d = db::openNewFile(path);
    addPeople({{QStringLiteral("BLU"), 6}});
    d.finishBuild();
    EXPECT_EQ(column(db::NativeAccess::handle(d), kIndexes), before);
    d.finishBuild();
    d.close();
}

// A unique index is a rule of its table: it stays while a file being built fills, so that the one row
// that breaks it is refused as it goes in (and can be counted) and every other row goes in; the file
// closes whole, with every index it had.
TEST_F(DbTest, FileBeingBuiltKeepsItsUniqueIndexesWhileItFills)
{
    d.createIndex(QStringLiteral("people"), QStringLiteral("idx_people_cognome"), {QStringLiteral("cognome")});
    d.createIndex(QStringLiteral("people"), QStringLiteral("regola_unica"), {QStringLiteral("cognome"), QStringLiteral("paese")},
                  true);
    const QString before = column(db::NativeAccess::handle(d), kIndexes);
    d.close();

    d = db::openNewFile(path);
    EXPECT_EQ(column(db::NativeAccess::handle(d), "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
              QStringLiteral("regola_unica"));
    {
        db::WriteTransaction t(d);
        addPeople({{QStringLiteral("ROSSI"), 1}, {QStringLiteral("BIANCHI"), 1}});
        EXPECT_VBERROR(addPeople({{QStringLiteral("ROSSI"), 1}}), 3022);
        addPeople({{QStringLiteral("ROSSI"), 2}});
        t.commit();
    }
    d.close();  // the other indexes built after the rows: nothing refused there

    d = db::openDatabase(path);
    sqlite3 *h = db::NativeAccess::handle(d);
    EXPECT_EQ(column(h, kIndexes), before);
    EXPECT_EQ(column(h, "PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(column(h, "SELECT cognome || paese FROM people ORDER BY cognome, paese"), QStringLiteral("BIANCHI1|ROSSI1|ROSSI2"));
}
