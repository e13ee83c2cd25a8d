// db::Statement: prepared once, run many times, rows read by position, with the layer's checks.
#include <QElapsedTimer>
#include "platform/db/transaction.h"
#include "platform/db/engine_p.h"
#include "platform/db/native.h"
#include "platform/runtime/interactive.h"
#include "tests/db/fixture.h"

#include <sqlite3.h>
#include <cstdio>
#include <memory>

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
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET eta = 99999", nullptr, nullptr, nullptr);
    db::Statement leggi(d, QStringLiteral("select eta from people"));
    ASSERT_TRUE(leggi.next());
    EXPECT_VBERROR(leggi.value(0), 6);

    // Bad SQL, a missing table, a trailing statement, a rule of the table.
    EXPECT_VBERROR(db::Statement(d, QStringLiteral("select * from nessuna")), 3078);
    EXPECT_VBERROR(db::Statement(d, QStringLiteral("select id from people; select 1")), 3142);
    sqlite3_exec(db::NativeAccess::handle(d),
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
    sqlite3_exec(db::NativeAccess::handle(d),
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
        // Nothing nests in the transaction that is gone: a guard begun now is refused, and writes nothing.
        EXPECT_VBERROR(db::WriteTransaction dentro(d), 3000);
    }
    EXPECT_EQ(cell(d, QStringLiteral("select paese from people where cognome = \"ROSSI\"")).toInt(), 5);
    db::inTransaction(d, [&] {
        s.bind(1, 7);
        s.execute();
    });
    EXPECT_EQ(cell(d, QStringLiteral("select paese from people where cognome = \"ROSSI\"")).toInt(), 7);

    db::Statement leggi(d, QStringLiteral("select id from people"));
    ASSERT_TRUE(leggi.next());
    d.close();
    EXPECT_VBERROR(leggi.next(), 3420);
    EXPECT_VBERROR(s.execute(), 3420);
    EXPECT_VBERROR(db::Statement().next(), 91);
}

// A statement in SQLite's own form says what the old dialect cannot (texts compared byte by byte), reads
// its columns and numbers its failures as the layer does, keeps the text order, and only reads.
TEST_F(DbTest, StatementInSqlitesFormReadsOnly)
{
    addPeople({{QStringLiteral("rossi"), 1}, {QStringLiteral("ROSSI"), 2}, {QStringLiteral("Rossi"), 3},
               {QStringLiteral("rossi"), 4}, {QStringLiteral("àbaco"), 5}});
    // The old dialect sees one text where the bytes differ in letter case only.
    EXPECT_EQ(cell(d, QStringLiteral("select count(*) from (select distinct cognome from people)")).toInt(), 2);
    db::Statement grafie = db::Statement::sqlite(
        d, QStringLiteral("SELECT DISTINCT cognome COLLATE BINARY FROM people WHERE cognome IS NOT NULL ORDER BY 1"));
    QStringList tutte;
    while (grafie.next())
        tutte << grafie.value(0).toString();
    EXPECT_EQ(tutte, (QStringList{QStringLiteral("ROSSI"), QStringLiteral("Rossi"), QStringLiteral("rossi"),
                                  QStringLiteral("àbaco")}));

    // The connection's text order and functions; parameters; columns read by their fields' types.
    d.execute(QStringLiteral("UPDATE people SET nato = #6/15/2026#, doppio = True WHERE paese = 5"));
    db::Statement s = db::Statement::sqlite(
        d, QStringLiteral("SELECT cognome, nato, doppio, paese FROM people WHERE paese >= ?1 ORDER BY cognome, paese"));
    s.bind(1, 3);
    ASSERT_TRUE(s.next());
    EXPECT_EQ(s.values(), (QVariantList{QStringLiteral("àbaco"), QDate(2026, 6, 15), true, 5}));
    ASSERT_TRUE(s.next());
    EXPECT_EQ(s.value(0).toString(), QStringLiteral("Rossi"));
    EXPECT_EQ(s.columnDef(3).type, db::dbLong);
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET eta = 99999", nullptr, nullptr, nullptr);
    db::Statement fuori = db::Statement::sqlite(d, QStringLiteral("SELECT eta FROM people"));
    ASSERT_TRUE(fuori.next());
    EXPECT_VBERROR(fuori.value(0), 6);

    // Nothing that writes: its values would pass unchecked.
    for (const char *sql : {"UPDATE people SET eta = 1", "INSERT INTO people (cognome) VALUES ('x')",
                            "DELETE FROM people", "CREATE TABLE altra (x)", "DROP TABLE people"}) {
        SCOPED_TRACE(sql);
        EXPECT_VBERROR(db::Statement::sqlite(d, QString::fromLatin1(sql)), 3027);
    }
    EXPECT_EQ(cell(d, QStringLiteral("select count(*) from people where eta = 99999")).toInt(), 5);
    EXPECT_TRUE(d.hasTable(QStringLiteral("people")));
    EXPECT_FALSE(d.hasTable(QStringLiteral("altra")));
    EXPECT_VBERROR(db::Statement::sqlite(d, QStringLiteral("SELECT * FROM nessuna")), 3078);
    EXPECT_VBERROR(db::Statement::sqlite(d, QStringLiteral("SELECT nessuno FROM people")), 3061);
    EXPECT_VBERROR(db::Statement::sqlite(d, QStringLiteral("SELECT 1; SELECT 2")), 3142);
}

// Many statements prepared one after another read the schema once, not once each; a change of the
// fields' definitions, by this connection or another, is seen by the next statement.
TEST_F(DbTest, StatementsShareOneReadOfTheSchema)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    int letture = 0;
    const auto conta = [](unsigned, void *n, void *istruzione, void *) {
        const char *testo = sqlite3_sql(static_cast<sqlite3_stmt *>(istruzione));
        if (testo && (strstr(testo, "MSysFields") || strstr(testo, "table_info")))
            ++*static_cast<int *>(n);
        return 0;
    };
    sqlite3_trace_v2(db::NativeAccess::handle(d), SQLITE_TRACE_STMT, conta, &letture);
    for (int k = 0; k < 200; ++k) {
        db::Statement s(d, QStringLiteral("select cognome, nome, eta from people where paese = %1").arg(k));
        EXPECT_EQ(s.columnDef(1).type, db::dbText);
        db::Statement n = db::Statement::sqlite(d, QStringLiteral("SELECT nome FROM people WHERE paese = %1").arg(k));
        EXPECT_FALSE(n.columnDef(0).allowZeroLength);
    }
    sqlite3_trace_v2(db::NativeAccess::handle(d), 0, nullptr, nullptr);
    EXPECT_LT(letture, 10);  // one read: a few statements, not some for each of the 400

    // This connection changes a field.
    d.tableDef(QStringLiteral("people")).setAllowZeroLength(QStringLiteral("nome"), true);
    EXPECT_TRUE(db::Statement(d, QStringLiteral("select nome from people")).columnDef(0).allowZeroLength);
    EXPECT_TRUE(db::Statement::sqlite(d, QStringLiteral("SELECT nome FROM people")).columnDef(0).allowZeroLength);
    // Another connection changes it back.
    {
        db::Database altra = db::openDatabase(path);
        altra.tableDef(QStringLiteral("people")).setAllowZeroLength(QStringLiteral("nome"), false);
        altra.close();
    }
    EXPECT_FALSE(db::Statement(d, QStringLiteral("select nome from people")).columnDef(0).allowZeroLength);
    EXPECT_FALSE(db::Statement::sqlite(d, QStringLiteral("SELECT nome FROM people")).columnDef(0).allowZeroLength);

    // Inside one read of the file the versions are asked once, not for every statement.
    int versioni = 0;
    const auto contaVersioni = [](unsigned, void *n, void *istruzione, void *) {
        const char *testo = sqlite3_sql(static_cast<sqlite3_stmt *>(istruzione));
        if (testo && strstr(testo, "schema_version"))
            ++*static_cast<int *>(n);
        return 0;
    };
    {
        db::ReadTransaction lettura(d);
        db::Statement(d, QStringLiteral("select nome from people"));
        sqlite3_trace_v2(db::NativeAccess::handle(d), SQLITE_TRACE_STMT, contaVersioni, &versioni);
        for (int k = 0; k < 50; ++k)
            EXPECT_FALSE(db::Statement(d, QStringLiteral("select nome from people")).columnDef(0).allowZeroLength);
        sqlite3_trace_v2(db::NativeAccess::handle(d), 0, nullptr, nullptr);
    }
    EXPECT_LE(versioni, 2);  // once or twice, not for each statement
    // A change of this connection inside a transaction is seen by its next statement, and so is its
    // rollback.
    {
        db::WriteTransaction scrittura(d);
        EXPECT_FALSE(db::Statement(d, QStringLiteral("select nome from people")).columnDef(0).allowZeroLength);
        d.tableDef(QStringLiteral("people")).setAllowZeroLength(QStringLiteral("nome"), true);
        EXPECT_TRUE(db::Statement(d, QStringLiteral("select nome from people")).columnDef(0).allowZeroLength);
    }
    EXPECT_FALSE(db::Statement(d, QStringLiteral("select nome from people")).columnDef(0).allowZeroLength);
}

namespace {

// A second archive with the same people table as the fixture's, empty.
db::Database copiaVuota(db::Database &d, const QString &path, const QString &altro)
{
    d.close();
    EXPECT_TRUE(QFile::copy(path, altro));
    d = db::openDatabase(path);
    db::Database a = db::openDatabase(altro);
    a.execute(QStringLiteral("delete * from people"));
    return a;
}

QStringList campi(const db::Database &d, const QString &table)
{
    QStringList out;
    const db::TableDef t = d.tableDef(table);
    for (int i = 1; i < t.fieldCount(); ++i)
        out << t.field(i).name;
    return out;
}

}  // namespace

// Rows copied between two archives as they are stored, in the order asked; a row a rule of the target
// refuses is told and left out; fields declared otherwise are refused before anything is copied.
TEST_F(DbTest, RowCopyWritesStoredRowsIntoAnotherArchive)
{
    const QString altro = dir.filePath(QStringLiteral("altro.mdb"));
    db::Database a = copiaVuota(d, path, altro);
    a.createIndex(QStringLiteral("people"), QStringLiteral("unico"), {QStringLiteral("paese")}, true);
    addPeople({{QStringLiteral("verdi"), 1}, {QStringLiteral("Bianchi"), 2}, {QStringLiteral("àbaco"), 3},
               {QStringLiteral("ROSSI"), 2}});
    d.execute(QStringLiteral("UPDATE people SET nato = #6/15/2026#, quota = 2.5, doppio = True, nome = \"Anna\" "
                             "WHERE paese = 3"));
    // A value out of its field's range goes over as it is stored: the fields are alike.
    sqlite3_exec(db::NativeAccess::handle(d), "UPDATE people SET eta = 99999 WHERE paese = 1", nullptr, nullptr, nullptr);

    db::RowCopy copia(d, a, QStringLiteral("people"), campi(d, QStringLiteral("people")), QStringLiteral("cognome"));
    QStringList letti, rifiuti;
    while (copia.next()) {
        letti << QString::fromUtf8(copia.source().utf8(0));
        QString perche;
        if (!copia.write(perche))
            rifiuti << perche;
    }
    EXPECT_EQ(letti, (QStringList{QStringLiteral("àbaco"), QStringLiteral("Bianchi"), QStringLiteral("ROSSI"),
                                  QStringLiteral("verdi")}));
    ASSERT_EQ(rifiuti.size(), 1);
    EXPECT_TRUE(rifiuti[0].contains(QStringLiteral("UNIQUE"))) << qPrintable(rifiuti[0]);
    // The target's rows hold the source's values; its counter numbers them anew.
    db::Statement righe = db::Statement::sqlite(
        a, QStringLiteral("SELECT cognome, nome, paese, nato, quota, doppio, CAST(eta AS TEXT) FROM people ORDER BY id"));
    QList<QVariantList> scritte;
    while (righe.next())
        scritte << QVariantList{righe.value(0), righe.value(1), righe.value(2), righe.value(3), righe.value(4),
                                righe.value(5), righe.value(6)};
    ASSERT_EQ(scritte.size(), 3);
    EXPECT_EQ(scritte[0], (QVariantList{QStringLiteral("àbaco"), QStringLiteral("Anna"), 3, QDate(2026, 6, 15), 2.5,
                                        true, QVariant()}));
    EXPECT_EQ(scritte[1][0], QVariant(QStringLiteral("Bianchi")));
    EXPECT_EQ(scritte[2][0], QVariant(QStringLiteral("verdi")));
    EXPECT_EQ(scritte[2][6], QVariant(QStringLiteral("99999")));

    // Fields that the two tables declare otherwise, or that one lacks.
    a.tableDef(QStringLiteral("people")).setAllowZeroLength(QStringLiteral("nome"), true);
    EXPECT_VBERROR(db::RowCopy(d, a, QStringLiteral("people"), {QStringLiteral("cognome"), QStringLiteral("nome")}), 3001);
    EXPECT_VBERROR(db::RowCopy(d, a, QStringLiteral("people"), {QStringLiteral("nessuno")}), 3265);
    a.close();
}

// A failure of the target that is more than a rule refusing the row stops the copy with the layer's
// error; a target open for reading only is refused.
TEST_F(DbTest, RowCopyFailuresOfTheTarget)
{
    const QString altro = dir.filePath(QStringLiteral("altro.mdb"));
    db::Database a = copiaVuota(d, path, altro);
    addPeople({{QStringLiteral("ROSSI"), 1}, {QStringLiteral("VERDI"), 8}});
    sqlite3_exec(db::NativeAccess::handle(a),
                 "CREATE TRIGGER guasto BEFORE INSERT ON people WHEN new.paese = 8 BEGIN SELECT RAISE(ROLLBACK, 'no'); END",
                 nullptr, nullptr, nullptr);
    {
        db::WriteTransaction t(a);
        db::RowCopy copia(d, a, QStringLiteral("people"), {QStringLiteral("cognome"), QStringLiteral("paese")},
                          QStringLiteral("paese"));
        QString perche;
        ASSERT_TRUE(copia.next());
        EXPECT_TRUE(copia.write(perche));
        ASSERT_TRUE(copia.next());
        try {
            copia.write(perche);
            ADD_FAILURE() << "no error";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3000);
            EXPECT_TRUE(e.description().contains(QStringLiteral("transazione"))) << qPrintable(e.description());
        }
    }
    EXPECT_EQ(cell(a, QStringLiteral("select count(*) from people")).toInt(), 0);
    a.close();

    db::Database sola = db::openDatabase(altro, true);
    db::RowCopy copia(d, sola, QStringLiteral("people"), {QStringLiteral("cognome")});
    ASSERT_TRUE(copia.next());
    QString perche;
    EXPECT_VBERROR(copia.write(perche), 3051);
    sola.close();
}

// The whole copy in one statement writes every row as the copy row by row does, in the same order
// (the text order, rows equal in it by their keys), or nothing: a row not stored as written, or one a
// rule of the target refuses (a trigger's ABORT or FAIL), leaves the target as it was, and the rows then
// go one by one from the first. Its progress counts the rows read, then those written.
TEST_F(DbTest, RowCopyWholeInOrderWritesEveryRowOrNone)
{
    const QString altro = dir.filePath(QStringLiteral("altro.mdb"));
    db::Database a = copiaVuota(d, path, altro);
    addPeople({{QStringLiteral("verdi"), 1}, {QStringLiteral("Bianchi"), 2}, {QStringLiteral("àbaco"), 3},
               {QStringLiteral("ROSSI"), 4}, {QStringLiteral("rossi"), 5}, {QStringLiteral("NICOLÒ"), 6},
               {QStringLiteral("Nicolo"), 7}, {QString(), 8}, {QStringLiteral("Àbaco"), 9}});
    sqlite3 *h = db::NativeAccess::handle(d);
    ASSERT_EQ(sqlite3_exec(h, "UPDATE people SET cognome = NULL WHERE paese = 8; UPDATE people SET quota = 2.5, "
                              "nato = '2026-06-15', note = 'àè', doppio = -1 WHERE paese % 2 = 0",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const QStringList nomi = campi(d, QStringLiteral("people"));
    const auto contenuto = [&](db::Database &x) {
        QList<QVariantList> out;
        db::Statement r = db::Statement::sqlite(
            x, QStringLiteral("SELECT id, typeof(cognome), cognome, nome, eta, paese, nato, quota, doppio, note FROM people ORDER BY id"));
        while (r.next())
            out << r.values().mid(1);
        return out;
    };
    // The copy row by row, as the reference.
    QList<QVariantList> attesi;
    {
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, QStringLiteral("cognome"));
        while (copia.next())
            copia.queue([](const QString &) { ADD_FAILURE(); });
        copia.flush([](const QString &) { ADD_FAILURE(); });
        attesi = contenuto(a);
        a.execute(QStringLiteral("delete * from people"));
    }
    ASSERT_EQ(attesi.size(), 9);
    {
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::InOrder{QStringLiteral("cognome"), true});
        ASSERT_TRUE(copia.copiesAll());
        EXPECT_FALSE(copia.copiesRuns());
        db::WriteTransaction t(a);
        std::vector<qint64> passi;
        EXPECT_TRUE(copia.copyAll([&](qint64 n) { passi.push_back(n); }));
        t.commit();
        ASSERT_EQ(passi.size(), 18u);
        EXPECT_EQ(passi.back(), 18);
    }
    EXPECT_EQ(contenuto(a), attesi);

    // Refusals: nothing of the whole copy stays, and row by row the rows go as ever.
    const QString rifiutoFail = QStringLiteral("CREATE TRIGGER no4 BEFORE INSERT ON people WHEN new.paese = 4 BEGIN SELECT RAISE(FAIL, 'no 4'); END");
    const QString rifiutoAbort = QStringLiteral("CREATE TRIGGER no4 BEFORE INSERT ON people WHEN new.paese = 4 BEGIN SELECT RAISE(ABORT, 'no 4'); END");
    const struct {
        const char *caso;
        QString trigger;
        const char *valore;  // a value stored past the layer's checks
        int rifiutate;
    } casi[] = {
        {"a trigger's FAIL", rifiutoFail, nullptr, 1},
        {"a trigger's ABORT", rifiutoAbort, nullptr, 1},
        {"a text longer than its field", QString(), "UPDATE people SET cognome = 'xxxxxxxxxxxxxxxxxxxxxxxxx' WHERE paese = 6", 0},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.caso);
        a.execute(QStringLiteral("delete * from people"));
        sqlite3_exec(db::NativeAccess::handle(a), "DROP TRIGGER IF EXISTS no4", nullptr, nullptr, nullptr);
        if (!c.trigger.isEmpty())
            ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(a), c.trigger.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        if (c.valore)
            ASSERT_EQ(sqlite3_exec(h, c.valore, nullptr, nullptr, nullptr), SQLITE_OK);
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::InOrder{QStringLiteral("cognome"), true});
        db::WriteTransaction t(a);
        EXPECT_FALSE(copia.copyAll());
        EXPECT_EQ(cell(a, QStringLiteral("select count(*) from people")).toInt(), 0);
        int righe = 0, rifiutate = 0;
        while (copia.next()) {
            ++righe;
            if (copia.storedAsWritten())
                copia.queue([&](const QString &) { ++rifiutate; });
        }
        copia.flush([&](const QString &) { ++rifiutate; });
        t.commit();
        EXPECT_EQ(righe, 9);
        EXPECT_EQ(rifiutate, c.rifiutate);
    }
    // An order the statement cannot sort by itself, or a copy made inside a transaction: row by row.
    {
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::InOrder{QStringLiteral("len(cognome)"), true});
        EXPECT_FALSE(copia.copiesAll());
        EXPECT_FALSE(copia.copyAll());
    }
    {
        db::WriteTransaction t(a);
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::InOrder{QStringLiteral("cognome"), true});
        EXPECT_FALSE(copia.copiesAll());
    }
    EXPECT_EQ(cell(a, QStringLiteral("select count(*) from pragma_database_list where name not in ('main', 'temp')")).toInt(), 0);
    a.close();
}

// Runs of rows copied in one statement each: the rows of the keys given, with the source's rows between
// them left out; a run stops before a key whose row the source lacks or does not store as the layer
// writes it, and at a row a rule of the target refuses, keeping the rows before it; a rule that takes
// the transaction with it throws. The source's file is attached only for the copy's life, and only
// outside a transaction of the target.
TEST_F(DbTest, RowCopyRunsCopyTheKeysRowsAndStopWhereOneByOneMust)
{
    const QString altro = dir.filePath(QStringLiteral("altro.mdb"));
    db::Database a = copiaVuota(d, path, altro);
    std::vector<std::pair<QString, int>> persone;
    for (int k = 0; k < 12; ++k)
        persone.emplace_back(QStringLiteral("P%1").arg(k), k);
    const std::vector<int> id = addPeople(persone);
    d.execute(QStringLiteral("UPDATE people SET nato = #6/15/2026#, quota = 2.5, nome = \"Anna\", note = \"àè\""));
    sqlite3 *h = db::NativeAccess::handle(d);
    ASSERT_EQ(sqlite3_exec(h, "UPDATE people SET eta = 2.5 WHERE paese = 5", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(a),
                           "CREATE TRIGGER no8 BEFORE INSERT ON people WHEN new.paese = 8 BEGIN SELECT RAISE(FAIL, 'no 8'); END;"
                           "CREATE TRIGGER no11 BEFORE INSERT ON people WHEN new.paese = 11 BEGIN SELECT RAISE(ROLLBACK, 'no 11'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto attaccati = [&] {
        return cell(a, QStringLiteral("select count(*) from pragma_database_list where name not in ('main', 'temp')")).toInt();
    };
    const QStringList nomi = campi(d, QStringLiteral("people"));
    {
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true});
        ASSERT_TRUE(copia.copiesRuns());
        EXPECT_EQ(attaccati(), 1);
        db::WriteTransaction t(a);
        struct Caso {
            std::vector<qint64> chiavi;
            size_t fatte;
            bool rifiutata;
        };
        const Caso casi[] = {
            {{id[0], id[1], id[3]}, 3, false},  // the row between two keys left out
            {{id[4], id[5], id[6]}, 1, false},  // P5 stores a real in its Integer field
            {{id[6], id[11] + 100}, 1, false},  // a key the source lacks
            {{id[7], id[8], id[9]}, 1, true},   // P8 refused by a rule: P7 kept
            {{id[9], id[10]}, 2, false},
        };
        for (const Caso &c : casi) {
            const db::RowCopy::Run r = copia.copyRun(c.chiavi);
            EXPECT_EQ(r.done, c.fatte) << c.chiavi.front();
            EXPECT_EQ(r.refused, c.rifiutata) << c.chiavi.front();
        }
        try {
            copia.copyRun({id[11]});
            ADD_FAILURE() << "no error";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3000);
            EXPECT_TRUE(e.description().contains(QStringLiteral("transazione"))) << qPrintable(e.description());
        }
    }
    EXPECT_EQ(attaccati(), 0);  // let go with the copy
    ASSERT_EQ(sqlite3_exec(db::NativeAccess::handle(a), "DROP TRIGGER no11", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true});
        db::WriteTransaction t(a);
        for (const std::vector<qint64> &chiavi : {std::vector<qint64>{id[0], id[1], id[3]}, std::vector<qint64>{id[4]},
                                                   std::vector<qint64>{id[6], id[7]}, std::vector<qint64>{id[9], id[10]}})
            EXPECT_EQ(copia.copyRun(chiavi).done, chiavi.size());
        t.commit();
    }
    // Each row as the source stores it, every value in the same storage; the target's counter numbers
    // them anew in the order they went over.
    const auto righe = [](db::Database x, const QString &dove) {
        db::Statement s = db::Statement::sqlite(
            x, QStringLiteral("SELECT cognome, nome, eta, typeof(eta), paese, nato, typeof(nato), quota, typeof(quota), "
                              "doppio, typeof(doppio), note FROM people ") + dove + QStringLiteral(" ORDER BY id"));
        QList<QVariantList> out;
        while (s.next())
            out << s.values();
        return out;
    };
    EXPECT_EQ(righe(a, QString()), righe(d, QStringLiteral("WHERE paese IN (0, 1, 3, 4, 6, 7, 9, 10)")));
    EXPECT_EQ(cell(a, QStringLiteral("select max(id) from people")).toInt(), 8);

    // Inside a transaction of the target, or into a target that takes no writes: no runs.
    {
        db::WriteTransaction t(a);
        EXPECT_FALSE(db::RowCopy(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true}).copiesRuns());
    }
    EXPECT_EQ(attaccati(), 0);
    a.close();
    db::Database sola = db::openDatabase(altro, true);
    EXPECT_FALSE(db::RowCopy(d, sola, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true}).copiesRuns());
    sola.close();

    // A source whose name holds the characters a URI gives a meaning to.
    const QString strano = dir.filePath(QStringLiteral("a b#1?%41&mode=rw.mdb"));
    ASSERT_TRUE(QFile::copy(path, strano));
    db::Database s = db::openDatabase(strano);
    db::Database b = db::openDatabase(altro);
    {
        db::RowCopy copia(s, b, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true});
        ASSERT_TRUE(copia.copiesRuns());
        db::WriteTransaction t(b);
        EXPECT_EQ(copia.copyRun({id[0], id[1]}).done, 2u);
        t.commit();
    }
    EXPECT_EQ(cell(b, QStringLiteral("select count(*) from people")).toInt(), 10);
    b.close();
    s.close();
}

// The source's own read holds it (as the export's does) when another copy, about to write it, waits for
// that read: the target's transaction, which would take the source too, is refused at once instead of
// waiting for a writer that waits for this copy; a copy without runs then goes through the source's read.
TEST_F(DbTest, RowCopyRunsAreRefusedAtOnceWhereTheSourcesReadHoldsAWriterBack)
{
    const QString altro = dir.filePath(QStringLiteral("altro.mdb"));
    db::Database a = copiaVuota(d, path, altro);
    const std::vector<int> id = addPeople({{QStringLiteral("P0"), 0}, {QStringLiteral("P1"), 1}});
    const QStringList nomi = campi(d, QStringLiteral("people"));
    int finestre = 0;
    vb::setInteractive(true);
    db::setBusyPause([](int) {});
    db::setLockWaitWindow({[&](const QString &) { return ++finestre < 3; }, [] {}});
    sqlite3 *scrittore = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &scrittore, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    {
        auto copia = std::make_unique<db::RowCopy>(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true});
        ASSERT_TRUE(copia->copiesRuns());
        const db::ReadTransaction lettura(d);
        EXPECT_EQ(cell(d, QStringLiteral("select count(*) from people")).toInt(), 2);
        EXPECT_EQ(sqlite3_exec(scrittore, "BEGIN IMMEDIATE; INSERT INTO people (cognome) VALUES ('ALTRO'); COMMIT",
                               nullptr, nullptr, nullptr),
                  SQLITE_BUSY);
        QElapsedTimer tempo;
        tempo.start();
        try {
            db::WriteTransaction t(a);
            ADD_FAILURE() << "the target's transaction began beside a writer waiting for the source's read";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            EXPECT_FALSE(e.description().contains(QStringLiteral("secondi"))) << qPrintable(e.description());
        }
        EXPECT_LT(tempo.elapsed(), 1000);
        EXPECT_EQ(finestre, 0);
        copia.reset();  // the source let go first
        copia = std::make_unique<db::RowCopy>(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{});
        db::WriteTransaction t(a);
        for (const int k : id) {
            ASSERT_TRUE(copia->seek(k));
            QString perche;
            EXPECT_TRUE(copia->write(perche)) << qPrintable(perche);
        }
        t.commit();
    }
    sqlite3_exec(scrittore, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(scrittore);
    db::setLockWaitWindow({});
    db::setBusyPause({});
    vb::resetInteractive();
    EXPECT_EQ(cell(a, QStringLiteral("select count(*) from people")).toInt(), 2);
    a.close();
}

// Tests made on sets of values give what they give on the rows holding those values, whatever the
// values' forms: text compared in the fields' text order, numbers stored as texts or with a fraction or
// beyond their field's range, dates as texts of other forms or as numbers, bytes, Null.
TEST_F(DbTest, TestsOnValuesAnswerAsOnTheRowsHoldingThem)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    sqlite3 *h = db::NativeAccess::handle(d);
    ASSERT_EQ(sqlite3_exec(h,
                           "INSERT INTO people (cognome, eta, paese, nato, quota, note) VALUES "
                           "('rossi', '3x', 2.5, '2000-01-01', 1e300, X'00ff'),"
                           "('Rössi', 3, 9000000000, 36526, NULL, 'àè'),"
                           "(NULL, NULL, NULL, '1/2/1999', 2.5, NULL),"
                           "('', 40000, -1, 'non una data', 0, '')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const QStringList campi = {QStringLiteral("cognome"), QStringLiteral("eta"), QStringLiteral("paese"),
                               QStringLiteral("quota"), QStringLiteral("note")};
    const QStringList prove = {
        QStringLiteral("1 = 1 and cognome = \"ROSSI\""), QStringLiteral("1 = 1 and cognome like \"r*\""),
        QStringLiteral("1 = 1 and eta = 3"),               QStringLiteral("1 = 1 and eta > 2"),
        QStringLiteral("1 = 1 and paese > 5"),             QStringLiteral("1 = 1 and quota >= 2.5"),
        QStringLiteral("1 = 1 and note is null"),          QStringLiteral("1 = 1 and len(note) > 1"),
        QStringLiteral("1 = 1 and eta is null or paese = -1"),
    };
    db::Statement righe = db::Statement::sqlite(d, QStringLiteral("SELECT id, cognome, eta, paese, quota, note FROM people"));
    std::vector<db::Statement::Cell> valori;
    std::vector<std::string> byte;
    std::vector<qint64> chiavi;
    while (righe.next()) {
        std::vector<db::Statement::Cell> riga(6);
        righe.cells(0, riga);
        chiavi.push_back(riga[0].integer);
        for (size_t k = 1; k < riga.size(); ++k) {
            valori.push_back(riga[k]);
            byte.emplace_back(riga[k].utf8.data(), size_t(riga[k].utf8.size()));
        }
    }
    for (size_t k = 0; k < valori.size(); ++k)
        valori[k].utf8 = QByteArrayView(byte[k].data(), qsizetype(byte[k].size()));
    const std::vector<qint64> suValori =
        db::Statement::testOnValues(d, QStringLiteral("people"), campi, chiavi.size(), valori, prove);
    ASSERT_EQ(suValori.size(), chiavi.size() * size_t(prove.size()));
    for (size_t r = 0; r < chiavi.size(); ++r)
        for (qsizetype j = 0; j < prove.size(); ++j)
            EXPECT_EQ(suValori[r * size_t(prove.size()) + size_t(j)],
                      cell(d, QStringLiteral("select (%1) from people where id = %2").arg(prove[j]).arg(chiavi[r])).toLongLong())
                << qPrintable(prove[j]) << " row " << r;
    // Without a table the values are held as given: a call's numbers and Null, in its place in the test,
    // answer as the call does on each row.
    const struct {
        const char *chiamata;
        const char *prova;  // "%1" for the call
    } suChiamate[] = {
        {"len(note)", "1 = 1 and %1 > 1"},
        {"abs(paese)", "1 = 1 and %1 between 2 and 10 or %1 is null"},
        {"abs(eta)", "1 = 1 and %1 = \"3\""},
        {"abs(eta)", "1 = 1 and %1 in (3, 40000)"},
        {"instr(cognome, \"s\")", "1 = 1 and %1 >= 3"},
    };
    for (const auto &c : suChiamate) {
        const QString chiamata = QString::fromUtf8(c.chiamata), prova = QString::fromUtf8(c.prova);
        std::vector<db::Statement::Cell> suoi;
        for (db::Statement r(d, QStringLiteral("select (%1) from people order by id").arg(chiamata)); r.next();) {
            suoi.emplace_back();
            r.cells(0, std::span(suoi).last(1));
            ASSERT_NE(suoi.back().storage, db::Statement::Storage::Text) << c.chiamata;
        }
        const std::vector<qint64> risposte = db::Statement::testOnValues(
            d, QString(), {QStringLiteral("nuve_valore")}, suoi.size(), suoi, {prova.arg(QStringLiteral("nuve_valore"))});
        ASSERT_EQ(risposte.size(), suoi.size());
        for (size_t r = 0; r < chiavi.size(); ++r)
            EXPECT_EQ(risposte[r], cell(d, QStringLiteral("select (%1) from people where id = %2")
                                               .arg(prova.arg(chiamata))
                                               .arg(chiavi[r]))
                                       .toLongLong())
                << c.chiamata << " row " << r;
    }
    // Tests that read no field, on sets of no values; nothing of the table is left.
    EXPECT_EQ(db::Statement::testOnValues(d, QStringLiteral("people"), {}, 2, {}, {QStringLiteral("1 = 1"), QStringLiteral("1 = 0")}),
              (std::vector<qint64>{-1, 0, -1, 0}));
    EXPECT_EQ(cell(d, QStringLiteral("select count(*) from sqlite_temp_master where name = 'nuve_insiemi'")).toInt(), 0);
}

// Another copy swapped a new file in under the source's name after the source was opened: the runs would
// read that file, not the one the source reads; the copy has none and goes row by row.
TEST_F(DbTest, RowCopyRunsOnlyFromTheFileTheSourceReads)
{
    const QString altro = dir.filePath(QStringLiteral("altro.mdb"));
    db::Database a = copiaVuota(d, path, altro);
    addPeople({{QStringLiteral("P0"), 0}});
    const QStringList nomi = campi(d, QStringLiteral("people"));
    const QString nuovo = dir.filePath(QStringLiteral(".sostituto"));
    ASSERT_TRUE(QFile::copy(path, nuovo));
    ASSERT_EQ(::rename(QFile::encodeName(nuovo).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_FALSE(db::RowCopy(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true}).copiesRuns());
    EXPECT_EQ(cell(a, QStringLiteral("select count(*) from pragma_database_list where name not in ('main', 'temp')")).toInt(),
              0);
    a.close();
}

// With runs, the target's transaction takes the source for reading as it begins: where another copy is
// about to write the source, the target waits for it as any read of the archive does, and the waiting
// window names the archive, not the new file being built.
TEST_F(DbTest, RowCopyRunsWaitForTheSourceUnderItsName)
{
    const QString altro = dir.filePath(QStringLiteral(".nuovo"));
    db::Database a = copiaVuota(d, path, altro);
    addPeople({{QStringLiteral("P0"), 0}});
    const QStringList nomi = campi(d, QStringLiteral("people"));
    QStringList nominati;
    vb::setInteractive(true);
    db::setBusyPause([](int) {});
    db::setLockWaitWindow({[&](const QString &archivio) {
                               nominati << archivio;
                               return false;  // the user stops waiting
                           },
                           [] {}});
    const QByteArray nome = QFile::encodeName(path);
    sqlite3 *lettore = nullptr, *scrittore = nullptr;
    ASSERT_EQ(sqlite3_open_v2(nome.constData(), &lettore, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_open_v2(nome.constData(), &scrittore, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    {
        db::RowCopy copia(d, a, QStringLiteral("people"), nomi, db::RowCopy::ByKey{true});
        ASSERT_TRUE(copia.copiesRuns());
        // Another copy's write waits to commit (holding the source against new reads) for a third's read.
        ASSERT_EQ(sqlite3_exec(lettore, "BEGIN; SELECT count(*) FROM people", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(scrittore, "BEGIN IMMEDIATE; INSERT INTO people (cognome) VALUES ('ALTRO'); COMMIT",
                               nullptr, nullptr, nullptr),
                  SQLITE_BUSY);
        try {
            db::WriteTransaction t(a);
            ADD_FAILURE() << "the source taken while another copy is about to write it";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
        }
        sqlite3_exec(scrittore, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_exec(lettore, "COMMIT", nullptr, nullptr, nullptr);
    }
    db::setLockWaitWindow({});
    db::setBusyPause({});
    vb::resetInteractive();
    EXPECT_EQ(nominati, QStringList{path});
    sqlite3_close(scrittore);
    sqlite3_close(lettore);
    // Let go with the copy: the new file's own waits name it again, and it takes writes.
    db::inTransaction(a, [&] { a.execute(QStringLiteral("insert into people (cognome) values ('X')")); });
    a.close();
}

// A whole number given to an Inserter as such is stored, converted or refused exactly as the same number
// given as a value: in and out of the range of its Integer or Long field, and in fields of other types.
TEST_F(DbTest, InserterWholeNumberAsAnyValue)
{
    struct Caso {
        int campo;
        qint64 numero;
    };
    const Caso casi[] = {{3, 5},          {3, -32768},     {3, 32767},  {3, 32768},  {3, -32769}, {4, 2147483647},
                         {4, -2147483648LL}, {4, 2147483648LL}, {7, 3},      {7, 0},      {6, 7},      {1, 12},
                         {5, 45000},      {0, 1}};
    const auto errore = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const VbError &e) {
            return e.number();
        }
        return 0;
    };
    const auto ultima = [&] {
        db::Statement s = db::Statement::sqlite(
            d, QStringLiteral("SELECT typeof(cognome), cognome, typeof(eta), eta, typeof(paese), paese, typeof(nato), nato, "
                              "typeof(quota), quota, typeof(doppio), doppio FROM people ORDER BY id DESC LIMIT 1"));
        return s.next() ? s.values() : QVariantList();
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(QStringLiteral("campo %1, %2").arg(c.campo).arg(c.numero).toStdString());
        db::Inserter comeValore(d, QStringLiteral("people"));
        comeValore.clear();
        comeValore.setText(2, "Anna");
        const int attesa = errore([&] { comeValore.setValue(c.campo, QVariant(qlonglong(c.numero))); });
        comeValore.write();
        const QVariantList scritta = ultima();

        db::Inserter intero(d, QStringLiteral("people"));
        intero.clear();
        intero.setText(2, "Anna");
        EXPECT_EQ(errore([&] { intero.setWhole(c.campo, c.numero); }), attesa);
        intero.write();
        EXPECT_EQ(ultima(), scritta);
    }
    // A slot set as a whole number and then as a text, and a row cleared, keep nothing of before.
    db::Inserter righe(d, QStringLiteral("people"));
    righe.clear();
    righe.setWhole(3, 9);
    righe.setValue(3, QStringLiteral("11"));
    righe.setText(2, "Anna");
    righe.write();
    EXPECT_EQ(ultima()[3], QVariant(11));
    righe.clear();
    righe.setText(2, "Anna");
    righe.write();
    EXPECT_EQ(ultima()[2], QVariant(QStringLiteral("null")));
}

// The connection keeps its prepared statements by text and, past a few hundred texts, lets the unused
// ones go. One a caller holds stays while the caller holds it, stepped to its end or not stepped yet
// (a save's UPDATE done, then the row read back to tell a conflict from a deleted row).
TEST_F(DbTest, KeptStatementsACallerHoldsOutliveTheTrimmingOfTheCache)
{
    db::detail::Connection &c = db::NativeAccess::connection(d);
    sqlite3 *h = db::NativeAccess::handle(d);
    const auto vivo = [h](sqlite3_stmt *s) {
        for (sqlite3_stmt *p = sqlite3_next_stmt(h, nullptr); p; p = sqlite3_next_stmt(h, p))
            if (p == s)
                return true;
        return false;
    };
    {
        db::detail::StmtUse fatto(c, QStringLiteral("SELECT 1"));
        ASSERT_EQ(sqlite3_step(fatto.get()), SQLITE_ROW);
        ASSERT_EQ(sqlite3_step(fatto.get()), SQLITE_DONE);  // run to its end: no longer "busy"
        db::detail::StmtUse pronto(c, QStringLiteral("SELECT ?1"));  // bound, not stepped
        sqlite3_bind_int(pronto.get(), 1, 7);
        for (int i = 0; i < 260; ++i)
            db::detail::StmtUse altro(c, QStringLiteral("SELECT %1").arg(i + 100));
        EXPECT_TRUE(vivo(fatto.get()));
        ASSERT_TRUE(vivo(pronto.get()));
        ASSERT_EQ(sqlite3_step(pronto.get()), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(pronto.get(), 0), 7);
    }
    // Nobody holds one: the next new text trims the cache.
    const int prima = [h] {
        int n = 0;
        for (sqlite3_stmt *p = sqlite3_next_stmt(h, nullptr); p; p = sqlite3_next_stmt(h, p))
            ++n;
        return n;
    }();
    { db::detail::StmtUse ultimo(c, QStringLiteral("SELECT 'ultimo'")); }
    int dopo = 0;
    for (sqlite3_stmt *p = sqlite3_next_stmt(h, nullptr); p; p = sqlite3_next_stmt(h, p))
        ++dopo;
    EXPECT_LT(dopo, prima);
}
