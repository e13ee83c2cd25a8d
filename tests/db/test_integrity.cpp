// What the layer refuses or keeps on every road: one statement per call, writes through SQL checked
// like recordset writes, ids after a rollback, out-of-range stored values, damaged files, field names
// in any case, archives made elsewhere and the dictionary order of the indexes.

#include "tests/db/fixture.h"
#include "platform/db/native.h"

#include "platform/db/sql.h"

#include <QDate>
#include <QFile>

#include <sqlite3.h>

namespace {

// Runs SQL on the file with the raw SQLite API (no conversion, no collation unless given).
void rawExec(const QString &path, const char *sql, bool withLayerFunctions = false)
{
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
    if (withLayerFunctions)
        db::installFunctions(h);
    char *err = nullptr;
    const int rc = sqlite3_exec(h, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
    sqlite3_free(err);
    sqlite3_close(h);
}

QString errorOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const VbError &e) {
        return QString::number(e.number()) + QStringLiteral(": ") + e.description();
    }
    return QString();
}

int count(db::Database &d, const QString &sql)
{
    db::Recordset rs = d.openRecordset(sql, db::RecordsetType::Snapshot);
    return rs.recordCount();
}

QVariant first(db::Database &d, const QString &sql)
{
    db::Recordset rs = d.openRecordset(sql, db::RecordsetType::Snapshot);
    return rs.eof() ? QVariant(QStringLiteral("<none>")) : rs.value(0);
}

}  // namespace

// ---- statements and written values ----------------------------------------------------------------

TEST_F(DbTest, RefusedStatementsAndValuesLeaveTheRowsAsTheyWere)
{
    addPeople({{QStringLiteral("Rossi"), 1}, {QStringLiteral("Bianchi"), 2}});
    d.execute(QStringLiteral("UPDATE people SET nome = \"Mario\", eta = 30"));
    // Each entry pairs a statement with the VbError number it must raise. All of them run against
    // the same two rows, so a statement that partly ran would show up at 89 or 90.
    const struct {
        const char *sql;
        int number;
    } refused[] = {
        // text after the end of the statement: nothing runs
        {R"(delete * from people where cognome ="X"; delete * from people where "1"="1")", 3142},
        {"UPDATE people SET eta = 1; UPDATE people SET eta = 2", 3142},
        // values by the declared type, as a recordset write
        {R"(UPDATE people SET eta = "abc")", 3421},
        {"UPDATE people SET eta = 40000", 6},
        {"UPDATE people SET paese = 3000000000", 6},
        {R"(UPDATE people SET cognome = "ABCDEFGHIJKLMNOPQRSTU")", 3163},
        {R"(UPDATE people SET nome = "")", 3315},
        {R"(UPDATE people SET nato = "31/02/2026")", 3421},
        {R"(UPDATE people SET nato = "domani")", 3421},
        {R"(UPDATE people SET quota = "1,2,3")", 3421},
        {R"(INSERT INTO people (cognome, eta) VALUES ("Verdi", "abc"))", 3421},
        {R"(INSERT INTO people (cognome, nome) VALUES ("Verdi", ""), ("Neri", "Ugo"))", 3315},
        {R"(INSERT INTO people (cognome, eta) SELECT cognome, "x" & eta FROM people)", 3421},
        // what SQLite would answer otherwise is refused
        {R"(UPDATE people SET note = format(nato, "yyyy"))", 3085},
        {"UPDATE people SET nato = nato + 1", 3075},
    };
    // SCOPED_TRACE puts the statement in the gtest output, so a failure names the exact SQL that
    // was accepted or gave another number.
    for (const auto &r : refused) {
        SCOPED_TRACE(r.sql);
        EXPECT_VBERROR(d.execute(QString::fromUtf8(r.sql)), r.number);
    }
    // After every refusal, both rows still have nome Mario, eta 30 and no nato, and the count is
    // unchanged. Refused multi-row UPDATEs, multi-row VALUES and INSERT ... SELECT therefore wrote
    // nothing, not even their first rows.
    EXPECT_EQ(count(d, QStringLiteral("select * from people where nome = \"Mario\" and eta = 30 and nato is null")), 2);
    EXPECT_EQ(count(d, QStringLiteral("select * from people")), 2);

    // the same statements reach neither a recordset nor a find
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select * from people; delete * from people")), 3142);
    // A Snapshot refuses trailing text just as the default recordset type does.
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select * from people; x"), db::RecordsetType::Snapshot), 3142);
    db::Recordset rs = d.openRecordset(QStringLiteral("people"));
    // The criteria text of findFirst goes through the same one-statement check as execute and
    // openRecordset.
    EXPECT_VBERROR(rs.findFirst(QStringLiteral("id > 0; delete * from people")), 3142);
    // format is refused in a SELECT with the same number as in the UPDATE of the table above.
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select format(nato, \"yyyy\") from people")), 3085);
    EXPECT_EQ(count(d, QStringLiteral("select * from people")), 2);

    // a lone ";" stays accepted; values are converted as by a recordset
    EXPECT_EQ(d.execute(QStringLiteral("UPDATE people SET eta = \"12\", nato = \"15/06/26\" ; ;")), 2);
    // The condition compares with "ROSSI" and still matches the stored "Rossi", so text comparison
    // ignores case. The return value is the count of rows written: 1 here, 2 for the update before
    // it.
    EXPECT_EQ(d.execute(QStringLiteral("UPDATE people SET quota = \"2,5\", doppio = \"vero\" where cognome = \"ROSSI\";")), 1);
    EXPECT_EQ(d.execute(QStringLiteral("INSERT INTO people (cognome, nato) VALUES (\"Verdi\", \"1/1/30\")")), 1);
    // requery makes the table recordset opened at 95 see the SQL writes. Without it the reads
    // below would not reflect them.
    rs.requery();
    EXPECT_EQ(rs.value(QStringLiteral("eta")), QVariant(12));
    EXPECT_EQ(rs.value(QStringLiteral("nato")), QVariant(QDate(2026, 6, 15)));
    // "2,5" is read with a comma as decimal separator and comes back as 2.5. "1,2,3" in the
    // refused table does not convert.
    EXPECT_EQ(rs.value(QStringLiteral("quota")), QVariant(2.5));
    // The text "vero" is stored in doppio and reads back as true.
    EXPECT_EQ(rs.value(QStringLiteral("doppio")), QVariant(true));
    // moveLast reaches the Verdi row inserted at 103.
    rs.moveLast();
    EXPECT_EQ(rs.value(QStringLiteral("nato")), QVariant(QDate(1930, 1, 1)));
    EXPECT_EQ(rs.value(QStringLiteral("doppio")), QVariant(false));
}

TEST_F(DbTest, OperatorsKeepTheOldEnginesMeaning)
{
    // Rossi has paese 1; Bianchi and Verdi have paese 2. Only Rossi gets nome Ugo, so the other
    // two have a Null nome, and note is Null everywhere.
    addPeople({{QStringLiteral("Rossi"), 1}, {QStringLiteral("Bianchi"), 2}, {QStringLiteral("Verdi"), 2}});
    d.execute(QStringLiteral("UPDATE people SET nome = \"Ugo\" where cognome = \"Rossi\""));
    // Each query's first column of its first row is compared with expected. Computed integers are
    // written as qlonglong so the QVariant types match.
    const struct {
        const char *sql;
        QVariant expected;
    } cases[] = {
        // "&": a Null operand counts as the empty text; Null only when all are
        {R"(select cognome & " " & nome from people where cognome = "Bianchi")", QStringLiteral("Bianchi ")},
        {R"(select nome & cognome from people where cognome = "Rossi")", QStringLiteral("UgoRossi")},
        {R"(select nome & note from people where cognome = "Bianchi")", QVariant()},
        {R"(select count(*) from people where cognome & nome = "ROSSIugo")", qlonglong(1)},
        // a truth value is -1 / 0
        {R"(select (paese = 2) from people where cognome = "Verdi")", qlonglong(-1)},
        {R"(select paese = 2 AS x from people where cognome = "Rossi")", qlonglong(0)},
        {"select sum(paese = 2) from people", qlonglong(-2)},
        {R"(select count(*) from people where (paese = 2) = True)", qlonglong(0)},  // in a condition: as SQLite
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(first(d, QString::fromUtf8(c.sql)), c.expected);
    }
    // A comparison written into a field stores the same -1 it yields when read, so both paese 2
    // rows end up with doppio = -1.
    d.execute(QStringLiteral("UPDATE people SET doppio = (paese = 2)"));
    EXPECT_EQ(count(d, QStringLiteral("select * from people where doppio = -1")), 2);
    // Arithmetic on a date, with the date on either side, raises the same number as "nato + 1" in
    // the previous test.
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select nato - 1 from people")), 3075);
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select #1/2/2026# + paese from people")), 3075);
    // replace is refused with the same number as format.
    EXPECT_VBERROR(d.openRecordset(QStringLiteral("select replace(cognome, \"a\", \"b\") from people")), 3085);
}

// ---- transactions -----------------------------------------------------------------------------------

TEST_F(DbTest, RolledBackRowsLeaveNoTraceAndTheirIdsAreNeverHandedOutAgain)
{
    // before holds the one committed id. After the rollback, walkIds of each recordset must give
    // exactly this.
    const std::vector<int> before = addPeople({{QStringLiteral("Rossi"), 1}});
    db::Recordset older = d.openRecordset(QStringLiteral("select * from people order by cognome"));
    db::Recordset rs = d.openRecordset(QStringLiteral("people"));
    // The clone must also drop the rows removed by the rollback, not keep its own copy of them.
    db::Recordset twin = rs.clone();

    // This is the outer transaction. Everything up to the rollback at 166 belongs to it.
    db::NativeAccess::beginTrans(d);
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("Annullato"));
    rs.update();
    // lastModified is the bookmark of the row just added, so the id read next is that row's id.
    rs.setBookmark(rs.lastModified());
    // lost is the first id handed out in the transaction. Annullato2 and Annullato3 follow, so ids
    // up to lost + 2 are taken before the rollback.
    const int lost = rs.value(QStringLiteral("id")).toInt();
    db::NativeAccess::beginTrans(d);  // a nested level, committed into the outer one
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QStringLiteral("Annullato2"));
    rs.update();
    // Committing the inner level moves Annullato2 into the outer transaction only, so the rollback
    // at 166 still removes it.
    db::NativeAccess::commitTrans(d);
    // A row added by SQL inside the transaction is seen by the recordset too, giving 3 rows with
    // Rossi.
    d.execute(QStringLiteral("INSERT INTO people (cognome) VALUES (\"Annullato3\")"));
    EXPECT_EQ(rs.recordCount(), 3);
    // The rollback undoes the outer level and with it all three added rows, for the recordset and
    // its clone alike.
    db::NativeAccess::rollback(d);

    EXPECT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(twin.recordCount(), 1);
    EXPECT_EQ(walkIds(rs), before);
    EXPECT_EQ(walkIds(twin), before);

    // the next card gets a new id: the older keyset does not show it under a rolled-back id
    const std::vector<int> after = addPeople({{QStringLiteral("Nuovo"), 2}});
    // The new id must lie above lost + 2, the last id taken before the rollback, so no rolled-back
    // id is handed out again.
    EXPECT_GT(after[0], lost + 2);
    EXPECT_EQ(walkIds(older), before);

    // also after closing with a transaction open
    db::NativeAccess::beginTrans(d);
    // This row is added inside a transaction that is never committed, and the database is closed
    // with it still open.
    addPeople({{QStringLiteral("Chiuso"), 3}});
    d.close();
    // After reopening, the next id must exceed after[0] + 1. So the id taken by the uncommitted
    // Chiuso row is not reused either.
    d = db::openDatabase(path);
    EXPECT_GT(addPeople({{QStringLiteral("Dopo"), 4}})[0], after[0] + 1);
}

// ---- reading what is stored ---------------------------------------------------------------------------

TEST_F(DbTest, OutOfRangeStoredValuesRaiseAClearError)
{
    // The table's single row. Its id must appear in every error message below.
    const int id = addPeople({{QStringLiteral("Rossi"), 1}})[0];
    // The layer is closed so rawExec can store values straight into the file, bypassing the checks
    // the layer applies on write.
    d.close();
    // Each statement stores a value the field's type cannot hold, paired with the field name the
    // error must mention.
    const struct {
        const char *sql;
        const char *field;
    } cases[] = {
        {"UPDATE people SET paese = 3000000000", "paese"},
        {"UPDATE people SET paese = -2147483649", "paese"},
        {"UPDATE people SET eta = 40000", "eta"},
        {"UPDATE people SET paese = 1e300", "paese"},
        {"UPDATE people SET nato = 1e12", "nato"},
        {"UPDATE people SET nato = -1e7", "nato"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        // All three fields are reset first, so only the current case's value is out of range when
        // the row is read.
        rawExec(path, "UPDATE people SET paese = 1, eta = 1, nato = NULL");
        // Without the layer, SQLite stores the value as given, whatever the field's declared type.
        rawExec(path, c.sql);
        d = db::openDatabase(path);
        db::Recordset rs = d.openRecordset(QStringLiteral("people"));
        // Reading the field must throw a VbError rather than return a wrapped or cut value.
        const QString e = errorOf([&] { rs.value(QString::fromLatin1(c.field)); });
        // The error must carry number 6, whichever field and value caused it.
        EXPECT_TRUE(e.startsWith(QStringLiteral("6: "))) << e.toStdString();
        // The message must name the table, the field and the row. For example, if the row got id
        // 1, it contains "id 1".
        EXPECT_TRUE(e.contains(QStringLiteral("'people'")) && e.contains(QLatin1String(c.field))
                    && e.contains(QStringLiteral("id %1").arg(id)))
            << e.toStdString();
        // A DISTINCT snapshot has no row id to report, but reading the bad value there still
        // raises number 6.
        db::Recordset snap = d.openRecordset(QStringLiteral("select distinct %1 from people").arg(QLatin1String(c.field)));
        EXPECT_TRUE(errorOf([&] { snap.value(0); }).startsWith(QStringLiteral("6: ")));
        d.close();
    }
    // The boundary values themselves are accepted: the largest paese, the smallest eta, and a nato
    // number that the test expects to read as 31 December 9999.
    rawExec(path, "UPDATE people SET paese = 2147483647, eta = -32768, nato = 2958465");
    d = db::openDatabase(path);
    db::Recordset rs = d.openRecordset(QStringLiteral("people"));
    EXPECT_EQ(rs.value(QStringLiteral("paese")), QVariant(2147483647));
    EXPECT_EQ(rs.value(QStringLiteral("eta")), QVariant(-32768));
    EXPECT_EQ(rs.value(QStringLiteral("nato")), QVariant(QDate(9999, 12, 31)));
}

TEST_F(DbTest, FieldNamesAreFoundInAnyCaseOfTheirAccentedLetters)
{
    // A table with a counter as field 0 and a text field whose name contains an accented letter.
    db::TableDef t(QStringLiteral("locali"));
    t.appendField(testutil::contatore());
    t.appendField(db::createField(QStringLiteral("città"), db::dbText, 50));
    d.appendTableDef(t);
    // The table name and the field name are written in upper case, including À for à, and still
    // reach the lower-case definitions.
    d.execute(QStringLiteral("INSERT INTO LOCALI (CITTÀ) VALUES (\"Roma\")"));
    // A bracketed field name in mixed case also reaches the field.
    d.execute(QStringLiteral("INSERT INTO locali ([Città]) VALUES (\"Forlì\")"));
    // Both the field name and the compared text ignore case, accents included, so "FORLÌ" finds
    // only the stored "Forlì".
    db::Recordset rs = d.openRecordset(QStringLiteral("select CITTÀ from locali where CITTÀ = \"FORLÌ\""));
    ASSERT_EQ(rs.recordCount(), 1);
    // value accepts the upper-case field name; the text comes back as it was stored.
    EXPECT_EQ(rs.value(QStringLiteral("CITTÀ")), QVariant(QStringLiteral("Forlì")));
    rs = d.openRecordset(QStringLiteral("locali"));
    // findFirst with the lower-case "roma" finds the row stored as "Roma".
    rs.findFirst(QStringLiteral("CITTÀ = \"roma\""));
    EXPECT_FALSE(rs.noMatch());
    EXPECT_EQ(d.execute(QStringLiteral("UPDATE locali SET CITTÀ = \"Milano\" WHERE CITTÀ = \"Roma\"")), 1);
    // The lookup ignores case in both the table name and the field name. The result is 1 because
    // the counter is field 0.
    EXPECT_EQ(d.tableDef(QStringLiteral("LOCALI")).fieldIndex(QStringLiteral("CITTÀ")), 1);
}

TEST(DbForeign, TextOfAnArchiveMadeElsewhereStillIgnoresCase)
{
    // This test uses no fixture. The archive is built here with raw SQLite only, with no layer
    // tables and no layer collation on its columns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("altrove.mdb"));
    // Plain TEXT and VARCHAR columns and a plain index. The names differ only in case, except
    // Rossì, which differs by an accent.
    rawExec(path, "CREATE TABLE persone (id INTEGER PRIMARY KEY, nome TEXT, citta VARCHAR(30));"
                  "CREATE INDEX persone_nome ON persone(nome);"
                  "INSERT INTO persone (nome, citta) VALUES ('Rossi', 'roma'), ('ROSSI', 'Roma'), ('rossi', 'ROMA'),"
                  "('Bianchi', 'Milano'), ('Rossì', 'roma')");
    db::Database d = db::openDatabase(path);
    // Rossi, ROSSI and rossi fold into one value; Rossì stays apart. With Bianchi, that makes
    // three values.
    EXPECT_EQ(count(d, QStringLiteral("select distinct nome from persone")), 3);
    // The three Rossi rows also share roma in some case and fold into one pair. With
    // Bianchi/Milano and Rossì/roma, that makes three.
    EXPECT_EQ(count(d, QStringLiteral("select distinct nome, citta from persone")), 3);
    // GROUP BY folds case the same way as DISTINCT, giving three groups.
    EXPECT_EQ(count(d, QStringLiteral("select nome, count(*) from persone group by nome")), 3);
    // "ROSSI" matches the three case variants but not Rossì.
    EXPECT_EQ(count(d, QStringLiteral("select * from persone where nome = \"ROSSI\"")), 3);
    // No row's name equals its city in any case, whichever side of the comparison the column is
    // on.
    EXPECT_EQ(count(d, QStringLiteral("select * from persone where nome = citta or citta = nome")), 0);
    // Through the alias p, roma, Roma, ROMA and Rossì's roma all match "ROMA", giving four rows.
    EXPECT_EQ(count(d, QStringLiteral("select * from persone p where p.citta = \"ROMA\"")), 4);
    db::Recordset rs = d.openRecordset(QStringLiteral("persone"));
    // findFirst criteria fold case too. It stops at the first row inserted, whose name comes back
    // as stored, "Rossi".
    rs.findFirst(QStringLiteral("nome = \"rossi\" and citta = \"ROMA\""));
    EXPECT_FALSE(rs.noMatch());
    EXPECT_EQ(rs.value(QStringLiteral("nome")), QVariant(QStringLiteral("Rossi")));
    d.close();
}

// ---- damaged files ------------------------------------------------------------------------------------

TEST_F(DbTest, DamagedAndUnreadableFilesSayWhatHappened)
{
    // 3000 rows spread the table and its index over many pages, so cutting the file in half or
    // changing an index page hits live data.
    std::vector<std::pair<QString, int>> rows;
    // Each name is zero-padded to five digits; for example, i = 42 gives "Cognome00042".
    for (int i = 0; i < 3000; ++i)
        rows.emplace_back(QStringLiteral("Cognome%1").arg(i, 5, 10, QChar(u'0')), i);
    // A single transaction holds all 3000 inserts.
    db::NativeAccess::beginTrans(d);
    addPeople(rows);
    db::NativeAccess::commitTrans(d);
    d.createIndex(QStringLiteral("people"), QStringLiteral("people_cognome"), {QStringLiteral("cognome")});
    int indexPage = 0;
    {
        // sqlite_master's rootpage column gives the page number where the index's b-tree starts.
        db::Recordset rs = d.openRecordset(QStringLiteral("select rootpage from sqlite_master where name = \"people_cognome\""),
                                           db::RecordsetType::Snapshot);
        indexPage = rs.value(0).toInt();
    }
    d.close();
    // The intact file must pass the check, where an empty string means no VbError was thrown.
    EXPECT_EQ(errorOf([&] { db::checkArchive(path); }), QString());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The good bytes are kept in memory so the damaged copies can be made without touching path.
    const QByteArray good = f.readAll();
    f.close();
    // Writes bytes to a file in dir and returns that file's path.
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return dir.filePath(name);
    };
    QByteArray flipped = good;
    const int pageSize = 4096;
    // Page 1 starts with the file header rather than a b-tree page, so the root page must be a
    // later one for the flipped byte to be a page type byte.
    ASSERT_GT(indexPage, 1);
    // SQLite numbers pages from 1, so page N starts at (N - 1) * pageSize. For example, page 5
    // starts at byte 16384.
    flipped[(indexPage - 1) * pageSize] = char(0x07);  // the page's type byte: no b-tree page has it
    const QString damaged = write(QStringLiteral("indice.mdb"), flipped);
    // This copy keeps only the first half of the file.
    const QString cut = write(QStringLiteral("tagliato.mdb"), good.left(good.size() / 2));

    for (const QString &p : {damaged, cut}) {
        SCOPED_TRACE(p.toStdString());
        const QString e = errorOf([&] { db::checkArchive(p); });
        EXPECT_TRUE(e.startsWith(QStringLiteral("3049: L'archivio è danneggiato: "))) << e.toStdString();
        // The prefix checked above is 32 characters, so a message longer than 40 must add detail
        // after it.
        EXPECT_GT(e.size(), 40);
    }
    // The check leaves the damaged file at its full size.
    EXPECT_EQ(QFile(damaged).size(), good.size());

    // A file of plain text, not a database.
    const QString text = write(QStringLiteral("testo.mdb"), "non sono un database, ma un testo qualunque\r\n");
    EXPECT_TRUE(errorOf([&] { db::openDatabase(text); }).startsWith(QStringLiteral("3343: Formato di database non riconosciuto")));
    EXPECT_TRUE(errorOf([&] { db::checkArchive(text); }).startsWith(QStringLiteral("3343: ")));
    // A path that does not exist gives 3024 from the check.
    EXPECT_TRUE(errorOf([&] { db::checkArchive(dir.filePath(QStringLiteral("manca.mdb"))); }).startsWith(QStringLiteral("3024: ")));

    // a read-only open of an archive whose interrupted write left its journal beside it
    const QString journal = write(QStringLiteral("giornale.mdb"), good);
    {
        // Builds a database caught mid-write. A write transaction is left open, and copies of its
        // journal and of the file are taken before rolling back.
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(journal).constData(), &h), SQLITE_OK);
        // A one-page cache makes SQLite spill changed pages into the file before commit. While the
        // transaction is open, both the file and its journal then hold the unfinished write.
        sqlite3_exec(h, "PRAGMA cache_size = 1; BEGIN; UPDATE people SET note = hex(randomblob(200));", nullptr, nullptr, nullptr);
        // Both copies are taken while the transaction is open: its journal, and the file as it
        // stands with the uncommitted pages.
        QFile::copy(journal + QStringLiteral("-journal"), dir.filePath(QStringLiteral("giornale.bak")));
        QFile::copy(journal, dir.filePath(QStringLiteral("giornale.dat")));
        // The rollback restores the file and removes the journal. The copies are then put back in
        // their places.
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        QFile::remove(journal);
        // The mid-write copy replaces the database and the saved journal becomes its -journal
        // file, as SQLite finds them after an interrupted write.
        QFile::rename(dir.filePath(QStringLiteral("giornale.dat")), journal);
        QFile::rename(dir.filePath(QStringLiteral("giornale.bak")), journal + QStringLiteral("-journal"));
    }
    ASSERT_TRUE(QFile::exists(journal + QStringLiteral("-journal")));
    // Opened read-only, the archive cannot have its journal replayed, so reading a table raises
    // 3051 with a message naming the file.
    const QString e = errorOf([&] { db::openDatabase(journal, true).openRecordset(QStringLiteral("people")); });
    EXPECT_TRUE(e.startsWith(QStringLiteral("3051: ")) && e.contains(QStringLiteral("giornale"))) << e.toStdString();
    // the check before a command opens it lets SQLite's recovery take the interrupted write back
    EXPECT_EQ(errorOf([&] { db::checkArchive(journal); }), QString());
    // After the check the journal is gone, so the read-only open below succeeds.
    EXPECT_FALSE(QFile::exists(journal + QStringLiteral("-journal")));
    EXPECT_EQ(errorOf([&] { db::openDatabase(journal, true).close(); }), QString());
}

// ---- dictionary order ---------------------------------------------------------------------------------

TEST_F(DbTest, TextSortsAsADictionaryAndOldIndexesAreRebuiltOnOpen)
{
    // Names mixing case, accents, a leading digit and a leading hyphen, inserted in no particular
    // order.
    const QStringList names = {QStringLiteral("NICOLOSI"), QStringLiteral("acqua"), QStringLiteral("NICOLÒ"),
                               QStringLiteral("Àbaco"),    QStringLiteral("12"),    QStringLiteral("NICOLO"),
                               QStringLiteral("-X"),       QStringLiteral("nicolò"), QStringLiteral("Zeta")};
    for (const QString &n : names)
        addPeople({{n, 1}});
    // An index on cognome, used by the lookups below and reindexed under another order later on.
    d.createIndex(QStringLiteral("people"), QStringLiteral("people_cognome"), {QStringLiteral("cognome")});
    // Reads cognome in sorted order. The id breaks ties between names that compare equal, so equal
    // names keep their insertion order.
    const auto order = [&] {
        QStringList out;
        db::Recordset rs = d.openRecordset(QStringLiteral("select cognome from people order by cognome, id"));
        for (; !rs.eof(); rs.moveNext())
            out << rs.value(0).toString();
        return out;
    };
    // The hyphen and the digit come first, and accented letters sort beside their plain letter.
    // NICOLO comes before NICOLÒ, while NICOLÒ and nicolò compare equal and keep insertion order.
    const QStringList expected = {QStringLiteral("-X"),     QStringLiteral("12"),     QStringLiteral("Àbaco"),
                                  QStringLiteral("acqua"),  QStringLiteral("NICOLO"), QStringLiteral("NICOLÒ"),
                                  QStringLiteral("nicolò"), QStringLiteral("NICOLOSI"), QStringLiteral("Zeta")};
    EXPECT_EQ(order(), expected);
    // "nicolò" matches NICOLÒ and nicolò: case is folded but the accent is not, since "NICOLO" at
    // 361 matches one row.
    EXPECT_EQ(count(d, QStringLiteral("select * from people where cognome = \"nicolò\"")), 2);
    EXPECT_EQ(count(d, QStringLiteral("select * from people where cognome = \"NICOLO\"")), 1);
    // Strictly between NICOLO and NICOLOSI lie NICOLÒ and nicolò, so the count is 2.
    EXPECT_EQ(count(d, QStringLiteral("select * from people where cognome > \"NICOLO\" and cognome < \"NICOLOSI\"")), 2);
    d.close();

    // An archive whose index was built under another order and that carries no mark: its index is
    // rebuilt at the next open, so no lookup misses a row.
    rawExec(path, "DELETE FROM MSysFields WHERE tableName = ''");
    {
        // A raw connection registers a collation under the layer's name that orders bytes
        // backwards, so the stored index no longer matches the layer's order.
        sqlite3 *h = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &h), SQLITE_OK);
        sqlite3_create_collation(h, db::kTextCollation, SQLITE_UTF8, nullptr,
                                 [](void *, int na, const void *a, int nb, const void *b) {
                                     // Compares the shared prefix and negates the result. When one
                                     // text is a prefix of the other, the longer one sorts first.
                                     const int c = memcmp(a, b, size_t(std::min(na, nb)));
                                     return c ? -c : nb - na;  // backwards
                                 });
        // REINDEX rewrites people_cognome under the reversed comparison.
        ASSERT_EQ(sqlite3_exec(h, "REINDEX people_cognome", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    // Reopened with the layer's own collation. The lookups and order below match the original
    // results only if the reversed index is not used as it stands.
    d = db::openDatabase(path);
    EXPECT_EQ(count(d, QStringLiteral("select * from people where cognome = \"nicolò\"")), 2);
    EXPECT_EQ(count(d, QStringLiteral("select * from people where cognome = \"ACQUA\"")), 1);
    EXPECT_EQ(order(), expected);
    // The open wrote the mark back: the MSysFields row with an empty tableName holds
    // kTextOrderVersion in size.
    EXPECT_EQ(first(d, QStringLiteral("select size from MSysFields where tableName = \"\"")), QVariant(db::kTextOrderVersion));
    d.close();
    // After the rebuild, the file passes the archive check.
    EXPECT_EQ(errorOf([&] { db::checkArchive(path); }), QString());
}

TEST_F(DbTest, TablesNamedWithBracketsAndQuotesOpenByTheirName)
{
    // Names that contain ] and " characters. tableSource turns each into the text used as the
    // table in SQL and in openRecordset.
    for (const QString &name : {QStringLiteral("a]b"), QStringLiteral("x \"y\" [z]]"), QStringLiteral("]")}) {
        SCOPED_TRACE(name.toStdString());
        db::TableDef t(name);
        t.appendField(db::createField(QStringLiteral("testo"), db::dbText, 20));
        d.appendTableDef(t);
        // The insert goes through SQL with the name as tableSource writes it, and must write one
        // row.
        EXPECT_EQ(d.execute(QStringLiteral("INSERT INTO %1 (testo) VALUES (\"uno\")").arg(db::tableSource(name))), 1);
        db::Recordset rs = d.openRecordset(db::tableSource(name));
        ASSERT_EQ(rs.recordCount(), 1);
        // Opened through its source text, the table must be writable like a plain table, not
        // read-only like a query.
        EXPECT_TRUE(rs.updatable());
        rs.edit();
        rs.setValue(0, QStringLiteral("due"));
        rs.update();
        // The edit reached the file. The case-folded comparison with "DUE" finds the stored "due".
        EXPECT_EQ(first(d, QStringLiteral("select testo from %1 where testo = \"DUE\"").arg(db::tableSource(name))),
                  QVariant(QStringLiteral("due")));
        // The definition, looked up by the raw name, has the one field appended.
        EXPECT_EQ(d.tableDef(name).fieldCount(), 1);
    }
}

TEST_F(DbTest, SqlWritesFollowAChangedAllowZeroLengthAtOnce)
{
    addPeople({{QStringLiteral("Rossi"), 1}});
    // By default, an empty text in nome is refused through SQL, as in the first test.
    EXPECT_VBERROR(d.execute(QStringLiteral("UPDATE people SET nome = \"\"")), 3315);
    // Changing the setting on the table definition applies to the very next SQL write on the same
    // connection.
    d.tableDef(QStringLiteral("people")).setAllowZeroLength(QStringLiteral("nome"), true);
    EXPECT_EQ(d.execute(QStringLiteral("UPDATE people SET nome = \"\"")), 1);
    // also when another connection changes it
    db::Database other = db::openDatabase(path);
    other.tableDef(QStringLiteral("people")).setAllowZeroLength(QStringLiteral("nome"), false);
    other.close();
    // The first connection follows the other connection's change without being reopened.
    EXPECT_VBERROR(d.execute(QStringLiteral("UPDATE people SET nome = \"\"")), 3315);
}

TEST_F(DbTest, InsertSelectStarChecksTheCopiedValuesAsARecordsetWrite)
{
    // a source whose fields take what people's refuse: text for a number, longer texts
    db::TableDef t(QStringLiteral("fonte"));
    // paese is long, eta is text so "abc" can be stored, and cognome allows 50 characters so the
    // 21-letter name fits.
    t.appendField(db::createField(QStringLiteral("paese"), db::dbLong));
    t.appendField(db::createField(QStringLiteral("cognome"), db::dbText, 50));
    t.appendField(db::createField(QStringLiteral("eta"), db::dbText, 10));
    d.appendTableDef(t);
    d.execute(QStringLiteral(R"(INSERT INTO fonte (paese, cognome, eta) VALUES (1, "Verdi", "abc"))"));
    d.execute(QStringLiteral(R"(INSERT INTO fonte (paese, cognome, eta) VALUES (2, "ABCDEFGHIJKLMNOPQRSTU", "5"))"));
    d.execute(QStringLiteral(R"(INSERT INTO fonte (paese, cognome, eta) VALUES (3, "Neri", "42"))"));

    // the numbers a recordset write gives for the same values
    const auto recordsetError = [&](const char *field, const QString &value) {
        // Each call uses a fresh recordset and returns the VbError number raised by adding one row
        // with that value, or 0 if the row is accepted.
        db::Recordset rs = d.openRecordset(QStringLiteral("people"));
        try {
            rs.addNew();
            rs.setValue(QString::fromLatin1(field), value);
            rs.update();
        } catch (const VbError &e) {
            // cancelUpdate drops the pending new row, so the next call and the SQL cases start
            // without it.
            rs.cancelUpdate();
            return e.number();
        }
        return 0;
    };
    const int notANumber = recordsetError("eta", QStringLiteral("abc"));
    const int tooLong = recordsetError("cognome", QStringLiteral("ABCDEFGHIJKLMNOPQRSTU"));
    // These numbers are the ones each INSERT ... SELECT below must raise for the same values.
    ASSERT_EQ(notANumber, 3421);
    ASSERT_EQ(tooLong, 3163);

    const struct {
        const char *sql;
        int number;  // 0: one row copied
    } cases[] = {
        {"INSERT INTO people (paese, cognome, eta) SELECT * FROM fonte WHERE paese = 1", notANumber},
        {"INSERT INTO people (paese, cognome, eta) SELECT * FROM [fonte] AS f WHERE f.paese = 2", tooLong},
        {"INSERT INTO people (paese, cognome, eta) SELECT DISTINCT * FROM fonte f WHERE paese <= 2 ORDER BY paese", notANumber},
        {"INSERT INTO people (paese, cognome, eta) SELECT * FROM FONTE where paese = 3", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        // A nonzero number means the statement must fail as a whole. Zero means exactly one row is
        // copied.
        if (c.number)
            EXPECT_VBERROR(d.execute(QString::fromUtf8(c.sql)), c.number);
        else
            EXPECT_EQ(d.execute(QString::fromUtf8(c.sql)), 1);
    }
    // only the good copy landed, as it was in the source
    db::Recordset rs = d.openRecordset(QStringLiteral("select paese, cognome, eta from people"), db::RecordsetType::Snapshot);
    // Only the paese 3 row landed. The DISTINCT case, which covered paese 1 and 2, added neither
    // row.
    ASSERT_EQ(rs.recordCount(), 1);
    EXPECT_EQ(rs.value(0), QVariant(3));
    EXPECT_EQ(rs.value(1), QVariant(QStringLiteral("Neri")));
    // The text "42" from fonte is converted to the integer 42 for eta in people.
    EXPECT_EQ(rs.value(2), QVariant(42));
}
