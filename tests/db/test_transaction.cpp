#include "platform/db/transaction.h"
#include "platform/db/native.h"
#include "tests/db/fixture.h"

#include <sqlite3.h>

namespace {
int countPeople(db::Database d)
{
    db::Recordset rs = d.openRecordset(QStringLiteral("SELECT count(*) AS n FROM people"), db::RecordsetType::Snapshot);
    return rs.value(QStringLiteral("n")).toInt();
}
}  // namespace

// The write guard: commit keeps, every other way out (a return, an exception) rolls back, and an inner
// guard is undone with its outer one.
TEST_F(DbTest, WriteGuardCommitsRollsBackOnEveryExitAndNests)
{
    {
        db::WriteTransaction t(d);
        addPeople({{QStringLiteral("ROSSI"), 1}});
        t.commit();
    }
    EXPECT_EQ(countPeople(d), 1);

    {
        db::WriteTransaction t(d);
        addPeople({{QStringLiteral("BIANCHI"), 2}});
    }  // left without commit
    EXPECT_EQ(countPeople(d), 1);

    EXPECT_THROW(db::inTransaction(d, [&] {
                     addPeople({{QStringLiteral("VERDI"), 3}});
                     throw VbError(QStringLiteral("stop"), 5);
                 }),
                 VbError);
    EXPECT_EQ(countPeople(d), 1);

    {
        db::WriteTransaction outer(d);
        {
            db::WriteTransaction inner(d);
            addPeople({{QStringLiteral("NERI"), 4}});
            inner.commit();
        }
        {
            db::WriteTransaction inner(d);
            addPeople({{QStringLiteral("GIALLI"), 5}});
        }  // only the inner one is undone
        EXPECT_EQ(countPeople(d), 2);
    }  // and the outer one takes the committed inner one with it
    EXPECT_EQ(countPeople(d), 1);

    // A read guard inside a write guard leaves the write to the outer guard.
    {
        db::WriteTransaction outer(d);
        addPeople({{QStringLiteral("BLU"), 6}});
        { db::ReadTransaction r(d); EXPECT_EQ(countPeople(d), 2); }
        outer.commit();
    }
    EXPECT_EQ(countPeople(d), 2);
}

// The close guard leaves the database closed on every way out, an open transaction rolled back.
TEST_F(DbTest, CloseGuardClosesOnEveryExitAndRollsBackAnOpenTransaction)
{
    {
        db::Database other = db::openDatabase(path);
        EXPECT_THROW(([&] {
                         db::ClosedOnExit chiudi(other);
                         db::NativeAccess::beginTrans(other);
                         db::Recordset rs = other.openRecordset(QStringLiteral("people"));
                         rs.addNew();
                         rs.setValue(QStringLiteral("nome"), QStringLiteral("ANNA"));
                         rs.update();
                         throw VbError(QStringLiteral("stop"), 5);
                     })(),
                     VbError);
        EXPECT_FALSE(other.isOpen());
    }
    EXPECT_EQ(countPeople(d), 0);
}

// A read transaction only reads: a write inside it is refused, also one inside a write transaction
// nested in it and one through a statement prepared before it began; its snapshots still work, and
// once it ends writes go in again.
TEST_F(DbTest, ReadGuardRefusesEveryWriteMadeInsideIt)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    db::Recordset rs = d.openRecordset(QStringLiteral("select * from people"));
    rs.edit();
    rs.setValue(QStringLiteral("eta"), 30);
    rs.update();  // its statement is kept, prepared before the guard
    {
        db::ReadTransaction lettura(d);
        EXPECT_VBERROR(d.execute(QStringLiteral("update people set paese = 2")), 3027);
        {
            db::WriteTransaction dentro(d);
            EXPECT_VBERROR(addPeople({{QStringLiteral("VERDI"), 3}}), 3027);
            dentro.commit();
        }
        rs.edit();
        rs.setValue(QStringLiteral("eta"), 40);
        EXPECT_VBERROR(rs.update(), 3027);
        rs.cancelUpdate();
        // reads, snapshots among them, as before
        EXPECT_EQ(countPeople(d), 1);
        db::Recordset distinti = d.openRecordset(QStringLiteral("select distinct paese from people"));
        EXPECT_EQ(distinti.value(0).toInt(), 1);
    }
    EXPECT_EQ(d.openRecordset(QStringLiteral("select * from people")).value(QStringLiteral("eta")).toInt(), 30);
    EXPECT_EQ(d.execute(QStringLiteral("update people set paese = 2 where id = %1").arg(id)), 1);
    rs.edit();
    rs.setValue(QStringLiteral("eta"), 40);
    rs.update();
    EXPECT_EQ(d.openRecordset(QStringLiteral("select * from people")).value(QStringLiteral("eta")).toInt(), 40);

    // A read that finds the schema changed by another connection reads it anew inside the guard.
    db::Database altra = db::openDatabase(path);
    db::TableDef t(QStringLiteral("altra"));
    t.appendField(db::createField(QStringLiteral("n"), db::dbLong));
    d.appendTableDef(t);
    {
        db::ReadTransaction lettura(altra);
        EXPECT_EQ(countPeople(altra), 1);
        EXPECT_TRUE(altra.hasTable(QStringLiteral("altra")));
        EXPECT_VBERROR(altra.execute(QStringLiteral("insert into altra (n) values (1)")), 3027);
    }
    altra.close();
}

// What a failure can leave on the connection never stops its later writes: the counter of a table that
// the rolled-back transaction had made (the file's first with a counter: SQLite's table of counters went
// with it), and a transaction SQLite still holds that no level names (its rollback failed). The next
// transaction begins as the first one did and goes in, and so does a write outside one.
TEST_F(DbTest, WhatARollbackLeavesNeverStopsTheNextWrites)
{
    const QString nuovo = dir.filePath(QStringLiteral("nuovo.mdb"));
    db::Database n = db::createDatabase(nuovo);
    const auto tabella = [&] {
        db::TableDef t(QStringLiteral("altra"));
        t.appendField(testutil::contatore());
        t.appendField(db::createField(QStringLiteral("nome"), db::dbText, 10));
        n.appendTableDef(t);
    };
    {
        db::WriteTransaction t(n);
        tabella();
        n.execute(QStringLiteral("INSERT INTO altra (nome) VALUES ('UNO')"));
    }  // taken back: the table, its counter and SQLite's table of counters
    EXPECT_FALSE(n.hasTable(QStringLiteral("altra")));
    db::inTransaction(n, tabella);
    EXPECT_NO_THROW(db::inTransaction(n, [&] { n.execute(QStringLiteral("INSERT INTO altra (nome) VALUES ('DUE')")); }));
    EXPECT_NO_THROW(n.execute(QStringLiteral("INSERT INTO altra (nome) VALUES ('TRE')")));
    EXPECT_EQ(walkIds(n.openRecordset(QStringLiteral("altra"))).size(), 2u);
    n.close();

    // A transaction the connection holds with no level open (a rollback that failed).
    sqlite3 *h = db::NativeAccess::handle(d);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN; INSERT INTO people (cognome, nome) VALUES ('ROSSI', 'X')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_get_autocommit(h), 0);
    {
        db::WriteTransaction t(d);
        addPeople({{QStringLiteral("BIANCHI"), 2}});
        t.commit();
    }
    EXPECT_NE(sqlite3_get_autocommit(h), 0);
    EXPECT_EQ(countPeople(d), 1);  // BIANCHI alone: what no level named was taken back
}
