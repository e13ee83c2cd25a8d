// db::Statement: prepared once, run many times, rows read by position, with the layer's checks.
#include "platform/db/transaction.h"
#include "tests/db/fixture.h"

#include <sqlite3.h>

namespace {

QVariant cell(db::Database d, const QString &sql)
{
    db::Recordset rs = d.openRecordset(sql, db::RecordsetType::Snapshot);
    return rs.eof() ? QVariant() : rs.value(0);
}

}  // namespace

// One statement run many times with new parameters; the rows it reads in the old dialect's text order
// and comparison (case ignored); the values converted as a recordset reads them.
TEST_F(DbTest, StatementRunsManyTimesAndReadsRowsAsTheRecordsetDoes)
{
    const std::vector<int> ids = addPeople({{QStringLiteral("rossi"), 1}, {QStringLiteral("Bianchi"), 2},
                                            {QStringLiteral("ROSSI"), 3}, {QStringLiteral("àbaco"), 4}});
    d.execute(QStringLiteral("UPDATE people SET nato = #6/15/2026#, quota = 2.5, doppio = True WHERE paese = 3"));

    db::Statement scrivi(d, QStringLiteral("UPDATE people SET eta = ?1 WHERE id = ?2"));
    EXPECT_EQ(scrivi.parameterCount(), 2);
    for (size_t k = 0; k < ids.size(); ++k) {
        scrivi.bind(1, int(10 * (k + 1)));
        scrivi.bind(2, ids[k]);
        EXPECT_EQ(scrivi.execute(), 1);
    }
    EXPECT_EQ(d.recordsAffected(), 1);
    EXPECT_EQ(cell(d, QStringLiteral("select sum(eta) from people")).toInt(), 100);

    // "..." is a text of the old dialect; the comparison ignores case.
    db::Statement leggi(d, QStringLiteral("select id, cognome, eta, nato, quota, doppio, count(*) as n from people "
                                          "where cognome = ?1 group by id, cognome, eta, nato, quota, doppio order by id"));
    ASSERT_EQ(leggi.columnCount(), 7);
    EXPECT_EQ(leggi.columnName(1), QStringLiteral("cognome"));
    EXPECT_EQ(leggi.columnDef(2).type, db::dbInteger);
    EXPECT_EQ(leggi.columnDef(6).type, 0);
    leggi.bind(1, QStringLiteral("Rossi"));
    ASSERT_TRUE(leggi.next());
    EXPECT_EQ(leggi.value(0).toInt(), ids[0]);
    EXPECT_TRUE(leggi.isNull(3));
    EXPECT_FALSE(leggi.value(5).toBool());
    ASSERT_TRUE(leggi.next());
    const QVariantList riga = leggi.values();
    EXPECT_EQ(riga[1], QVariant(QStringLiteral("ROSSI")));
    EXPECT_EQ(riga[2], QVariant(30));
    EXPECT_EQ(riga[3], QVariant(QDate(2026, 6, 15)));
    EXPECT_EQ(riga[4].typeId(), QMetaType::Double);
    EXPECT_EQ(riga[5], QVariant(true));
    EXPECT_EQ(leggi.utf8(1), QByteArrayView("ROSSI"));
    EXPECT_EQ(leggi.utf8(2), QByteArrayView("30"));  // not a text: the text value() gives
    EXPECT_FALSE(leggi.next());
    EXPECT_VBERROR(leggi.value(0), 3021);  // no row after the end

    // A new run with another value; a run left halfway is ended by reset() or by binding.
    leggi.bind(1, QStringLiteral("bianchi"));
    ASSERT_TRUE(leggi.next());
    EXPECT_EQ(leggi.value(0).toInt(), ids[1]);
    leggi.bind(1, QStringLiteral("ROSSI"));
    int n = 0;
    while (leggi.next())
        ++n;
    EXPECT_EQ(n, 2);
    EXPECT_VBERROR(leggi.value(9), 3021);
    ASSERT_TRUE(leggi.next());
    EXPECT_VBERROR(leggi.value(9), 3265);
    leggi.reset();
    EXPECT_VBERROR(leggi.value(0), 3021);

    // The text order of the archive: accents decide only between words otherwise equal.
    db::Statement ordine(d, QStringLiteral("select cognome from people where paese <> ? order by cognome"));
    ordine.bind(1, 3);
    QStringList nomi;
    while (ordine.next())
        nomi << ordine.value(0).toString();
    EXPECT_EQ(nomi, (QStringList{QStringLiteral("àbaco"), QStringLiteral("Bianchi"), QStringLiteral("rossi")}));
}

// Writes are checked by the fields' types exactly as Execute and the recordsets check them, and the
// statement that fails changes nothing; reads out of a type's range are error 6.
TEST_F(DbTest, StatementWritesAndReadsWithTheLayersChecks)
{
    const std::vector<int> ids = addPeople({{QStringLiteral("ROSSI"), 1}, {QStringLiteral("VERDI"), 2}});
    struct Caso {
        const char *sql;
        QVariant valore;
        int errore;
    } casi[] = {
        {"UPDATE people SET eta = ?1 WHERE id <> 0", QStringLiteral("abc"), 3421},
        {"UPDATE people SET eta = ?1 WHERE id <> 0", 40000, 6},
        {"UPDATE people SET cognome = ?1 WHERE id <> 0", QString(21, u'x'), 3163},
        {"UPDATE people SET cognome = ?1 WHERE id <> 0", QString(21, u'à'), 3163},  // counted in letters
        {"UPDATE people SET nome = ?1 WHERE id <> 0", QString(), 3315},
        {"INSERT INTO people (cognome, paese) VALUES (?1, 1)", QString(21, u'x'), 3163},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.sql);
        db::Statement s(d, QString::fromLatin1(c.sql));
        s.bind(1, c.valore);
        EXPECT_VBERROR(s.execute(), c.errore);
    }
    EXPECT_EQ(cell(d, QStringLiteral("select count(*) from people where eta is not null or nome is not null")).toInt(), 0);
    EXPECT_EQ(cell(d, QStringLiteral("select count(*) from people")).toInt(), 2);

    // Twenty accented letters fit the twenty of the field, though they take forty bytes.
    db::Statement lettere(d, QStringLiteral("UPDATE people SET cognome = ?1 WHERE id = ?2"));
    lettere.bind(1, QString(20, u'à'));
    lettere.bind(2, ids[1]);
    EXPECT_EQ(lettere.execute(), 1);
    EXPECT_EQ(cell(d, QStringLiteral("select cognome from people where id = %1").arg(ids[1])).toString(), QString(20, u'à'));

    // Values converted for their fields: a number written as text, a Boolean, a date given as text.
    db::Statement s(d, QStringLiteral("UPDATE people SET eta = ?1, doppio = ?2, nato = ?3 WHERE id = ?4"));
    s.bind(1, QStringLiteral("12"));
    s.bind(2, true);
    s.bind(3, QStringLiteral("15/06/2026"));
    s.bind(4, ids[0]);
    EXPECT_EQ(s.execute(), 1);
    EXPECT_EQ(cell(d, QStringLiteral("select id from people where doppio = -1 and eta = 12 and nato = #6/15/2026#")).toInt(),
              ids[0]);
    EXPECT_VBERROR(s.bind(5, 1), 3001);

    // A stored value out of its field's range reads as error 6, as through a recordset.
    sqlite3_exec(d.nativeHandle(), "UPDATE people SET eta = 99999", nullptr, nullptr, nullptr);
    db::Statement leggi(d, QStringLiteral("select eta from people"));
    ASSERT_TRUE(leggi.next());
    EXPECT_VBERROR(leggi.value(0), 6);

    // Bad SQL, a missing table, a trailing statement, a rule of the table.
    EXPECT_VBERROR(db::Statement(d, QStringLiteral("select * from nessuna")), 3078);
    EXPECT_VBERROR(db::Statement(d, QStringLiteral("select id from people; select 1")), 3142);
    sqlite3_exec(d.nativeHandle(),
                 "CREATE TRIGGER regola BEFORE UPDATE OF paese ON people WHEN new.paese = 9 BEGIN SELECT RAISE(ABORT, 'no'); END",
                 nullptr, nullptr, nullptr);
    db::Statement regola(d, QStringLiteral("UPDATE people SET paese = ?1"));
    regola.bind(1, 9);
    EXPECT_VBERROR(regola.execute(), 3022);
    EXPECT_EQ(cell(d, QStringLiteral("select count(*) from people where paese = 9")).toInt(), 0);
}

// Inside a transaction: a refused statement leaves the transaction open; one that takes the
// transaction with it says so. A closed database ends the statement's use.
TEST_F(DbTest, StatementInsideTransactionsAndAfterClose)
{
    addPeople({{QStringLiteral("ROSSI"), 1}, {QStringLiteral("VERDI"), 2}});
    sqlite3_exec(d.nativeHandle(),
                 "CREATE TRIGGER regola BEFORE UPDATE OF paese ON people WHEN new.paese = 9 BEGIN SELECT RAISE(ABORT, 'no'); END;"
                 "CREATE TRIGGER guasto BEFORE UPDATE OF paese ON people WHEN new.paese = 8 BEGIN SELECT RAISE(ROLLBACK, 'no'); END",
                 nullptr, nullptr, nullptr);
    db::Statement s(d, QStringLiteral("UPDATE people SET paese = ?1 WHERE cognome = ?2"));
    {
        db::WriteTransaction t(d);
        s.bind(1, 5);
        s.bind(2, QStringLiteral("rossi"));
        EXPECT_EQ(s.execute(), 1);
        s.bind(1, 9);
        EXPECT_VBERROR(s.execute(), 3022);  // refused: what was written stays
        t.commit();
    }
    EXPECT_EQ(cell(d, QStringLiteral("select paese from people where cognome = \"ROSSI\"")).toInt(), 5);
    {
        db::WriteTransaction t(d);
        s.bind(1, 6);
        s.execute();
        s.bind(1, 8);
        try {
            s.execute();
            ADD_FAILURE() << "no error";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3000);
            EXPECT_TRUE(e.description().contains(QStringLiteral("transazione"))) << qPrintable(e.description());
        }
    }
    EXPECT_EQ(cell(d, QStringLiteral("select paese from people where cognome = \"ROSSI\"")).toInt(), 5);

    db::Statement leggi(d, QStringLiteral("select id from people"));
    ASSERT_TRUE(leggi.next());
    d.close();
    EXPECT_VBERROR(leggi.next(), 3420);
    EXPECT_VBERROR(s.execute(), 3420);
    EXPECT_VBERROR(db::Statement().next(), 91);
}
