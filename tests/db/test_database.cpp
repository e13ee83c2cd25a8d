// Files, table definitions, value conversion and refusals, transactions, two connections.
#include "fixture.h"
#include "platform/db/native.h"
#include "platform/db/openfiles.h"

#include <QDateTime>
#include <QFile>
#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/db/transaction.h"
#include "platform/runtime/swapfile.h"

using namespace db;

namespace {
// Reads the first column of the first row straight through the SQLite handle, skipping the
// Recordset's conversions, so a test can see the exact text the engine stored; answers an empty
// string when the query yields no row.
QString storedText(Database &d, const QString &sql)
{
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db::NativeAccess::handle(d), sql.toUtf8().constData(), -1, &s, nullptr);
    QString out;
    if (sqlite3_step(s) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    // The statement is finalized on both paths, with or without a row, so no prepared statement
    // outlives the helper.
    sqlite3_finalize(s);
    return out;
}
}

// Neither a text file nor an empty file with the database extension may open. Both must raise 3343
// with a description that starts with the Italian message and contains the path, and a failed open
// must leave the file out of the open-file registry.
TEST(DbFiles, FilesThatAreNotDatabasesFailToOpenWithTheirName)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("x.mdb"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Standard Jet DB? no, just some text that is long enough to fill a header..............\n");
    f.close();
    const QString empty = dir.filePath(QStringLiteral("vuoto.mdb"));
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.close();
    // The same checks run for both files, so an empty file may not take a different path from a
    // short garbage one.
    for (const QString &p : {text, empty}) {
        try {
            openDatabase(p);
            ADD_FAILURE() << "opened " << qPrintable(p);
        } catch (const VbError &err) {
            EXPECT_EQ(err.number(), 3343);
            EXPECT_TRUE(err.description().contains(p)) << qPrintable(err.description());
            EXPECT_TRUE(err.description().startsWith(QStringLiteral("Formato di database non riconosciuto")));
        }
        // A failed open must not leave the path registered as in use, or later openings and swaps
        // of that file would see it held.
        EXPECT_FALSE(fileInUse(p));
    }
    // A path that does not exist raises 3024, while a directory is treated like a file that is not
    // a database and raises 3343.
    EXPECT_VBERROR(openDatabase(dir.filePath(QStringLiteral("manca.mdb"))), 3024);
    EXPECT_VBERROR(openDatabase(dir.path()), 3343);
}

TEST(DbFiles, ClosingADatabaseThatFailedToOpenRaises)
{
    // the archive check: open in a failing step, then close, which reports the failure
    Database d;
    // tryStep reports the failure as false and leaves d default-constructed, so closing it raises
    // 91; closing a database twice raises 3420 instead.
    EXPECT_FALSE(tryStep([&] { d = openDatabase(QStringLiteral("/nonexistent/a.mdb")); }));
    EXPECT_VBERROR(d.close(), 91);

    QTemporaryDir dir;
    Database ok = createDatabase(dir.filePath(QStringLiteral("a.mdb")));
    ok.close();
    EXPECT_VBERROR(ok.close(), 3420);
}

TEST(DbFiles, CreateRefusesAnExistingFileAndMakesAFileOthersCanOpen)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("tempX.mdb"));
    // The connection string with language, code page and country is accepted on creation; the file
    // must not be empty afterwards.
    Database d = createDatabase(p, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    EXPECT_TRUE(QFileInfo(p).size() > 0);
    // Creating over an existing file is refused with 3204 even while the first handle is still
    // open.
    EXPECT_VBERROR(createDatabase(p), 3204);
    d.close();
    // After closing, a plain open of the same path works and name() answers the path exactly as
    // given.
    Database again = openDatabase(p);
    EXPECT_TRUE(again.isOpen());
    EXPECT_EQ(again.name(), p);
}

// A database made anew to replace a file (the language file) is as private as that file from its first
// byte, and so is the journal the engine keeps beside it while it is written; the swap then puts it in.
TEST(DbFiles, ANewDatabaseReplacingAFileIsAsPrivateAsItFromTheStartJournalToo)
{
    QTemporaryDir dir;
    // With a umask of 022 a new file would normally come out 0644, so 0600 on the work file and
    // journal can only come from copying the replaced file's mode; the old mask is restored
    // afterwards.
    const mode_t maschera = ::umask(022);
    const QString p = dir.filePath(QStringLiteral("english.mdb"));
    testutil::writeFile(p, "vecchio");
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0600), 0);
    const auto modo = [](const QString &f) {
        struct stat st {};
        // Only the permission bits are compared (mask 07777); a missing file answers -1, so a
        // journal that was never created fails the check instead of passing.
        return ::lstat(QFile::encodeName(f).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    {
        vb::SwapFile nuovo(p);
        // The database is created on the swap's work path, not on p, so the original file stays
        // untouched until the swap commits.
        Database d = createDatabase(nuovo);
        EXPECT_EQ(modo(nuovo.workPath()), 0600);
        {
            WriteTransaction scrittura(d);
            TableDef t(QStringLiteral("lingua"));
            t.appendField(createField(QStringLiteral("Italiano"), dbMemo));
            d.appendTableDef(t);
            // The journal is checked inside the write transaction, after a table is added and
            // before commit, because that is when it exists beside the work file.
            EXPECT_EQ(modo(nuovo.workPath() + QStringLiteral("-journal")), 0600);
            scrittura.commit();
        }
        // The database is closed before the swap commits; only after both does the test look at
        // the final path.
        d.close();
        nuovo.commit();
    }
    ::umask(maschera);
    // The replaced file keeps 0600 and holds the new table, so the swap put the new content in
    // place.
    EXPECT_EQ(modo(p), 0600);
    Database again = openDatabase(p);
    EXPECT_TRUE(again.hasTable(QStringLiteral("lingua")));
    again.close();
}

// The fixture's people table is reopened first, so every check below reads definitions that were
// saved to the file, not ones cached by the connection that made them.
TEST_F(DbTest, TableDefsKeepTypesSizesOrderAndSurviveReopening)
{
    d.close();
    d = openDatabase(path);
    // The engine's own sqlite_ tables must never appear in the list, though the MSysFields table
    // that holds the field definitions does.
    const QStringList names = d.tableNames();
    EXPECT_TRUE(names.contains(QStringLiteral("people")));
    EXPECT_TRUE(names.contains(QStringLiteral("MSysFields")));
    for (const QString &n : names)
        EXPECT_FALSE(n.startsWith(QStringLiteral("sqlite_"))) << qPrintable(n);
    // Table lookups ignore letter case, yet name() answers the name in the case it was stored,
    // "people".
    EXPECT_TRUE(d.hasTable(QStringLiteral("PEOPLE")));
    EXPECT_VBERROR(d.tableDef(QStringLiteral("manca")), 3265);

    TableDef t = d.tableDef(QStringLiteral("People"));
    EXPECT_EQ(t.name(), QStringLiteral("people"));
    struct Want {
        const char *name;
        int type, size;
        bool azl;
    };
    // Each row gives a field's name, type code, size and allowZeroLength in declared order; only
    // cognome allows the empty text, and note reports size 0.
    const Want want[] = {{"id", 4, 4, false},      {"cognome", 10, 20, true}, {"nome", 10, 10, false},
                         {"eta", 3, 2, false},     {"paese", 4, 4, false},    {"nato", 8, 8, false},
                         {"quota", 7, 8, false},   {"doppio", 1, 1, false},   {"note", 12, 0, false}};
    ASSERT_EQ(t.fieldCount(), 9);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(t.field(i).name, QLatin1String(want[i].name));
        EXPECT_EQ(t.field(i).type, want[i].type);
        EXPECT_EQ(t.field(i).size, want[i].size);
        EXPECT_EQ(t.field(i).allowZeroLength, want[i].azl);
    }
    EXPECT_TRUE(t.field(0).autoIncrement);
    // Field lookups by name also ignore case; an unknown name raises 3265, as an unknown table
    // does.
    EXPECT_EQ(t.fieldIndex(QStringLiteral("COGNOME")), 1);
    EXPECT_EQ(t.field(QStringLiteral("Nato")).type, dbDate);
    EXPECT_VBERROR(t.field(QStringLiteral("manca")), 3265);

    // a recordset's fields carry the declared types too
    Recordset rs = d.openRecordset(QStringLiteral("select nome, eta, cognome as c from people"));
    // Even through a query with an alias, the recordset's fields keep the table's declared size
    // and type, and fieldName answers the alias.
    EXPECT_EQ(rs.fieldDef(0).size, 10);
    EXPECT_EQ(rs.fieldDef(1).type, dbInteger);
    EXPECT_EQ(rs.fieldName(2), QStringLiteral("c"));
    EXPECT_EQ(rs.fieldDef(2).type, dbText);
}

TEST_F(DbTest, AppendingAFieldPutsItLastOnceAndAllowZeroLengthAppliesToTextOnly)
{
    // One row exists before the field is added, so the test covers what old rows read for a new
    // column.
    addPeople({{QStringLiteral("ROSSI"), 1}});
    TableDef t = d.tableDef(QStringLiteral("PEOPLE"));
    t.appendField(createField(QStringLiteral("extra"), dbBoolean));
    // A duplicate field name is refused with 3191 whatever its case and type, on the same TableDef
    // and on one fetched afresh that already sees "extra".
    EXPECT_VBERROR(t.appendField(createField(QStringLiteral("EXTRA"), dbBoolean)), 3191);
    EXPECT_VBERROR(d.tableDef(QStringLiteral("people")).appendField(createField(QStringLiteral("Extra"), dbText, 5)), 3191);

    // the upgrade's loop: every field but id allows the empty text where that applies
    TableDef u = d.tableDef(QStringLiteral("people"));
    int refused = 0;
    // The loop starts at 1 to leave id alone and visits the 9 remaining fields; cognome, nome and
    // note are text or memo and accept, so 6 are refused.
    for (int i = 1; i < u.fieldCount(); ++i)
        if (!tryStep([&] { u.setAllowZeroLength(i, true); }))
            ++refused;
    EXPECT_EQ(refused, 6);  // eta, paese, nato, quota, doppio, extra refuse; id is not touched
    d.close();
    d = openDatabase(path);
    TableDef v = d.tableDef(QStringLiteral("people"));
    // After reopening, extra is saved as the tenth field with its Boolean type, and the accepted
    // allowZeroLength changes are kept.
    ASSERT_EQ(v.fieldCount(), 10);
    EXPECT_EQ(v.field(9).name, QStringLiteral("extra"));
    EXPECT_EQ(v.field(9).type, dbBoolean);
    EXPECT_TRUE(v.field(QStringLiteral("nome")).allowZeroLength);
    EXPECT_TRUE(v.field(QStringLiteral("note")).allowZeroLength);
    // the old row reads the new Boolean as False
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    // The row that existed before the field was added reads False, not Null.
    EXPECT_EQ(rs.value(QStringLiteral("extra")), QVariant(false));
    // and "" may now be written to nome
    rs.edit();
    rs.setValue(QStringLiteral("nome"), QString());
    // nome now allows the empty text, so the update that stores it goes through.
    EXPECT_NO_THROW(rs.update());
}

TEST_F(DbTest, ATextFieldCanBeWidenedAndKeepsItsNewSize)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    TableDef t = d.tableDef(QStringLiteral("people"));
    // Widening works on a text field with data in it; a numeric field or a memo raises 3219, and a
    // text size of 256 raises 3001.
    t.setSize(t.fieldIndex(QStringLiteral("cognome")), 40);
    EXPECT_VBERROR(t.setSize(t.fieldIndex(QStringLiteral("eta")), 40), 3219);
    EXPECT_VBERROR(t.setSize(t.fieldIndex(QStringLiteral("note")), 40), 3219);
    EXPECT_VBERROR(t.setSize(t.fieldIndex(QStringLiteral("nome")), 256), 3001);
    // Reopening proves the new size 40 was saved and that the refused 256 left nome at 10.
    d.close();
    d = openDatabase(path);
    EXPECT_EQ(d.tableDef(QStringLiteral("people")).field(QStringLiteral("cognome")).size, 40);
    EXPECT_EQ(d.tableDef(QStringLiteral("people")).field(QStringLiteral("nome")).size, 10);
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    rs.edit();
    // A value of exactly the new size fits, and one character more raises 3163 already in
    // setValue, before update.
    rs.setValue(QStringLiteral("cognome"), QString(40, u'X'));
    EXPECT_NO_THROW(rs.update());
    rs.edit();
    EXPECT_VBERROR(rs.setValue(QStringLiteral("cognome"), QString(41, u'X')), 3163);
}

TEST_F(DbTest, NewTablesRefuseDuplicatesAndEmptyDefinitions)
{
    TableDef t(QStringLiteral("People"));
    t.appendField(createField(QStringLiteral("a"), dbText, 5));
    // A table name that exists in another case raises 3010, and a definition with no fields raises
    // 3264.
    EXPECT_VBERROR(d.appendTableDef(t), 3010);
    EXPECT_VBERROR(d.appendTableDef(TableDef(QStringLiteral("vuota"))), 3264);
    // After a failed appendTableDef the TableDef still refuses a duplicate field name ignoring
    // case; an unknown type code raises 3001 in createField.
    EXPECT_VBERROR(t.appendField(createField(QStringLiteral("A"), dbLong)), 3191);
    EXPECT_VBERROR(createField(QStringLiteral("x"), 99), 3001);
    // a scratch table without a key: rows still come in insertion order
    TableDef dati(QStringLiteral("Dati"));
    // dati has no key field, so the test checks that reading follows insertion order rather than
    // any sorting by value.
    dati.appendField(createField(QStringLiteral("paese"), dbText, 30));
    dati.appendField(createField(QStringLiteral("n"), dbInteger));
    d.appendTableDef(dati);
    Recordset rs = d.openRecordset(QStringLiteral("dati"));
    for (const char *p : {"b", "a", "c"}) {
        rs.addNew();
        rs.setValue(0, QString::fromLatin1(p));
        rs.update();
    }
    // requery reads the table again, so the order seen is the stored order, not the recordset's
    // memory of its own additions.
    rs.requery();
    QStringList seen;
    for (; !rs.eof(); rs.moveNext())
        seen << rs.value(0).toString();
    EXPECT_EQ(seen, (QStringList{"b", "a", "c"}));
}

// Writes the old engine refused, and the conversions it made.
TEST_F(DbTest, WritesConvertByTypeAndRefuseWhatTheOldEngineRefused)
{
    // Each case names a field of the fixture's people table, a value to write, the expected error
    // or 0, and the value read back after update.
    struct Case {
        const char *field;
        QVariant value;
        int error;       // 0: accepted
        QVariant reads;  // what the field reads afterwards
    };
    // Integer fields round halves to even (2.5 gives 2, "3.5" gives 4) and trim spaces around
    // digits; eta accepts -32768, the lowest 16-bit value, yet refuses 40000; quota reads "1,5"
    // with a comma as 1.5; Boolean maps any nonzero number to True and Null to False; dates read
    // day/month/year and refuse 31 February; id refuses writes.
    const Case cases[] = {
        {"paese", QStringLiteral("abc"), 3421, {}},
        {"paese", QStringLiteral(""), 3421, {}},
        {"paese", QStringLiteral(" 12 "), 0, 12},
        {"paese", 2.5, 0, 2},            // half to even
        {"paese", QStringLiteral("3.5"), 0, 4},
        {"paese", 3000000000.0, 6, {}},
        {"eta", 40000, 6, {}},
        {"eta", -32768, 0, -32768},
        {"eta", QStringLiteral("12ab"), 3421, {}},
        {"quota", QStringLiteral("1,5"), 0, 1.5},
        {"quota", QStringLiteral("x"), 3421, {}},
        {"cognome", QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"), 3163, {}},  // 21 > 20
        {"cognome", QStringLiteral("ABCDEFGHIJKLMNOPQRST"), 0, QStringLiteral("ABCDEFGHIJKLMNOPQRST")},
        {"cognome", 42, 0, QStringLiteral("42")},
        {"doppio", QStringLiteral("forse"), 3421, {}},
        {"doppio", true, 0, true},
        {"doppio", 5, 0, true},
        {"doppio", QVariant(), 0, false},
        {"nato", QStringLiteral("31/02/2020"), 3421, {}},
        {"nato", QStringLiteral("15/06/2026"), 0, QDate(2026, 6, 15)},
        {"nato", QStringLiteral("abc"), 3421, {}},
        {"id", 5, 3164, {}},
        {"nome", QVariant(), 0, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.value.toString().toStdString());
        // A new recordset per case keeps a refused write from leaving a pending edit for the next
        // case.
        Recordset rs = d.openRecordset(QStringLiteral("people"));
        rs.addNew();
        // For a refusal the error must come from setValue itself; the row is never updated, so a
        // refused case adds nothing to the table.
        if (c.error) {
            EXPECT_VBERROR(rs.setValue(QLatin1String(c.field), c.value), c.error);
            continue;
        }
        rs.setValue(QLatin1String(c.field), c.value);
        rs.update();
        // Moving to lastModified puts the cursor on the row just written, so the value is read
        // back from the stored record and not from the edit buffer.
        rs.setBookmark(rs.lastModified());
        EXPECT_EQ(rs.value(QLatin1String(c.field)), c.reads);
    }
}

TEST_F(DbTest, EmptyTextIsRefusedOnUpdateWhereNotAllowedAndTheEditStaysPending)
{
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    rs.addNew();
    // A null QString is Null, not the empty text, so it passes even where the empty text would be
    // refused.
    rs.setValue(QStringLiteral("cognome"), QString());  // allowed here
    rs.setValue(QStringLiteral("nome"), QStringLiteral(""));
    // The empty text on nome is refused only at update, with 3315; the record stays in add mode
    // and nothing is counted as added.
    EXPECT_VBERROR(rs.update(), 3315);
    EXPECT_EQ(rs.editMode(), Recordset::EditAdd);
    EXPECT_EQ(rs.recordCount(), 0);
    // Fixing the offending field and calling update again completes the pending add.
    rs.setValue(QStringLiteral("nome"), QStringLiteral("MARIO"));
    rs.update();
    EXPECT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(rs.editMode(), Recordset::EditNone);
    // With no edit in progress both update and setValue raise 3020.
    EXPECT_VBERROR(rs.update(), 3020);
    EXPECT_VBERROR(rs.setValue(1, QStringLiteral("x")), 3020);
}

TEST_F(DbTest, BooleansAreStoredAsMinusOneAndDatesAsIsoText)
{
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("A"));
    rs.setValue(QStringLiteral("doppio"), true);
    rs.setValue(QStringLiteral("nato"), QDate(1950, 1, 31));
    rs.update();
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("B"));
    rs.setValue(QStringLiteral("nato"), QDateTime(QDate(2026, 6, 15), QTime(13, 45, 10)));
    rs.update();

    // Raw reads show True stored as -1 and dates as ISO text, with a space and the time only when
    // there is a time part.
    EXPECT_EQ(storedText(d, QStringLiteral("SELECT doppio FROM people WHERE cognome = 'A'")), QStringLiteral("-1"));
    EXPECT_EQ(storedText(d, QStringLiteral("SELECT nato FROM people WHERE cognome = 'A'")), QStringLiteral("1950-01-31"));
    EXPECT_EQ(storedText(d, QStringLiteral("SELECT nato FROM people WHERE cognome = 'B'")), QStringLiteral("2026-06-15 13:45:10"));

    // Because True is stored as -1, a query written with doppio = -1 finds it and the field reads
    // back as true; a stored date alone reads as a QDate and one with a time as a QDateTime.
    Recordset marked = d.openRecordset(QStringLiteral("select * from people where doppio = -1"));
    ASSERT_EQ(marked.recordCount(), 1);
    EXPECT_EQ(marked.value(QStringLiteral("doppio")), QVariant(true));
    EXPECT_EQ(marked.value(QStringLiteral("nato")), QVariant(QDate(1950, 1, 31)));
    Recordset b = d.openRecordset(QStringLiteral("select * from people where doppio = 0"));
    // Row B never had doppio set, yet doppio = 0 finds it, so an unset Boolean is stored as 0; its
    // unset eta still reads Null.
    EXPECT_EQ(b.value(QStringLiteral("nato")), QVariant(QDateTime(QDate(2026, 6, 15), QTime(13, 45, 10))));
    EXPECT_EQ(b.value(QStringLiteral("eta")), QVariant());  // Null

    // execute answers the number of rows changed, here both rows.
    EXPECT_EQ(d.execute(QStringLiteral("UPDATE people SET doppio=0")), 2);
    EXPECT_EQ(d.openRecordset(QStringLiteral("select * from people where doppio = -1")).recordCount(), 0);
}

TEST_F(DbTest, IdsAreNeverReusedAfterADelete)
{
    const std::vector<int> ids = addPeople({{"A", 1}, {"B", 1}, {"C", 1}});
    // addPeople answers the new ids; the fixture starts them at 1.
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    // The form's "delete * from" syntax is accepted and answers the count of rows deleted.
    EXPECT_EQ(d.execute(QStringLiteral("delete * from people where id = 3")), 1);
    d.close();
    // Reopening before the next insert shows the highest id ever used is kept in the file, so the
    // new row takes 4, not the freed 3.
    d = openDatabase(path);
    EXPECT_EQ(addPeople({{"D", 1}}), std::vector<int>{4});
}

TEST_F(DbTest, TransactionsCommitRollBackAndNest)
{
    // Rolling back the only transaction removes the row added inside it.
    db::NativeAccess::beginTrans(d);
    addPeople({{"A", 1}});
    db::NativeAccess::rollback(d);
    EXPECT_EQ(d.openRecordset(QStringLiteral("people")).recordCount(), 0);

    db::NativeAccess::beginTrans(d);
    addPeople({{"B", 1}});
    // In a nested transaction the inner rollback drops only C, and the outer commit keeps B.
    db::NativeAccess::beginTrans(d);
    addPeople({{"C", 1}});
    db::NativeAccess::rollback(d);
    db::NativeAccess::commitTrans(d);
    Recordset rs = d.openRecordset(QStringLiteral("people"));
    ASSERT_EQ(rs.recordCount(), 1);
    // Column 1 holds the surname that addPeople wrote, the first item of each pair.
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("B")));
    // Committing with no transaction open raises 3034.
    EXPECT_VBERROR(db::NativeAccess::commitTrans(d), 3034);
}

TEST_F(DbTest, ASecondConnectionSeesWritesAtOnce)
{
    addPeople({{"A", 1}});
    // The recordset stays open across the other connection's work, sorted by surname so that A
    // comes first and B last.
    Recordset held = d.openRecordset(QStringLiteral("select * from people order by cognome"));  // held like the list's
    held.moveLast();

    Database other = openDatabase(path);
    // The second connection sees the first connection's row at once, with no commit step between
    // them.
    EXPECT_EQ(other.openRecordset(QStringLiteral("people")).recordCount(), 1);

    held.addNew();
    held.setValue(QStringLiteral("cognome"), QStringLiteral("B"));
    held.update();
    // Editing the row that addNew just made also reaches the other connection; ordering by id puts
    // A first, and the test expects its paese to read 9.
    held.edit();
    held.setValue(QStringLiteral("paese"), 9);
    held.update();
    Recordset seen = other.openRecordset(QStringLiteral("select * from people order by id"));
    ASSERT_EQ(seen.recordCount(), 2);
    EXPECT_EQ(seen.value(QStringLiteral("paese")).toInt(), 9);

    // and the other way round: the holder reads the other's change when it comes back to the row
    other.execute(QStringLiteral("UPDATE people SET paese = 5 WHERE cognome = 'A'"));
    // Returning to A re-reads the row, so the other connection's UPDATE shows through the held
    // recordset.
    held.moveFirst();
    EXPECT_EQ(held.value(QStringLiteral("paese")).toInt(), 5);
    other.execute(QStringLiteral("delete * from people where cognome = 'B'"));
    held.moveLast();  // B, the new row, deleted by the other connection
    // Reading a field of a row deleted by the other connection raises 3167 rather than answering
    // stale values.
    EXPECT_VBERROR(held.value(0), 3167);
    other.close();
}

TEST_F(DbTest, FileInUseWhileAnyConnectionHoldsIt)
{
    // The path with "/./" in it names the same file, and fileInUse must treat both spellings as
    // the same file.
    const QString viaOtherName = dir.path() + QStringLiteral("/./archivio.mdb");
    EXPECT_TRUE(fileInUse(path));
    EXPECT_TRUE(fileInUse(viaOtherName));
    Database second = openDatabase(viaOtherName);
    // Closing the fixture's handle leaves the file in use while the second connection still holds
    // it.
    d.close();
    EXPECT_TRUE(fileInUse(path));
    Recordset rs = second.openRecordset(QStringLiteral("people"));
    second.close();
    EXPECT_FALSE(fileInUse(path));
    // After its database closes, a recordset raises 3420 on use, and the file counts as free.
    EXPECT_VBERROR(rs.recordCount(), 3420);
    EXPECT_FALSE(fileInUse(dir.filePath(QStringLiteral("other.mdb"))));
    {
        Database scoped = openDatabase(path);
        EXPECT_TRUE(fileInUse(path));
    }
    // A Database that goes out of scope releases the file without an explicit close.
    EXPECT_FALSE(fileInUse(path));  // the last handle gone, the file is free
}
