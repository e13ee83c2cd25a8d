#include "platform/db/transaction.h"
#include "platform/db/native.h"
#include "tests/db/fixture.h"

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
