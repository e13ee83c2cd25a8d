// The bound data control: detached state, refresh, reposition, changing database, errors.
#include "fixture.h"
#include "platform/db/datacontrol.h"
#include "platform/db/openfiles.h"

#include <QSignalSpy>

using namespace db;

// addPeople writes surname and paese; A and C share paese 1, which the filtered source below
// relies on.
TEST_F(DbTest, DataControlRefreshRepositionAndDetachedState)
{
    addPeople({{"A", 1}, {"B", 2}, {"C", 1}});
    DataControl data;
    QSignalSpy spy(&data, &DataControl::Reposition);
    QSignalSpy changed(&data, &DataControl::recordsChanged);
    // Before any refresh the control has no recordset; a refresh with no database still leaves
    // none but emits Reposition once.
    EXPECT_TRUE(data.recordset().isNull());  // detached until refreshed
    data.refresh();
    EXPECT_TRUE(data.recordset().isNull());
    EXPECT_EQ(spy.count(), 1);

    // The database name set through the Qt property is the one that refresh opens.
    data.setProperty("DatabaseName", path);
    data.setRecordSource(QStringLiteral("select * from people where paese = 1"));
    data.refresh();
    EXPECT_EQ(spy.count(), 2);
    Recordset rs = data.recordset();
    // After refresh the control's recordset holds the two rows with paese 1 and stands on the
    // first.
    EXPECT_EQ(rs.recordCount(), 2);
    EXPECT_EQ(rs.absolutePosition(), 0);
    // rs shares its cursor with the control, so moving it emits Reposition and the control's
    // recordset is on C too.
    rs.moveNext();  // a move on the shared cursor
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(data.recordset().value(1), QVariant(QStringLiteral("C")));
    rs.findFirst(QStringLiteral("id = 1"));
    EXPECT_EQ(spy.count(), 4);
    // A clone moves without Reposition, but its update still emits recordsChanged.
    Recordset c = rs.clone();  // a clone moves without telling the control
    c.moveLast();
    EXPECT_EQ(spy.count(), 4);
    c.edit();
    c.setValue(QStringLiteral("paese"), 5);
    c.update();
    EXPECT_EQ(changed.count(), 1);

    data.setRecordSource(QStringLiteral("select * from people order by cognome desc"));
    data.refresh();
    // A new source and refresh put the control on the first row of the new order, C in descending
    // order.
    EXPECT_EQ(data.recordset().value(1), QVariant(QStringLiteral("C")));  // first row current
    EXPECT_EQ(spy.count(), 5);
    // The previous cursor is cut off from the control, so moving it emits nothing.
    rs.moveFirst();  // the old cursor no longer drives the control
    EXPECT_EQ(spy.count(), 5);

    // another archive: the first is released
    const QString second = dir.filePath(QStringLiteral("secondo.mdb"));
    // With the fixture's handle closed, only the control still holds the first file.
    d.close();
    {
        Database s = createDatabase(second);
        TableDef t(QStringLiteral("people"));
        t.appendField(createField(QStringLiteral("cognome"), dbText, 10));
        s.appendTableDef(t);
    }
    EXPECT_TRUE(fileInUse(path));
    // Refreshing with another database name releases the first file and holds the new one; its
    // empty table reads at eof.
    data.setDatabaseName(second);
    data.setRecordSource(QStringLiteral("people"));
    data.refresh();
    EXPECT_FALSE(fileInUse(path));
    EXPECT_TRUE(fileInUse(second));
    EXPECT_TRUE(data.recordset().eof());

    // back to detached
    data.setDatabaseName(QString());
    // Clearing both name and source and refreshing returns to the detached state and releases the
    // second file.
    data.setRecordSource(QString());
    data.refresh();
    EXPECT_TRUE(data.recordset().isNull());
    EXPECT_FALSE(fileInUse(second));
}

TEST_F(DbTest, DataControlErrorsThrowAndLeaveNoRecordset)
{
    DataControl data;
    data.setDatabaseName(path);
    data.setRecordSource(QStringLiteral("select * from manca"));
    // A source naming a missing table raises 3078 and leaves no recordset, but the database stays
    // open.
    EXPECT_VBERROR(data.refresh(), 3078);
    EXPECT_TRUE(data.recordset().isNull());
    EXPECT_TRUE(data.database().isOpen());
    data.setDatabaseName(dir.filePath(QStringLiteral("manca.mdb")));
    data.setRecordSource(QStringLiteral("people"));
    // A missing file raises 3024 and leaves the database closed; restoring the name lets the next
    // refresh recover without throwing.
    EXPECT_VBERROR(data.refresh(), 3024);
    EXPECT_FALSE(data.database().isOpen());
    data.setDatabaseName(path);
    EXPECT_NO_THROW(data.refresh());
    EXPECT_TRUE(data.recordset().eof());
}
