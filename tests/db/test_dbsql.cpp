// The SQL the program's forms write, translated and run on a small in-memory database.

#include <gtest/gtest.h>

#include "platform/db/sql.h"
#include "platform/runtime/error.h"
#include "platform/runtime/vb.h"

#include <QStringList>

#include <sqlite3.h>

#include <algorithm>

namespace {

// A schema shaped like the program's tables: text columns compare with the JETTEXT collation,
// while dates sit in TEXT columns without it, and "to" and "città" test quoted and non-ASCII
// names.
const char *const kSchema = R"(
CREATE TABLE schedap (id INTEGER PRIMARY KEY, tipo INTEGER, cognome TEXT COLLATE JETTEXT,
  nome TEXT COLLATE JETTEXT, sesso TEXT COLLATE JETTEXT, annon INTEGER, citta TEXT COLLATE JETTEXT,
  cittaA TEXT COLLATE JETTEXT, tel TEXT COLLATE JETTEXT, livello INTEGER, paese INTEGER,
  orientatore INTEGER, dataing TEXT, consiglio TEXT COLLATE JETTEXT, doppio INTEGER);
CREATE INDEX schedap_consiglio ON schedap(consiglio);
CREATE TABLE locali (id INTEGER PRIMARY KEY, consiglio TEXT COLLATE JETTEXT,
  "città" TEXT COLLATE JETTEXT, npaese INTEGER);
CREATE TABLE lingua (Italiano TEXT COLLATE JETTEXT, Traduzione TEXT COLLATE JETTEXT, cerca TEXT COLLATE JETTEXT);
CREATE TABLE paesi (codigo INTEGER, pais TEXT COLLATE JETTEXT, Italiano TEXT COLLATE JETTEXT);
CREATE TABLE dati (id INTEGER PRIMARY KEY, paese TEXT COLLATE JETTEXT, Consigliin TEXT COLLATE JETTEXT,
  npaese INTEGER, "to" TEXT COLLATE JETTEXT, data TEXT);
)";

// The marker that query writes in place of a Null value so that Null differs from the empty text
// in result lists.
const QString kNull = QStringLiteral("<null>");

// Owns one in-memory SQLite connection with the dialect's functions installed and the test schema
// loaded; each instance starts empty.
class Db
{
public:
    Db()
    {
        sqlite3_open(":memory:", &m_db);
        // installFunctions runs before the schema is executed, so the collation and functions are
        // registered before any table is used.
        db::installFunctions(m_db);
        exec(kSchema);
    }
    ~Db() { sqlite3_close(m_db); }
    sqlite3 *handle() const { return m_db; }

    // Runs one or more statements; on failure SQLite's message is copied, the buffer freed, and a
    // VbError thrown.
    void exec(const QString &sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString message = QString::fromUtf8(err);
            sqlite3_free(err);
            throw VbError(message);
        }
    }

    // The first column of every row, Null shown as "<null>".
    QStringList query(const QString &sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            throw VbError(QString::fromUtf8(sqlite3_errmsg(m_db)));
        QStringList rows;
        int rc;
        // Only column 0 of each row is collected; a column of SQLite type NULL becomes kNull,
        // anything else its text.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            rows << (sqlite3_column_type(st, 0) == SQLITE_NULL
                         ? kNull
                         : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
        }
        // The error message is read before the statement is finalized; it is thrown only if
        // stepping stopped on something other than SQLITE_DONE, so a failure halfway through the
        // rows is not hidden.
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            throw VbError(message);
        return rows;
    }

private:
    sqlite3 *m_db = nullptr;
};

// Uppercases each entry so that lists compare without regard to letter case.
QStringList upper(QStringList list)
{
    for (QString &s : list)
        s = s.toUpper();
    return list;
}

// How runCase uses a case: a query run as is, a statement followed by a check query, or a bare
// condition wrapped in a select of schedap ids.
enum class Kind { Query, Statement, Condition };

struct Case {
    const char *rows;     // SQLite inserts
    Kind kind;
    const char *sql;      // as the forms write it
    const char *after;    // a statement's check query (as the forms write it)
    // Compared after uppercasing both sides, and after sorting both sides when ordered is false.
    QStringList expected; // first column; letter case is not compared
    bool ordered;
};

// Runs one case on a fresh database; answers a description of the difference, empty when none.
QString runCase(const Case &c)
{
    Db d;
    d.exec(QString::fromUtf8(c.rows));
    const QString sql = QString::fromUtf8(c.sql);
    QStringList got;
    switch (c.kind) {
    // The form's text is always passed through translateSql before SQLite sees it, including the
    // check query of a statement.
    case Kind::Query: got = d.query(db::translateSql(sql)); break;
    case Kind::Statement:
        d.exec(db::translateSql(sql));
        got = d.query(db::translateSql(QString::fromUtf8(c.after)));
        break;
    case Kind::Condition:
        // A condition is translated with translateCondition and appended to a fixed select of ids
        // from schedap.
        got = d.query(QStringLiteral("select id from schedap where ") + db::translateCondition(sql));
        break;
    }
    QStringList want = c.expected;
    // Unordered cases sort both lists first, so only the set of rows is compared.
    if (!c.ordered) {
        got.sort();
        want.sort();
    }
    if (upper(got) == upper(want))
        return {};
    return QStringLiteral("got [%1], expected [%2]").arg(got.join(u", "), want.join(u", "));
}

TEST(Dialect, RunsTheFormsSqlWithTheOldEnginesResults)
{
    // Each case loads a fresh database: ordering puts "-" before digits and digits before letters
    // and ignores case; accents break ties only; LIKE uses * and # wildcards; datevalue reads
    // day/month/year; datediff counts month boundaries; "= NULL" matches nothing; True equals -1;
    // both quote styles take doubled quotes; tokens glued to keywords still parse.
    const Case cases[] = {
        // Archive probe: digits below letters, "-" below digits, case ignored, à after a.
        {"INSERT INTO schedap(id,consiglio) VALUES (1,'b-ROMA'),(2,'A-roma'),(3,'a-Napoli'),(4,'1-ROMA'),"
         "(5,'-X'),(6,'Àrezzo'),(7,'Bari')",
         Kind::Query, "select * from schedap order by consiglio", nullptr, {"5", "4", "3", "2", "6", "1", "7"}, true},
        {"INSERT INTO lingua(Italiano) VALUES ('Buongiorno a tutti'),('buongiorno a voi e a tutti quanti'),"
         "('Buonasera'),('BUONGIORNO A'),('Buongiorno à te'),(NULL)",
         Kind::Query, R"(select * from lingua where ucase(Mid(italiano, 1,  12)) = "BUONGIORNO A" and len(italiano) <= 20)",
         nullptr, {"Buongiorno a tutti", "BUONGIORNO A"}, false},
        // Ordering by a function's result follows the collation too: a dictionary's order.
        {"INSERT INTO lingua(Italiano) VALUES ('zeta'),('Àncora'),('ape'),('Bello'),('àbaco'),('Acqua')",
         Kind::Query, "select * from lingua order by mid(italiano,1,100)", nullptr,
         {"àbaco", "Acqua", "Àncora", "ape", "Bello", "zeta"}, true},
        {"INSERT INTO paesi(codigo,pais) VALUES (10,'x'),(2,'y'),(1,'z')", Kind::Query,
         "select * from paesi order by codigo", nullptr, {"1", "2", "10"}, true},
        {"INSERT INTO schedap(id,consiglio) VALUES (1,'ROMA'),(2,'roma'),(3,'12-ROMA'),(4,'Milano'),(5,'-X'),(6,'milano')",
         Kind::Query, "select DISTINCT CONSIGLIO from schedap ORDER BY CONSIGLIO", nullptr,
         {"-X", "12-ROMA", "MILANO", "ROMA"}, true},
        // The list's filter: LIKE with wildcards, NOT ... LIKE glued to "and", datevalue, the id tail.
        {"INSERT INTO schedap(id,tipo,cognome,citta,dataing,annon) VALUES "
         "(1,1,'Rossi','Roma','2020-03-01',1950),(2,1,'ROSSINI','Milano centro','2020-05-01',1950),"
         "(3,1,'Rosati','Napoli','2020-01-01',1950),(4,1,'rossetti','Torino','2019-12-31',1950),"
         "(5,1,'Rosso','Bari','2020-01-01 10:30:00',1950),(6,2,'Rossa','Bari','2021-01-01',1950),"
         "(7,1,'Rossetto',NULL,'2021-01-01',1950),(8,1,'Bianchi','Roma','2021-01-01',1950),"
         "(9,1,'Ros','Roma','2021-01-01',1951),(123,1,'Verdi','Milano','2000-01-01',1900)",
         Kind::Query,
         R"(select * from SCHEDAP where (id <> 0 and COGNOME LIKE "ROS*" and NOT CITTA LIKE "*MILANO*"and dataing >= datevalue("01/01/2020") and ANNOn =  1950 and tipo = 1) or id = 123 order By cognome desc)",
         nullptr, {"123", "5", "1", "3"}, true},
        // The card's duplicate check.
        {"INSERT INTO schedap(id,nome,cognome,tel,annon) VALUES (7,'Mario','Rossi','0612345',1980),"
         "(8,'mario','ROSSI','0612345',1980),(9,'Mario','Rossi','0612346',1980),(10,'Mario','Rossi','0612345',1981),"
         "(11,'Mariò','Rossi','0612345',1980)",
         Kind::Query,
         R"(select * from schedap where nome = "MARIO" and cognome = "ROSSI" and tel = "0612345" and annon = 1980 and id <> 7)",
         nullptr, {"8"}, false},
        // The census: month boundaries crossed, a date with a time after the counting day.
        {"INSERT INTO schedap(id,tipo,dataing,livello,sesso,annon) VALUES (1,1,'2026-03-31',3,'h',2010),"
         "(2,1,'2026-02-28',3,'H',2010),(3,1,'2026-06-16',3,'H',2010),(4,1,'2026-03-31',3,'H',2008),"
         "(5,1,'2026-06-15 09:00:00',3,'H',2010),(6,1,'2026-03-01',3,'H',2010),(7,1,'2026-04-01',3,'M',2010),"
         "(8,2,'2026-04-01',3,'H',2010),(9,1,NULL,3,'H',2010)",
         Kind::Query,
         R"(select * from schedap where tipo = 1 and  dataing <= datevalue("15/06/2026") and livello =  3 and  sesso = "H" and datediff("m", dataing, datevalue("15/06/2026")) <= 3 and (( 2026 - annon) <18) )",
         nullptr, {"1", "6"}, false},
        {"INSERT INTO schedap(id,tipo,livello,consiglio) VALUES (1,1,4,'1-abc'),(2,1,5,'abc'),(3,1,5,'2-ABC-X'),"
         "(4,1,3,'3-abc'),(5,1,4,'xabc'),(6,1,6,'7-ABC'),(7,2,4,'8-ABC'),(8,1,4,NULL)",
         Kind::Query,
         R"(select * from SCHEDAP where tipo = 1 and livello > 3 and livello >= 4 and livello <= 5 and (InStr(UCase(consiglio), "-ABC") <> 0 or consiglio = "ABC")and InStr(UCase(consiglio), "ABC-") =0 order by livello desc)",
         nullptr, {"2", "1"}, true},
        {"INSERT INTO schedap(id,consiglio,paese) VALUES (1,'2-abc',9),(2,'1-ABC',1),(3,'abcd',1),(4,'3-Abc',2),"
         "(5,NULL,1),(6,'11-ABC',3)",
         Kind::Query,
         R"(select * from SCHEDAP where InStr(UCase(consiglio), "ABC") <> 0 and right(UCase(consiglio),3) = "ABC" and InStr(UCase(consiglio), "1-ABC") = 0 order by paese)",
         nullptr, {"4", "1"}, true},
        {"INSERT INTO schedap(id,consiglio,cittaA) VALUES (1,'1-ABC','roma  '),(2,'2-ABC','Bari'),(3,'3-ABC','Àrezzo'),"
         "(4,'4-ABC','Ancona'),(5,'5-ABC','napoli'),(6,'XYZ','Aaa')",
         Kind::Query, R"(select * from SCHEDAP where InStr(UCase(consiglio), "ABC") <> 0 order by rtrim(cittaA))",
         nullptr, {"4", "3", "2", "5", "1"}, true},
        // A non-ASCII field name written in another case.
        {"INSERT INTO locali(id,\"città\") VALUES (1,'ROMANO'),(2,'Milano'),(3,'romagna'),(4,'Roma'),(5,NULL)",
         Kind::Query, R"(select * from locali where id <> 0 and mid(Città,1, 3) = "ROM" order by città)", nullptr,
         {"4", "3", "1"}, true},
        {"INSERT INTO dati(id,paese,Consigliin) VALUES (1,'Italia','b'),(2,'italia','A'),(3,'Albania','z'),(4,'Ìtaca','a')",
         Kind::Query, "select * from dati order by paese, Consigliin", nullptr, {"3", "4", "2", "1"}, true},
        {"INSERT INTO dati(id,npaese) VALUES (1,-1),(2,0),(3,1)", Kind::Query, "select * from DATI where npaese = -1",
         nullptr, {"1"}, false},
        // Council terms: the unit's last character before the council must be a digit (asc("") is
        // Null for the council itself, never an error).
        {"INSERT INTO schedap(id,consiglio) VALUES (1,'ROMA'),(2,'3-12-roma'),(3,'A-ROMA'),(4,'roma'),(5,'12-ROMAX'),"
         "(6,'1-ROMA'),(7,'xROMA'),(8,NULL),(9,'B12-ROMA')",
         Kind::Query,
         R"(select * from SCHEDAP where (id <> 0 and (consiglio = "ROMA" or (InStr(UCase(consiglio), "ROMA") <> 0 and right(consiglio,5)= "-ROMA" and ASC(LEFT(RIGHT(LEFT(consiglio,abs(LEN(consiglio) - 4)),2),1)) <= 57))))",
         nullptr, {"1", "2", "4", "6", "9"}, false},
        {"INSERT INTO schedap(id,consiglio) VALUES (1,'3-12-roma'),(2,'ROMA'),(3,'NAROMA'),(4,'x-Roma')", Kind::Query,
         R"(select * from SCHEDAP where (id <> 0 and (right(consiglio,5) = "-ROMA" or consiglio = "ROMA" )))", nullptr,
         {"1", "2", "4"}, false},
        {"INSERT INTO schedap(id,consiglio) VALUES (1,'ROMA'),(2,'3-roma-x'),(3,'ROMANO'),(4,'1-ROMAGNA')", Kind::Query,
         R"(select * from schedap where id <> 0  and (consiglio = "ROMA" or consiglio like "*-ROMA*"))", nullptr,
         {"1", "2", "4"}, false},
        {"INSERT INTO schedap(id,orientatore) VALUES (1,1),(2,2),(3,1),(4,NULL)", Kind::Query,
         "select DISTINCT orientatore from schedap", nullptr, {"1", "2", "<null>"}, false},
        {"INSERT INTO schedap(id,cognome,doppio) VALUES (1,'Bianchi',-1),(2,'Àlfa',-1),(3,'Zeta',0),(4,'alfa',-1),(5,'Conti',NULL)",
         Kind::Query, "select * from SCHEDAP where doppio = -1 Order By cognome desc", nullptr, {"1", "2", "4"}, true},
        {"INSERT INTO schedap(id,doppio) VALUES (1,-1),(2,0)", Kind::Query, "select * from SCHEDAP where doppio = True",
         nullptr, {"1"}, false},
        {"INSERT INTO schedap(id) VALUES (0),(1)", Kind::Query, "select * from SCHEDAP where id=0", nullptr, {"0"}, false},
        // "= NULL" is never true.
        {"INSERT INTO schedap(id,consiglio) VALUES (1,NULL),(2,'')", Kind::Query,
         "select * from schedap where consiglio = NULL", nullptr, {}, false},
        {"INSERT INTO locali(id,consiglio) VALUES (1,NULL),(2,''),(3,'ROMA')", Kind::Statement,
         R"(delete * from locali where CONSIGLIO = NULL OR CONSIGLIO = "")", "select * from locali", {"1", "3"}, false},
        {"INSERT INTO dati(id) VALUES (1),(2)", Kind::Statement, "delete * from dati", "select * from dati", {}, false},
        {"INSERT INTO schedap(id,doppio) VALUES (1,-1),(2,-1)", Kind::Statement, "UPDATE schedap SET doppio=0",
         "select * from SCHEDAP where doppio = -1", {}, false},
        // Fields named after SQLite keywords.
        {"INSERT INTO dati(id,\"to\",data) VALUES (1,'X','2026-03-01'),(2,'b','2026-02-01'),(3,'x','2026-03-01'),"
         "(4,'C','2026-02-15'),(5,'a','2026-01-31')",
         Kind::Query, R"(select * from dati where to <> "x" and data >= datevalue("01/02/2026") order by to desc)",
         nullptr, {"4", "2"}, true},
        // Both quote styles with their doubled quotes, and glued tokens.
        {"INSERT INTO schedap(id,cognome,nome) VALUES (1,'d''amico',''),(2,'','Il ''Moro'''),(3,'','Lo \"Zio\"'),(4,'x','y')",
         Kind::Query, R"(select * from schedap where cognome = "D'Amico"OR(nome = 'Il ''Moro''')or nome = "Lo ""Zio""")",
         nullptr, {"1", "2", "3"}, false},
        // The find criteria of the records.
        {"INSERT INTO schedap(id,consiglio,paese,cittaA) VALUES (1,'C',7,'  roma  '),(2,'c',7,'ROMA'),(3,'C',8,'NAPOLI '),"
         "(4,'D',7,'  Napoli ')",
         Kind::Condition, R"(consiglio = "C" and paese = 7)", nullptr, {"1", "2"}, false},
        {"INSERT INTO schedap(id,consiglio,cittaA) VALUES (1,'C','  roma  '),(2,'c','ROMA  ')", Kind::Condition,
         R"(consiglio = "C" and rtrim(cittaa) ="ROMA")", nullptr, {"2"}, false},
        {"INSERT INTO schedap(id,consiglio,cittaA) VALUES (1,'C','roma'),(3,'C',' Napoli  '),(4,'D','NAPOLI')",
         Kind::Condition, R"(consiglio = "C" and LTrim(RTrim(cittaa)) ="NAPOLI")", nullptr, {"3"}, false},
        {"INSERT INTO schedap(id) VALUES (12),(1234)", Kind::Condition, "id = 123", nullptr, {}, false},
    };
    // On a mismatch the report shows the form's SQL beside its translation.
    for (const Case &c : cases)
        EXPECT_EQ(runCase(c), QString()) << c.sql << "\n  as " << db::translateSql(QString::fromUtf8(c.sql)).toStdString();
}

TEST(Dialect, MissingTableAndBadTextFail)
{
    Db d;
    // A missing table fails only when the query runs; an unclosed string, an unclosed bracket and
    // a stray brace already fail in translateSql.
    EXPECT_THROW(d.query(db::translateSql("select * from padron order by consejo")), VbError);
    EXPECT_THROW(db::translateSql(R"(select * from schedap where cognome = "ROSSI)"), VbError);
    EXPECT_THROW(db::translateSql("select * from [schedap where id = 1"), VbError);
    EXPECT_THROW(db::translateSql("select * from schedap where id = 1 {"), VbError);
    // A misspelt quoted name is an error, not a text.
    EXPECT_THROW(d.query(db::translateSql("select * from dati where [tto] = 'x'")), VbError);
}

// The calls a text makes on its outermost level, as written: not those inside another call, a string
// or a bracketed name, nor aggregates, keywords before a parenthesis or names the dialect does not know.
TEST(Dialect, OuterCallsAreTheFunctionsCalledOutsideAnyOther)
{
    // Each text lists the calls expected from outerCalls, read back through each span's at and
    // size.
    const struct {
        const char *testo;
        QStringList chiamate;
    } casi[] = {
        {R"( and datediff("m", dataing, datevalue("1/2/2026")) > 3 and datediff("m", dataing, datevalue("1/2/2026")) < 6)",
         {R"(datediff("m", dataing, datevalue("1/2/2026")))", R"(datediff("m", dataing, datevalue("1/2/2026")))"}},
        {R"(Mid$(nome, 1, 2) = "a(" and [len(x)] = 1 and 'abs(' = x)", {R"(Mid$(nome, 1, 2))"}},
        {"ucase (cognome) in (1, 2) and not (x = 1) and count(x) > 1 and sconosciuta(x) = 1", {"ucase (cognome)"}},
        {"annon > 1960", {}},
    };
    for (const auto &c : casi) {
        const QString testo = QString::fromUtf8(c.testo);
        QStringList trovate;
        for (const db::TextSpan &s : db::outerCalls(testo))
            trovate << testo.mid(s.at, s.size);
        EXPECT_EQ(trovate, c.chiamate) << c.testo;
    }
    // An unclosed call raises 3075 rather than answering a span.
    try {
        db::outerCalls(QStringLiteral("len(nome = 1"));
        ADD_FAILURE() << "an unclosed call was read";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 3075);
    }
}

TEST(Dialect, FunctionsFollowTheOldRuntime)
{
    // Any expression that throws, in translation or in SQLite, is recorded as this marker so
    // refusals can sit in the table of cases.
    const char *const kError = "<error>";
    // Expected results include: Mid$ with start 1.5 reads from the second character; datediff "m"
    // counts 1 from 31 January to 1 February, and "d" ignores the time, so 27 February to 1 March
    // 2026 is 2; True counts as -1, so 5-True is 6; datevalue reads "5/6/2026" as 5 June, while
    // the # literal reads month first.
    const struct {
        const char *expr;
        const char *expected;
    } cases[] = {
        {R"(ucase("àßµÿéœa"))", "ÀßµÿÉŒA"},
        {R"(LCase("ÀÉŸB"))", "àéÿb"},
        {R"(asc("€uro"))", "128"},
        {R"(Asc("é"))", "233"},
        {R"(asc(""))", "<null>"},
        {"asc(Null)", "<null>"},
        {R"(mid("abc", 2))", "bc"},
        {R"(mid("città", 4, 2))", "tà"},
        {R"(mid("abc", 5, 1))", ""},
        {R"(mid("abc", 0, 1))", kError},
        {R"(mid(Null, 1, 2))", "<null>"},
        {R"(Mid$("abc", 1.5, 1))", "b"},
        {R"(left("città", 4))", "citt"},
        {R"(right("città", 2))", "tà"},
        {R"(right("abc", 9))", "abc"},
        {R"(left("abc", -1))", kError},
        {R"(len("città"))", "5"},
        {"len(12345)", "5"},
        {"len(Null)", "<null>"},
        {R"(instr("abc", "C"))", "3"},
        {R"(InStr(2, "abcabc", "A"))", "4"},
        {R"(instr("abc", "x"))", "0"},
        {R"(instr("città", "À"))", "5"},
        {R"(instr("citta", "à"))", "0"},
        {R"(instr(Null, "x"))", "<null>"},
        {R"(trim("  a  "))", "a"},
        {"abs(-3)", "3"},
        {R"(datevalue("5/6/2026"))", "2026-06-05"},
        {R"(DateValue("15/06/2026 10:30"))", "2026-06-15"},
        {R"(datevalue("31/02/2026"))", kError},
        {"datevalue(Null)", "<null>"},
        {R"(datediff("m", "2026-01-31", "2026-02-01"))", "1"},
        {R"(DateDiff("M", datevalue("15/06/2026"), datevalue("01/03/2026")))", "-3"},
        {R"(datediff("d", "2026-02-27", "2026-03-01 08:00:00"))", "2"},
        {R"(datediff("yyyy", "2025-12-31", "2026-01-01"))", "1"},
        {R"(datediff("x", "2025-12-31", "2026-01-01"))", kError},
        {"#6/15/2026#", "2026-06-15"},
        {"7 mod 3", "1"},
        {"5-True", "6"},
        {R"("a" & "b")", "ab"},
    };
    Db d;
    for (const auto &c : cases) {
        QString got;
        try {
            // Each expression runs as a bare select on one shared database; rows.value(0) yields
            // an empty string if no row came back.
            const QStringList rows = d.query(db::translateSql(QStringLiteral("select ") + QString::fromUtf8(c.expr)));
            got = rows.value(0);
        } catch (const VbError &) {
            got = QString::fromLatin1(kError);
        }
        EXPECT_EQ(got, QString::fromUtf8(c.expected)) << c.expr;
    }
}

TEST(Collation, OrdersAndComparesAsTheOldEngine)
{
    const struct {
        const char *a, *b;
        int sign;
    } pairs[] = {
        {"a", "A", 0},        {"à", "À", 0},      {"Rossi", "ROSSI", 0}, {"città", "CITTÀ", 0}, {"Ÿ", "ÿ", 0},
        {"a", "à", -1},       {"à", "b", -1},     {"à", "Z", -1},        {"àa", "ab", -1},      {"e", "é", -1},
        {"é", "f", -1},       {"c", "ç", -1},     {"ç", "d", -1},        {"-", "0", -1},        {"-", "a", -1},
        {" ", "-", -1},       {"9", "a", -1},     {"10", "9", -1},       {"", "a", -1},         {"ROMA", "roma-1", -1},
        {"ß", "s", 1},        {"ß", "t", -1},
        // a dictionary: accents decide only between words otherwise equal
        {"àbaco", "acqua", -1}, {"NICOLO", "NICOLÒ", -1}, {"NICOLÒ", "NICOLOSI", -1}, {"NICOLÒ", "nicolò", 0},
        {"Èra", "erb", -1},   {"ero", "èra", 1},  {"-", "à", -1},
    };
    // The SQL form computes (a>b)-(a<b) under JETTEXT, giving 1, 0 or -1 like the sign in each
    // pair.
    Db d;
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(d.handle(), "SELECT (?1 > ?2 COLLATE JETTEXT) - (?1 < ?2 COLLATE JETTEXT)", -1, &st, nullptr),
              SQLITE_OK);
    for (const auto &p : pairs) {
        const QString a = QString::fromUtf8(p.a), b = QString::fromUtf8(p.b);
        // Each pair is checked three ways: compareText in both argument orders, and the same
        // comparison through the collation inside SQL.
        const int c = db::compareText(a, b);
        EXPECT_EQ((c > 0) - (c < 0), p.sign) << p.a << " vs " << p.b;
        const int r = db::compareText(b, a);
        EXPECT_EQ((r < 0) - (r > 0), p.sign) << p.b << " vs " << p.a;
        sqlite3_bind_text(st, 1, p.a, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, p.b, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), p.sign) << "in SQL: " << p.a << " vs " << p.b;
        // Resetting lets the same prepared statement be bound again for the next pair.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

// The weights of a text: equal exactly when the collation holds the texts equal; no letter that LCase
// lowers ever weighs otherwise than its small letter; bytes that are not well-formed UTF-8 are refused.
TEST(Collation, WeightsAreTheOrdersEquality)
{
    const auto pesi = [](const QByteArray &t, bool *buono = nullptr) {
        std::vector<uint32_t> w;
        // appendTextWeights answers whether the bytes were well-formed UTF-8 and fills the vector;
        // the lambda returns the weights and stores the flag when asked.
        const bool ok = db::appendTextWeights(t, w);
        if (buono)
            *buono = ok;
        return w;
    };
    // The texts mix case pairs, accents, trailing and inner spaces, ß against ss, Greek, Polish
    // and CJK characters, so every pair tests weight equality against compareText.
    const char *const testi[] = {"", "a", "A", "à", "À", "Rossi", "ROSSI", "Rossi ", " Rossi", "Ros si", "NICOLÒ",
                                 "nicolò", "Nicolo", "ß", "ss", "Œuvre", "œuvre", "Ÿ", "ÿ", "1950", "1950 ",
                                 "ΑΛΦΑ", "αλφα", "Łukasz", "łukasz", "\xE2\x84\xAA" "appa", "kappa", "日本"};
    for (const char *a : testi) {
        for (const char *b : testi) {
            bool okA = false, okB = false;
            // Every ordered pair is compared, each text with itself too: equal weights must match
            // exactly the pairs compareText holds equal.
            const bool uguali = pesi(a, &okA) == pesi(b, &okB);
            EXPECT_TRUE(okA && okB);
            EXPECT_EQ(uguali, db::compareText(QByteArrayView(a), QByteArrayView(b)) == 0) << a << " vs " << b;
        }
    }
    // Every BMP character except surrogates that LCaseChar changes must weigh the same as its
    // small letter.
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (QChar::isSurrogate(u))
            continue;
        const QChar c{char16_t(u)};
        const QChar l = vb::LCaseChar(c);
        if (l != c)
            EXPECT_EQ(pesi(QString(c).toUtf8()), pesi(QString(l).toUtf8())) << int(u);
    }
    // Each of these byte strings must be refused by appendTextWeights.
    for (const char *cattivo : {"\x80", "a\xC3", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                                "\xE2\x28\xA1"}) {
        bool ok = true;
        pesi(cattivo, &ok);
        EXPECT_FALSE(ok) << QByteArray(cattivo).toHex().constData();
    }
}

TEST(Collation, LikeTakesTheOldWildcards)
{
    const struct {
        const char *pattern, *value;
        // Expected results include: * and ? match any run and one character, # a digit, [..] a
        // range that also takes accented letters, [!..] its negation; % is a plain character; an
        // unclosed or reversed range is refused.
        int expected; // 1 match, 0 no match, -1 refused pattern
    } cases[] = {
        {"ROS*", "Rossi", 1},       {"ROS*", "Arossi", 0},     {"*milano*", "Via MILANO centro", 1},
        {"*MILANO*", "Milan", 0},   {"a?c", "abc", 1},         {"a?c", "ac", 0},
        {"#-*", "3-12-ROMA", 1},    {"#-*", "A-ROMA", 0},      {"[a-c]*", "Bari", 1},
        {"[!a-c]*", "Bari", 0},     {"[!a-c]*", "Roma", 1},    {"[a-c]x", "àx", 1},
        {"a", "à", 0},              {"À*", "àbaco", 1},        {"*", "", 1},
        {"?", "", 0},               {"[*]", "*", 1},           {"[*]", "x", 0},
        {"a*b*c", "aXbYbZc", 1},    {"a*b*c", "aXbYbZ", 0},    {"*-ROMA*", "3-roma-x", 1},
        {"%", "x", 0},              {"[a-c", "a", -1},         {"[c-a]", "b", -1},
    };
    Db d;
    sqlite3_stmt *st = nullptr;
    // The pattern is bound to ?1 and the value to ?2, so the statement reads "value LIKE pattern";
    // a refused pattern makes the step fail, recorded as -1.
    ASSERT_EQ(sqlite3_prepare_v2(d.handle(), "SELECT ?2 LIKE ?1", -1, &st, nullptr), SQLITE_OK);
    for (const auto &c : cases) {
        sqlite3_bind_text(st, 1, c.pattern, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, c.value, -1, SQLITE_STATIC);
        const int rc = sqlite3_step(st);
        const int got = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
        EXPECT_EQ(got, c.expected) << c.value << " LIKE " << c.pattern;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // A Null value under LIKE answers Null, shown as the marker, not false.
    EXPECT_EQ(d.query(db::translateSql(R"(select Null like "*")")), QStringList{kNull});
}

} // namespace
