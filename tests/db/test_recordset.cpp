// Recordsets: keyset walks, moves, edits, deletes, clones, bookmarks, finds, snapshots.
#include "fixture.h"
#include "platform/db/native.h"
#include "platform/db/transaction.h"

#include <QElapsedTimer>
#include <sqlite3.h>

using namespace db;

TEST_F(DbTest, RowsOfOneTableComeInInsertionOrderAndSourcesMayBeTableNames)
{
    addPeople({{"C", 2}, {"A", 1}, {"B", 2}});
    d.createIndex(QStringLiteral("people"), QStringLiteral("cognome_idx"), {QStringLiteral("cognome")});
    // the index would give cognome order; without ORDER BY the rows still come by id
    EXPECT_EQ(walkIds(d.openRecordset(QStringLiteral("select * from people where cognome >= 'A'"))),
              (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(walkIds(d.openRecordset(QStringLiteral("PEOPLE"))), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(walkIds(d.openRecordset(QStringLiteral("select * from people order by cognome desc"))),
              (std::vector<int>{1, 3, 2}));
    // ORDER BY a column number or an alias keeps its meaning
    EXPECT_EQ(walkIds(d.openRecordset(QStringLiteral("select cognome, id from people order by 1"))),
              (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(walkIds(d.openRecordset(QStringLiteral("select id, paese * 10 - id as k from people order by k"))),
              (std::vector<int>{2, 3, 1}));
    Recordset limited = d.openRecordset(QStringLiteral("select * from people where paese = 2 limit 1"));
    EXPECT_EQ(walkIds(limited), std::vector<int>{1});
    EXPECT_TRUE(limited.updatable());
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select * from manca")), 3078);
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("manca")), 3078);
}

TEST_F(DbTest, RowsReadThroughAnIndexComeByIdWhateverTheIdsAre)
{
    d.createIndex(QStringLiteral("people"), QStringLiteral("paese_idx"), {QStringLiteral("paese")});
    sqlite3 *h = db::NativeAccess::handle(d);
    const auto insert = [&](qint64 id, int paese) {
        const QByteArray sql = "INSERT INTO people (id, cognome, paese) VALUES (" + QByteArray::number(id) + ", 'x', " +
                               QByteArray::number(paese) + ")";
        ASSERT_EQ(sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    };
    const auto byIndex = [&] {
        return walkIds(d.openRecordset(QStringLiteral("select * from people where paese > 0")));
    };
    // far apart, negative among them: the index gives them by paese
    for (const auto &[id, paese] : std::vector<std::pair<qint64, int>>{{2000000000, 1}, {-7, 3}, {5, 2}, {900000, 4}})
        insert(id, paese);
    EXPECT_EQ(byIndex(), (std::vector<int>{-7, 5, 900000, 2000000000}));

    // many close together, the index giving them in an order of their own
    ASSERT_EQ(sqlite3_exec(h, "DELETE FROM people", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<int> expected;
    for (int id = 1; id <= 3000; ++id) {
        if (id % 7 == 0)
            continue;
        insert(id, 1 + (id * 37) % 11);
        expected.push_back(id);
    }
    ASSERT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(byIndex(), expected);
}

TEST_F(DbTest, MovesBofEofAndAbsolutePosition)
{
    Recordset empty = d.openRecordset(QStringLiteral("people"));
    EXPECT_TRUE(empty.bof());
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.recordCount(), 0);
    EXPECT_EQ(empty.absolutePosition(), -1);
    EXPECT_VBERROR(empty.moveFirst(), 3021);
    EXPECT_VBERROR(empty.moveNext(), 3021);
    EXPECT_VBERROR(empty.value(0), 3021);

    addPeople({{"A", 1}, {"B", 1}, {"C", 1}});
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    EXPECT_EQ(rs.recordCount(), 3);
    EXPECT_EQ(rs.absolutePosition(), 0);
    rs.movePrevious();  // from the first row onto BOF
    EXPECT_TRUE(rs.bof());
    EXPECT_FALSE(rs.eof());
    EXPECT_EQ(rs.absolutePosition(), -1);
    EXPECT_VBERROR(rs.value(0), 3021);
    EXPECT_VBERROR(rs.movePrevious(), 3021);
    rs.moveNext();  // back to the first
    EXPECT_EQ(rs.value(QStringLiteral("COGNOME")), QVariant(QStringLiteral("A")));
    rs.moveLast();
    EXPECT_EQ(rs.absolutePosition(), 2);
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
    EXPECT_VBERROR(rs.moveNext(), 3021);
    rs.movePrevious();
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("C")));
    rs.setAbsolutePosition(1);
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("B")));
    EXPECT_VBERROR(rs.setAbsolutePosition(3), 3001);
    EXPECT_VBERROR(rs.setAbsolutePosition(-1), 3001);
    EXPECT_VBERROR(rs.value(QStringLiteral("manca")), 3265);
    EXPECT_EQ(rs.fieldIndex(QStringLiteral("manca")), -1);
    EXPECT_EQ(rs.values().size(), 9);
}

TEST_F(DbTest, WalkingWhileEditingRowsOutOfTheConditionNeitherSkipsNorRepeats)
{
    std::vector<std::pair<QString, int>> rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back({QStringLiteral("P%1").arg(i), 0});
    addPeople(rows);
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese = 0 order by cognome"));
    ASSERT_EQ(rs.recordCount(), 50);
    std::vector<int> seen;
    while (!rs.eof()) {
        seen.push_back(rs.value(QStringLiteral("id")).toInt());
        rs.edit();
        rs.setValue(QStringLiteral("paese"), 1);  // the row leaves the condition
        rs.setValue(QStringLiteral("cognome"), QStringLiteral("Z"));  // and the sort order
        rs.update();
        rs.moveNext();
    }
    std::vector<int> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(d.openRecordset(QStringLiteral("select * from people where paese = 0")).recordCount(), 0);
}

TEST_F(DbTest, AddNewUpdateKeepsTheCurrentRowAndMoveLastReachesTheNewOne)
{
    addPeople({{"A", 1}, {"B", 1}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese = 1"));
    rs.moveFirst();
    rs.addNew();
    EXPECT_EQ(rs.value(QStringLiteral("id")), QVariant());  // assigned on update
    EXPECT_EQ(rs.value(QStringLiteral("doppio")), QVariant(false));
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("NUOVO"));
    rs.setValue(QStringLiteral("paese"), 7);  // outside the condition: still in this keyset
    rs.update();
    EXPECT_EQ(rs.value(QStringLiteral("cognome")), QVariant(QStringLiteral("A")));
    EXPECT_EQ(rs.recordCount(), 3);
    rs.moveLast();
    EXPECT_EQ(rs.value(QStringLiteral("cognome")), QVariant(QStringLiteral("NUOVO")));
    EXPECT_EQ(rs.value(QStringLiteral("id")), QVariant(3));
    EXPECT_EQ(rs.bookmark(), rs.lastModified());

    // copying a row by position, fields 1 to the last, as the export does
    Recordset src = d.openRecordset(QStringLiteral("people"));
    Recordset dst = d.openRecordset(QStringLiteral("people"));
    dst.addNew();
    for (int i = 1; i < src.fieldCount(); ++i)
        dst.setValue(i, src.value(i));
    dst.update();
    dst.moveLast();
    EXPECT_EQ(dst.value(1), src.value(1));
    EXPECT_EQ(dst.value(0), QVariant(4));

    // addNew on an empty recordset: still at EOF afterwards, MoveLast finds the row
    Recordset none = d.openRecordset(QStringLiteral("select * from people where id = 0"));
    none.addNew();
    none.setValue(1, QStringLiteral("X"));
    none.update();
    EXPECT_TRUE(none.eof());
    none.moveLast();
    EXPECT_EQ(none.value(1), QVariant(QStringLiteral("X")));
    // a pending edit is dropped by a move
    none.edit();
    none.setValue(1, QStringLiteral("Y"));
    none.moveFirst();
    EXPECT_EQ(none.editMode(), Recordset::EditNone);
    EXPECT_EQ(none.value(1), QVariant(QStringLiteral("X")));
}

TEST_F(DbTest, ADeletedRowStaysCurrentUntilAMove)
{
    addPeople({{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}});
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    Recordset other = rs.clone();
    other.setAbsolutePosition(3);  // D
    rs.setAbsolutePosition(1);  // B
    rs.deleteRecord();
    EXPECT_FALSE(rs.eof());
    EXPECT_FALSE(rs.bof());
    EXPECT_VBERROR(rs.value(0), 3167);
    EXPECT_VBERROR(rs.edit(), 3167);
    EXPECT_VBERROR(rs.deleteRecord(), 3167);
    EXPECT_EQ(rs.absolutePosition(), -1);
    EXPECT_EQ(rs.recordCount(), 3);
    EXPECT_EQ(other.recordCount(), 3);
    EXPECT_EQ(other.absolutePosition(), 2);  // positions close up over the gap
    rs.moveNext();
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("C")));
    EXPECT_EQ(rs.absolutePosition(), 1);
    rs.movePrevious();
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("A")));  // the deleted row is skipped
    rs.setAbsolutePosition(2);
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("D")));
    // delete everything through a loop from the first row
    rs.moveFirst();
    while (!rs.eof()) {
        rs.deleteRecord();
        rs.moveNext();
    }
    EXPECT_EQ(rs.recordCount(), 0);
    EXPECT_TRUE(rs.bof());
    EXPECT_VBERROR(other.value(0), 3167);  // the clone's row went too
    EXPECT_EQ(d.openRecordset(QStringLiteral("people")).recordCount(), 0);
    // and a row added after the deletions is reached by position
    rs.addNew();
    rs.setValue(1, QStringLiteral("E"));
    rs.update();
    rs.setAbsolutePosition(0);
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("E")));
}

TEST_F(DbTest, ClonesMoveIndependentlyOverTheSameRowsAndShareBookmarks)
{
    addPeople({{"A", 1}, {"B", 1}, {"C", 1}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people order by cognome desc"));
    rs.moveLast();
    const Recordset::Bookmark atA = rs.bookmark();
    Recordset c = rs.clone();
    EXPECT_EQ(c.value(1), QVariant(QStringLiteral("C")));  // a clone starts on the first row
    int n = 0;
    for (; !c.eof(); c.moveNext())
        ++n;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("A")));  // the source did not move
    c.setBookmark(atA);
    EXPECT_EQ(c.value(1), QVariant(QStringLiteral("A")));
    rs.moveFirst();
    const Recordset::Bookmark atC = rs.bookmark();
    rs.moveNext();
    rs.setBookmark(atC);
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("C")));
    EXPECT_VBERROR(rs.setBookmark(99), 3159);
    Recordset copyOfHandle = rs;  // the same cursor
    copyOfHandle.moveLast();
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("A")));
    // a row added through the clone is in the source's keyset too
    c.addNew();
    c.setValue(1, QStringLiteral("D"));
    c.update();
    EXPECT_EQ(rs.recordCount(), 4);
    rs.setBookmark(c.lastModified());
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("D")));
    EXPECT_VBERROR(Recordset().clone(), 91);
}

TEST_F(DbTest, KeyOfABookmarkIsTheRowsIdWithoutMovingOrReading)
{
    const std::vector<int> ids = addPeople({{"A", 1}, {"B", 1}, {"C", 1}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people order by cognome desc"));
    std::vector<Recordset::Bookmark> segni;
    for (Recordset c = rs.clone(); !c.eof(); c.moveNext())
        segni.push_back(c.bookmark());
    rs.moveLast();
    EXPECT_EQ(rs.keyOf(segni[0]), ids[2]);
    EXPECT_EQ(rs.keyOf(segni[2]), ids[0]);
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("A")));  // no move
    EXPECT_VBERROR(rs.keyOf(99), 3159);
    Recordset c = rs.clone();
    c.deleteRecord();  // C goes
    EXPECT_VBERROR(rs.keyOf(segni[0]), 3167);
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select count(*) from people")).keyOf(0), 3027);
}

TEST_F(DbTest, FindsWalkTheKeysetOrderAndReportNoMatch)
{
    addPeople({{"ROSSI", 7}, {"BIANCHI", 7}, {"VERDI", 3}, {"NERI", 7}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people order by cognome"));
    // BIANCHI(2) NERI(4) ROSSI(1) VERDI(3)
    rs.findFirst(QStringLiteral("id = 1"));
    EXPECT_FALSE(rs.noMatch());
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("ROSSI")));
    rs.findFirst(QStringLiteral("paese = 7"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("BIANCHI")));
    rs.findNext(QStringLiteral("paese = 7"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("NERI")));
    rs.findNext(QStringLiteral("paese = 7"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("ROSSI")));
    rs.findNext(QStringLiteral("paese = 7"));
    EXPECT_TRUE(rs.noMatch());
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("ROSSI")));  // unchanged
    rs.findPrevious(QStringLiteral("paese = 7"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("NERI")));
    rs.findLast(QStringLiteral("paese = 3"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("VERDI")));
    rs.findFirst(QStringLiteral("id = 123"));
    EXPECT_TRUE(rs.noMatch());
    // rows outside the keyset never match
    Recordset some = d.openRecordset(QStringLiteral("select * from people where paese = 3"));
    some.findFirst(QStringLiteral("paese = 7"));
    EXPECT_TRUE(some.noMatch());
    // criteria may name the recordset's own aliases
    Recordset alias = d.openRecordset(QStringLiteral("select id, cognome as c from people"));
    alias.findFirst(QStringLiteral("c = 'NERI'"));
    EXPECT_EQ(alias.value(0), QVariant(4));
    EXPECT_ANY_THROW(rs.findFirst(QStringLiteral("manca = 1")));
}

// A keyset in key order finds its matches by their keys: the same rows, in the same order, as a walk of
// the keyset, with rows deleted through it (skipped) and rows added through a clone (found, at the end).
TEST_F(DbTest, FindsInAKeysetInKeyOrderSkipDeletedRowsAndSeeAddedOnes)
{
    addPeople({{"A", 7}, {"B", 3}, {"C", 7}, {"D", 7}, {"E", 3}, {"F", 7}});
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    rs.findFirst(QStringLiteral("cognome = 'C'"));
    rs.deleteRecord();
    Recordset altro = rs.clone();
    altro.addNew();
    altro.setValue(QStringLiteral("cognome"), QStringLiteral("G"));
    altro.setValue(QStringLiteral("paese"), 7);
    altro.update();
    const auto visti = [&](bool avanti) {
        QStringList out;
        const QString c = QStringLiteral("paese = 7");
        avanti ? rs.findFirst(c) : rs.findLast(c);
        while (!rs.noMatch()) {
            out << rs.value(1).toString();
            avanti ? rs.findNext(c) : rs.findPrevious(c);
        }
        return out;
    };
    EXPECT_EQ(visti(true), (QStringList{"A", "D", "F", "G"}));
    EXPECT_EQ(visti(false), (QStringList{"G", "F", "D", "A"}));
    rs.findFirst(QStringLiteral("cognome = 'C'"));
    EXPECT_TRUE(rs.noMatch());  // deleted through the keyset
    rs.moveFirst();
    rs.moveNext();  // on B
    rs.findNext(QStringLiteral("paese = 3"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("E")));
    rs.findPrevious(QStringLiteral("paese = 3"));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("B")));
}

TEST_F(DbTest, QueriesWithoutOneBaseTableAreReadOnlySnapshots)
{
    addPeople({{"ROSSI", 7}, {"BIANCHI", 7}, {"VERDI", 3}, {"NERI", 7}});
    Recordset distinct = d.openRecordset(QStringLiteral("select DISTINCT paese from people"));
    ASSERT_EQ(distinct.recordCount(), 2);
    EXPECT_EQ(distinct.value(0), QVariant(3));  // sorted, as the old engine gave them
    EXPECT_EQ(distinct.fieldDef(0).type, dbLong);
    distinct.moveNext();
    EXPECT_EQ(distinct.value(QStringLiteral("PAESE")), QVariant(7));
    EXPECT_FALSE(distinct.updatable());
    EXPECT_VBERROR(distinct.edit(), 3027);
    EXPECT_VBERROR(distinct.addNew(), 3027);
    distinct.findFirst(QStringLiteral("paese = 7"));
    EXPECT_FALSE(distinct.noMatch());
    EXPECT_EQ(distinct.absolutePosition(), 1);

    Recordset grouped = d.openRecordset(QStringLiteral("select paese, count(*) as n from people group by paese order by n desc"));
    ASSERT_EQ(grouped.recordCount(), 2);
    EXPECT_EQ(grouped.value(QStringLiteral("n")).toInt(), 3);
    Recordset counted = d.openRecordset(QStringLiteral("select count(*) from people"));
    EXPECT_EQ(counted.recordCount(), 1);
    EXPECT_EQ(counted.value(0).toInt(), 4);
    Recordset joined = d.openRecordset(QStringLiteral("select a.cognome, b.cognome from people a, people b where a.id = b.id + 1"));
    EXPECT_EQ(joined.recordCount(), 3);
    Recordset snap = d.openRecordset(QStringLiteral("people"), RecordsetType::Snapshot);
    d.execute(QStringLiteral("delete * from people"));
    EXPECT_EQ(snap.recordCount(), 4);
    EXPECT_EQ(snap.value(1), QVariant(QStringLiteral("ROSSI")));  // a copy taken at open
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("delete from people")), 3219);
}

TEST_F(DbTest, RequeryRunsTheQueryAgain)
{
    addPeople({{"A", 1}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese = 1"));
    d.execute(QStringLiteral("UPDATE people SET paese = 1"));
    addPeople({{"B", 1}});
    EXPECT_EQ(rs.recordCount(), 1);
    rs.requery();
    EXPECT_EQ(rs.recordCount(), 2);
    EXPECT_EQ(rs.absolutePosition(), 0);
}

TEST_F(DbTest, AKeysetOfAMillionRowsOpensQuickly)
{
    sqlite3 *h = db::NativeAccess::handle(d);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                              "INSERT INTO people (cognome, paese) SELECT 'C' || (i % 1000), i % 7 FROM n; COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    QElapsedTimer t;
    t.start();
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese <> 3"));
    rs.moveLast();
    const int count = rs.recordCount();
    const qint64 opened = t.elapsed();
    EXPECT_EQ(count, 1000000 - 142857);
    rs.setAbsolutePosition(500000);
    EXPECT_FALSE(rs.value(1).toString().isEmpty());
    rs.findFirst(QStringLiteral("id = 999999"));
    EXPECT_FALSE(rs.noMatch());
    const qint64 total = t.elapsed();
    RecordProperty("open_ms", int(opened));
    EXPECT_LT(opened, 1000);
    EXPECT_LT(total, 1500);
}

TEST_F(DbTest, PositionsStayRightThroughManyDeletesAndAdditions)
{
    std::vector<std::pair<QString, int>> rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back({QStringLiteral("P"), i});
    std::vector<int> model = addPeople(rows);  // the live ids in keyset order
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    Recordset reader = rs.clone();
    quint32 seed = 7;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(n));
    };
    for (int step = 0; step < 150; ++step) {
        if (next(4) == 0) {
            rs.addNew();
            rs.setValue(QStringLiteral("cognome"), QStringLiteral("N"));
            rs.update();
            rs.setBookmark(rs.lastModified());
            model.push_back(rs.value(0).toInt());
        } else if (!model.empty()) {
            const int k = next(int(model.size()));
            rs.setAbsolutePosition(k);
            ASSERT_EQ(rs.value(0).toInt(), model[size_t(k)]);
            rs.deleteRecord();
            model.erase(model.begin() + k);
        }
        ASSERT_EQ(reader.recordCount(), int(model.size()));
        for (int k = 0; k < int(model.size()); k += 1 + next(5)) {
            reader.setAbsolutePosition(k);
            ASSERT_EQ(reader.value(0).toInt(), model[size_t(k)]) << "step " << step << " position " << k;
            ASSERT_EQ(reader.absolutePosition(), k);
        }
    }
    // a walk from the first row meets exactly the live rows
    EXPECT_EQ(walkIds(reader), model);
}

// One pass over the source gives the fields of exactly the recordset's rows: those it was opened with,
// the rows it added, not the rows it deleted nor those of the table outside its condition.
TEST_F(DbTest, ForEachRowReadsTheRecordsetsRowsInOnePass)
{
    addPeople({{"A", 1}, {"B", 2}, {"C", 1}, {"D", 3}, {"E", 1}});
    const auto leggi = [](const Recordset &rs) {
        QStringList out;
        rs.forEachRow({rs.fieldIndex(QStringLiteral("cognome")), rs.fieldIndex(QStringLiteral("paese"))},
                      [&](const QVariantList &r) { out << r[0].toString() + r[1].toString(); });
        out.sort();
        return out;
    };
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese = 1 order by cognome desc"));
    EXPECT_EQ(leggi(rs), (QStringList{"A1", "C1", "E1"}));
    rs.moveFirst();  // E
    rs.deleteRecord();
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("F"));
    rs.setValue(QStringLiteral("paese"), 7);  // outside the condition, but a row of this recordset now
    rs.update();
    EXPECT_EQ(leggi(rs), (QStringList{"A1", "C1", "F7"}));
    EXPECT_EQ(leggi(rs.clone()), leggi(rs));
    // The same rows summed by the database: A, C and F, not E nor the rows outside the condition.
    EXPECT_EQ(rs.sumColumns({rs.fieldIndex(QStringLiteral("paese"))}), std::vector<double>{9.0});
    // A whole number beyond its field's range is refused, as reading it would be.
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET eta = 40000 WHERE cognome = 'A'", nullptr, nullptr, nullptr);
    EXPECT_VBERROR(rs.sumColumns({rs.fieldIndex(QStringLiteral("eta"))}), 6);
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET eta = -32768 WHERE cognome = 'A'", nullptr, nullptr, nullptr);
    EXPECT_EQ(rs.sumColumns({rs.fieldIndex(QStringLiteral("eta"))}), std::vector<double>{-32768.0});

    // Ids far apart, and a snapshot.
    sqlite3_exec(db::NativeAccess::handle(d), "INSERT INTO people (id, cognome, paese) VALUES (2000000000, 'Z', 1)", nullptr, nullptr, nullptr);
    EXPECT_EQ(leggi(d.openRecordset(QStringLiteral("select * from people where paese = 1"))), (QStringList{"A1", "C1", "Z1"}));
    const Recordset snap = d.openRecordset(QStringLiteral("select cognome, paese from people where paese = 1 union select cognome, paese from people where paese = 2"));
    EXPECT_EQ(leggi(snap), (QStringList{"A1", "B2", "C1", "Z1"}));
    EXPECT_VBERROR(rs.forEachRow({99}, [](const QVariantList &) {}), 3265);
}

// Some fields of the current row read together give what value() gives for each, in every state of the
// row: read alone, already read, under an edit, deleted elsewhere, out of its field's range, of a
// snapshot; and the row's other fields read afterwards are the stored ones.
TEST_F(DbTest, SomeFieldsOfARowReadTogetherAreThoseValueGives)
{
    addPeople({{"A", 1}, {"B", 2}, {"C", 3}});
    sqlite3 *h = db::NativeAccess::handle(d);
    sqlite3_exec(h, "UPDATE people SET quota = 2.5, nato = '2001-02-03', doppio = 1 WHERE paese = 2", nullptr, nullptr, nullptr);
    const auto campi = [](const Recordset &rs) {
        std::vector<int> out;
        for (const char *n : {"nato", "cognome", "quota", "doppio", "paese"})
            out.push_back(rs.fieldIndex(QString::fromLatin1(n)));
        return out;
    };
    const auto unoAUno = [&](const Recordset &rs) {
        QVariantList out;
        for (int i : campi(rs))
            out << rs.value(i);
        return out;
    };
    for (const char *sql : {"select * from people order by paese desc",
                            "select cognome, paese, quota, nato, doppio from people order by paese desc",
                            "select cognome, paese, quota, nato, doppio from people where paese < 3 union "
                            "select cognome, paese, quota, nato, doppio from people where paese = 3 order by 2 desc"}) {
        SCOPED_TRACE(sql);
        Recordset rs = d.openRecordset(QString::fromLatin1(sql));
        Recordset altro = d.openRecordset(QString::fromLatin1(sql));
        for (; !rs.eof(); rs.moveNext(), altro.moveNext()) {
            const QVariantList insieme = rs.values(campi(rs));
            EXPECT_EQ(insieme, unoAUno(altro));
            for (qsizetype k = 0; k < insieme.size(); ++k)
                EXPECT_EQ(insieme[k].typeId(), unoAUno(altro)[k].typeId()) << k;
            EXPECT_EQ(rs.values(campi(rs)), insieme);  // the row read whole meanwhile
            EXPECT_EQ(rs.value(QStringLiteral("cognome")), altro.value(QStringLiteral("cognome")));
        }
    }
    Recordset rs = d.openRecordset(QStringLiteral("select * from people order by paese"));
    const std::vector<int> cognome{rs.fieldIndex(QStringLiteral("cognome"))};
    rs.edit();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("modificato"));
    EXPECT_EQ(rs.values(cognome), QVariantList{QStringLiteral("modificato")});
    rs.cancelUpdate();
    rs.moveNext();  // B, deleted by another program before it is read
    sqlite3_exec(h, "DELETE FROM people WHERE cognome = 'B'", nullptr, nullptr, nullptr);
    EXPECT_VBERROR(rs.values(cognome), 3167);
    rs.moveNext();  // C, a whole number beyond its field's range
    sqlite3_exec(h, "UPDATE people SET eta = 40000 WHERE cognome = 'C'", nullptr, nullptr, nullptr);
    EXPECT_VBERROR(rs.values({rs.fieldIndex(QStringLiteral("eta"))}), 6);
    EXPECT_EQ(rs.values(cognome), QVariantList{QStringLiteral("C")});
    EXPECT_VBERROR(rs.values({99}), 3265);
    rs.moveNext();
    EXPECT_VBERROR(rs.values(cognome), 3021);
}

// The fields a statement reads, named by SQLite, once each, those of its conditions and functions too;
// a statement naming a field the table lacks is refused as running it would be.
TEST_F(DbTest, FieldsReadAreThoseTheStatementReads)
{
    EXPECT_EQ(d.fieldsRead(QStringLiteral("select (1 = 1 and datediff(\"m\", nato, datevalue(\"15/01/2026\")) <= 3) from people")),
              QStringList{QStringLiteral("people.nato")});
    EXPECT_EQ(d.fieldsRead(QStringLiteral("select (1 = 1 and COGNOME = \"A\" and (paese = 1 or cognome is null)) from people")),
              (QStringList{QStringLiteral("people.cognome"), QStringLiteral("people.paese")}));
    EXPECT_EQ(d.fieldsRead(QStringLiteral("select (1 = 1) from people")), QStringList{});
    EXPECT_VBERROR(d.fieldsRead(QStringLiteral("select (1 = 1 and nessuno = 1) from people")), 3061);
    // Reading goes on as before afterwards, a read transaction's refusal of writes included.
    addPeople({{"A", 1}});
    {
        const db::ReadTransaction lettura(d);
        EXPECT_EQ(d.fieldsRead(QStringLiteral("select eta from people")), QStringList{QStringLiteral("people.eta")});
        EXPECT_VBERROR(d.execute(QStringLiteral("UPDATE people SET paese = 2")), 3027);
    }
    d.execute(QStringLiteral("UPDATE people SET paese = 2"));
}

// A query read row by row gives the rows in its own order with the values a snapshot of it reads, the
// old dialect and its text comparison included; a value beyond its field's range and a statement that
// returns no rows are refused.
TEST_F(DbTest, DatabaseForEachRowReadsAQueryInItsOrderAsASnapshotWould)
{
    addPeople({{"bianchi", 2}, {"Rossi", 1}, {"BIANCHI", 1}, {"verdi", 3}});
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET quota = 2.5, nato = '2001-02-03', doppio = 1 WHERE paese = 3", nullptr,
                 nullptr, nullptr);
    const QString sql = QStringLiteral("select cognome, paese, quota, nato, doppio, Len(cognome) from people "
                                       "where cognome <> \"ROSSI\" order by paese desc, cognome");
    QList<QVariantList> letti;
    d.forEachRow(sql, [&](const QVariantList &r) { letti << r; });
    QList<QVariantList> attesi;
    for (Recordset snap = d.openRecordset(sql, RecordsetType::Snapshot); !snap.eof(); snap.moveNext())
        attesi << snap.values();
    ASSERT_EQ(letti.size(), 3);
    EXPECT_EQ(letti, attesi);
    EXPECT_EQ(letti[0][0].toString(), QStringLiteral("verdi"));
    EXPECT_EQ(letti[0][3].toDate(), QDate(2001, 2, 3));
    for (int k = 0; k < letti[0].size(); ++k)
        EXPECT_EQ(letti[0][k].typeId(), attesi[0][k].typeId()) << k;

    int righe = 0;
    d.forEachRow(QStringLiteral("select * from people where paese = 99"), [&](const QVariantList &) { ++righe; });
    EXPECT_EQ(righe, 0);
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET eta = 40000 WHERE paese = 2", nullptr, nullptr, nullptr);
    EXPECT_VBERROR(d.forEachRow(QStringLiteral("select eta from people order by paese desc"), [&](const QVariantList &) { ++righe; }), 6);
    EXPECT_EQ(righe, 1);  // the rows before it were handed over
    EXPECT_VBERROR(d.forEachRow(QStringLiteral("select nessuno from people"), [](const QVariantList &) {}), 3061);
}

// Sums asked again follow every change: a write of this connection, of another one, a row added through
// the recordset, and writes undone by a rollback, whole or of a nested transaction.
TEST_F(DbTest, SumsAskedAgainFollowEveryChangeOfTheData)
{
    addPeople({{"A", 1}, {"B", 2}, {"C", 3}});
    Recordset rs = d.openRecordset(QStringLiteral("select * from people where paese < 10"));
    const std::vector<int> paese{rs.fieldIndex(QStringLiteral("paese"))};
    const auto somma = [&] { return rs.sumColumns(paese).at(0); };
    EXPECT_EQ(somma(), 6.0);
    EXPECT_EQ(somma(), 6.0);
    d.execute(QStringLiteral("UPDATE people SET paese = 4 WHERE cognome = \"C\""));
    EXPECT_EQ(somma(), 7.0);
    {
        sqlite3 *altra = nullptr;  // another program
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &altra), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(altra, "UPDATE people SET paese = 5 WHERE paese = 4", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(altra);
    }
    EXPECT_EQ(somma(), 8.0);
    rs.addNew();
    rs.setValue(QStringLiteral("paese"), 100);  // outside the condition, a row of the recordset all the same
    rs.update();
    EXPECT_EQ(somma(), 108.0);
    db::NativeAccess::beginTrans(d);
    d.execute(QStringLiteral("UPDATE people SET paese = 0 WHERE paese = 100"));
    EXPECT_EQ(somma(), 8.0);
    db::NativeAccess::beginTrans(d);
    d.execute(QStringLiteral("UPDATE people SET paese = 0"));
    EXPECT_EQ(somma(), 0.0);
    db::NativeAccess::rollback(d);  // the nested one
    EXPECT_EQ(somma(), 8.0);
    db::NativeAccess::rollback(d);
    EXPECT_EQ(somma(), 108.0);
    rs.moveFirst();
    rs.deleteRecord();
    EXPECT_EQ(somma(), 107.0);
}
