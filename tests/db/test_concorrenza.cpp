// Two connections on one archive: an edit writes only the fields it changed, each only over the value
// read; a write waits while another process writes; and an archive that cannot be written is opened for
// reading, each write refused with the file and the reason.
#include "tests/db/fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/db/engine_p.h"
#include "platform/db/native.h"
#include "platform/db/transaction.h"
#include "platform/runtime/interactive.h"
#include "tests/common/altro_processo.h"
#include "tests/common/apertura_in_lettura.h"

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

using RowImage = db::Recordset::RowImage;

class ConcorrenzaTest : public DbTest
{
protected:
    QVariant stored(int id, const QString &field)
    {
        db::Recordset rs = d.openRecordset(QStringLiteral("select * from people where id = %1").arg(id));
        return rs.value(field);
    }
};

// ---- an edit over a row changed by another connection ------------------------------------------------

TEST_F(ConcorrenzaTest, EditWritesOnlyItsChangedFieldsBesideAnotherConnectionsChangeOfOtherFields)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    db::Database altra = db::openDatabase(path);

    // Copy A reads the row and starts its edit, giving every field (most as they were read); copy B
    // changes another field and is written.
    db::Recordset a = d.openRecordset(QStringLiteral("select * from people"));
    a.edit();
    a.setValue(QStringLiteral("cognome"), QStringLiteral("BIANCHI"));
    a.setValue(QStringLiteral("paese"), 1);
    a.setValue(QStringLiteral("note"), QVariant());
    EXPECT_EQ(altra.execute(QStringLiteral("update people set paese = 7, note = 'b' where id = %1").arg(id)), 1);
    a.update();
    // Both changes stay: A wrote only the field it changed.
    EXPECT_EQ(stored(id, QStringLiteral("cognome")).toString(), QStringLiteral("BIANCHI"));
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 7);
    EXPECT_EQ(stored(id, QStringLiteral("note")).toString(), QStringLiteral("b"));
    EXPECT_TRUE(a.conflicts().empty());
    altra.close();
}

TEST_F(ConcorrenzaTest, EditOfAnImageIsRefusedOnlyWhereAFieldItWritesChangedSinceTheRowWasRead)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    db::Database altra = db::openDatabase(path);

    // A window reads the row (the image) long before it saves through a recordset of its own.
    db::Recordset lista = d.openRecordset(QStringLiteral("select * from people order by cognome"));
    const RowImage letta = lista.image();
    EXPECT_EQ(letta.key, id);

    struct Caso {
        const char *nome;
        QString cambio;  // what the other copy writes; "" nothing
        bool rifiutata;
        QVariant registrato;  // eta as stored at the end
    };
    const Caso casi[] = {
        {"nothing changed", QString(), false, 50},
        {"another field", QStringLiteral("paese = 9, cognome = 'rossi'"), false, 50},
        {"the same field, to another value", QStringLiteral("eta = 60"), true, 60},
        {"the same field, only the letter case of a text", QStringLiteral("nome = 'anna'"), true, QVariant()},
        {"the same field, to the same value", QStringLiteral("eta = 50"), false, 50},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        d.execute(QStringLiteral("update people set cognome = 'ROSSI', nome = 'ANNA', paese = 1, note = null, eta = null "
                                 "where id = %1").arg(id));
        const RowImage im = d.openRecordset(QStringLiteral("select * from people")).image();
        if (!c.cambio.isEmpty())
            altra.execute(QStringLiteral("update people set %1 where id = %2").arg(c.cambio).arg(id));
        db::Recordset salva = d.openRecordset(QStringLiteral("select * from people where id = %1").arg(id));
        salva.edit(im);
        salva.setValue(QStringLiteral("eta"), 50);
        salva.setValue(QStringLiteral("cognome"), QStringLiteral("ROSSI"));  // as read: not written
        if (QString::fromLatin1(c.nome).contains(QLatin1String("letter case")))
            salva.setValue(QStringLiteral("nome"), QStringLiteral("ANNA B"));
        if (c.rifiutata) {
            EXPECT_VBERROR(salva.update(), 3197);
            // The field, the value read, the value stored and the edit's, named.
            ASSERT_EQ(salva.conflicts().size(), 1u);
            const db::Recordset::Conflict k = salva.conflicts().front();
            const bool eta = k.field == QLatin1String("eta");
            EXPECT_EQ(k.field, eta ? QStringLiteral("eta") : QStringLiteral("nome"));
            EXPECT_EQ(k.asRead, eta ? QVariant() : QVariant(QStringLiteral("ANNA")));
            EXPECT_EQ(k.stored, eta ? QVariant(60) : QVariant(QStringLiteral("anna")));
            EXPECT_EQ(k.mine, eta ? QVariant(50) : QVariant(QStringLiteral("ANNA B")));
            EXPECT_EQ(salva.editMode(), db::Recordset::EditInProgress);
        } else {
            salva.update();
        }
        EXPECT_EQ(stored(id, QStringLiteral("eta")), c.registrato);
        if (!c.cambio.isEmpty() && c.cambio.startsWith(QLatin1String("paese")))
            EXPECT_EQ(stored(id, QStringLiteral("cognome")).toString(), QStringLiteral("rossi"));
    }
    // An image of another row is no image of this one.
    const int altro = addPeople({{QStringLiteral("VERDI"), 2}}).front();
    db::Recordset salva = d.openRecordset(QStringLiteral("select * from people where id = %1").arg(altro));
    EXPECT_VBERROR(salva.edit(letta), 3021);
    // A row deleted meanwhile is reported as deleted, not as changed.
    db::Recordset via = d.openRecordset(QStringLiteral("select * from people where id = %1").arg(id));
    via.edit(via.image());
    altra.execute(QStringLiteral("delete * from people where id = %1").arg(id));
    via.setValue(QStringLiteral("eta"), 1);
    EXPECT_VBERROR(via.update(), 3167);
    altra.close();
}

// ---- a write while another process writes ------------------------------------------------------------

TEST_F(ConcorrenzaTest, AWriteWaitsWhileAnotherProcessWritesAndIsRefusedAsBusyOnlyPastTheTimeOut)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    struct Attesa {
        ~Attesa() { db::setBusyWait({}); }
    } attesa;

    // The other process ends its write during the wait: the write then goes in, after reading.
    {
        testutil::AltroProcesso altro(path, "INSERT INTO people (cognome, nome) VALUES ('ALTRO', 'X')");
        ASSERT_TRUE(altro.tiene());
        altro.commitInAttesa();  // the other process commits while this one waits
        {
            db::WriteTransaction t(d);
            EXPECT_EQ(d.openRecordset(QStringLiteral("select count(*) as n from people")).value(0).toInt(), 2);
            EXPECT_EQ(d.execute(QStringLiteral("update people set paese = 5 where id = %1").arg(id)), 1);
            t.commit();
        }
        EXPECT_GE(altro.attese(), 1);
        EXPECT_TRUE(altro.commesso());
        EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 5);
    }
    // The other process keeps writing past the time-out (the hook ends the wait as the time would):
    // refused as busy, nothing written, and the archive takes writes again once it is free.
    {
        testutil::AltroProcesso altro(path, "INSERT INTO people (cognome, nome) VALUES ('ALTRO', 'X')");
        ASSERT_TRUE(altro.tiene());
        int attese = 0;
        db::setBusyWait([&](int) { return ++attese < 3; });
        try {
            db::WriteTransaction t(d);
            d.execute(QStringLiteral("update people set paese = 6 where id = %1").arg(id));
            t.commit();
            ADD_FAILURE() << "written while the other process writes";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            EXPECT_TRUE(e.description().contains(QStringLiteral("occupato"))) << e.description().toStdString();
        }
        EXPECT_EQ(attese, 3);
        db::setBusyWait({});
        EXPECT_TRUE(altro.fine('R'));
    }
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 5);
    db::inTransaction(d, [&] { d.execute(QStringLiteral("update people set paese = 6 where id = %1").arg(id)); });
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 6);
}

// ---- a write while another process reads for long ------------------------------------------------------

// A user at the program (or none), the waiting window the layer is given, and pauses that take no time,
// so that a wait past the time-out is counted without being slept; all put back at the end.
struct Utente {
    explicit Utente(bool presente)
    {
        vb::setInteractive(presente);
        db::setBusyPause([](int) {});
        db::setLockWaitWindow({[this](const QString &archivio) {
                                   ++mostrata;
                                   this->archivio = archivio;
                                   if (mentre)
                                       mentre();
                                   return mostrata != smettiAlla;
                               },
                               [this] { ++finite; }});
    }
    ~Utente()
    {
        db::setLockWaitWindow({});
        db::setBusyPause({});
        db::setBusyWait({});
        vb::resetInteractive();
    }
    int mostrata = 0;   // the window asked (once per pause while shown)
    int finite = 0;     // the window told the wait is over
    int smettiAlla = -1;  // the question at which the user stops waiting
    QString archivio;
    std::function<void()> mentre;  // what other code of the program does while the window asks
};

TEST_F(ConcorrenzaTest, AWriteWaitsAsLongAsTheUserWantsWhileAnotherProcessReadsAndTheRefusalSaysSo)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    const auto scrivi = [&](int paese) {
        db::WriteTransaction t(d);
        d.execute(QStringLiteral("update people set paese = %1 where id = %2").arg(paese).arg(id));
        t.commit();
    };
    const char *lettura = "SELECT count(*) FROM people";
    // With a user there: the commit waits past the time-out (the other copy's read ends at the 80th
    // wait, some 7 s as the layer counts), the window shown and ended once; the write goes in.
    {
        Utente utente(true);
        // Meanwhile the window's events read the archive through the waiting connection (a list
        // repainted): refused at once, the wait goes on undisturbed.
        int rifiutate = 0;
        utente.mentre = [&] {
            if (testutil::errorNumberOf([&] { d.openRecordset(QStringLiteral("select cognome from people")); }) == 3218)
                ++rifiutate;
        };
        testutil::AltroProcesso altro(path, lettura, testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        altro.commitInAttesa(80);
        scrivi(5);
        EXPECT_EQ(rifiutate, utente.mostrata);
        EXPECT_TRUE(altro.commesso());
        EXPECT_GE(altro.attese(), 80);
        EXPECT_GT(utente.mostrata, 0);
        EXPECT_EQ(utente.finite, 1);
        EXPECT_EQ(utente.archivio, path);
        EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 5);
    }
    // The user stops waiting: refused, saying so; nothing written; the window ended.
    {
        Utente utente(true);
        utente.smettiAlla = 3;
        testutil::AltroProcesso altro(path, lettura, testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        try {
            scrivi(6);
            ADD_FAILURE() << "written while the other process reads";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            EXPECT_TRUE(e.description().contains(QStringLiteral("si è smesso di attendere l'archivio")))
                << e.description().toStdString();
        }
        EXPECT_EQ(utente.mostrata, 3);
        EXPECT_EQ(utente.finite, 1);
        EXPECT_TRUE(altro.fine('C'));
    }
    // Nobody there: the time-out holds, and the refusal says the other copy may be reading.
    {
        Utente utente(false);
        testutil::AltroProcesso altro(path, lettura, testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        try {
            scrivi(7);
            ADD_FAILURE() << "written while the other process reads";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            EXPECT_TRUE(e.description().contains(QStringLiteral("l'archivio è occupato da un'altra copia del programma o "
                                                                "da un altro processo che lo sta leggendo o vi sta scrivendo")))
                << e.description().toStdString();
        }
        EXPECT_EQ(utente.mostrata, 0);
        EXPECT_TRUE(altro.fine('C'));
    }
    // Another connection of this program reading the file: its lock is the program's own, which no wait
    // frees. The wait is bounded and unshown even with a user there, and the refusal says so.
    {
        Utente utente(true);
        db::Database altra = db::openDatabase(path);
        {
            const db::ReadTransaction legge(altra);
            EXPECT_EQ(altra.openRecordset(QStringLiteral("select count(*) as n from people")).value(0).toInt(), 1);
            try {
                scrivi(8);
                ADD_FAILURE() << "written while another connection reads";
            } catch (const VbError &e) {
                EXPECT_EQ(e.number(), 3218);
                EXPECT_TRUE(e.description().contains(QStringLiteral("occupato da un'altra operazione di questo programma "
                                                                    "ancora in corso, e non si è liberato entro 5 secondi")))
                    << e.description().toStdString();
                EXPECT_FALSE(e.description().contains(QStringLiteral("processo"))) << e.description().toStdString();
            }
        }
        EXPECT_EQ(utente.mostrata, 0);
        altra.close();
    }
    // A connection that reads and asks to write while another copy holds the write lock is refused at
    // once (waiting, the two could wait for each other), and the refusal does not speak of a wait.
    {
        Utente utente(true);
        testutil::AltroProcesso altro(path, "UPDATE people SET nome = nome");
        ASSERT_TRUE(altro.tiene());
        sqlite3 *h = db::NativeAccess::handle(d);
        ASSERT_EQ(sqlite3_exec(h, "BEGIN; SELECT count(*) FROM people", nullptr, nullptr, nullptr), SQLITE_OK);
        try {
            d.execute(QStringLiteral("update people set paese = 8 where id = %1").arg(id));
            ADD_FAILURE() << "written while the other process writes";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            EXPECT_TRUE(e.description().contains(QStringLiteral("che lo sta leggendo o vi sta scrivendo. Nulla")))
                << e.description().toStdString();
        }
        EXPECT_EQ(utente.mostrata, 0);
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        EXPECT_TRUE(altro.fine('R'));
    }
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 5);
    scrivi(9);
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 9);
}

// ---- a commit refused or stopped -------------------------------------------------------------------------

// Another process reads the archive for long; a transaction that added a row is refused at its commit, the
// user stopping the wait or, with nobody there, the wait running out; twice. One stop ends the whole wait
// (no second window), and each time the connection is left as before the transaction: none open, the
// file held by nothing of it, its depth right. The ids handed out and taken back are never handed out
// again, whether the next write is a transaction (which, beside another writer, waits for it as the first
// one did) or a write outside one.
TEST_F(ConcorrenzaTest, ACommitRefusedOrStoppedLeavesTheConnectionAsBeforeTheTransaction)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    sqlite3 *h = db::NativeAccess::handle(d);
    const db::detail::Connection &c = db::NativeAccess::connection(d);
    const auto numero = [&](const QString &sql) { return d.openRecordset(sql).value(0).toInt(); };
    for (const bool presente : {true, false}) {
        SCOPED_TRACE(presente ? "the user stops the wait" : "nobody there");
        std::vector<int> annullati;
        {
            Utente utente(presente);
            db::setLockWaitWindow({[&](const QString &) { return ++utente.mostrata < 0; }, [&] { ++utente.finite; }});
            testutil::AltroProcesso altro(path, "SELECT count(*) FROM people", testutil::AltroProcesso::Legge);
            ASSERT_TRUE(altro.tiene());
            for (int volta = 1; volta <= 2; ++volta) {
                SCOPED_TRACE(volta);
                utente.mostrata = 0;
                try {
                    db::WriteTransaction t(d);
                    annullati.push_back(addPeople({{QStringLiteral("ANNULLATO"), volta}}).front());
                    t.commit();
                    ADD_FAILURE() << "committed while the other process reads";
                } catch (const VbError &e) {
                    EXPECT_EQ(e.number(), 3218);
                }
                EXPECT_EQ(utente.mostrata, presente ? 1 : 0);
                EXPECT_EQ(c.transDepth, 0);
                EXPECT_EQ(sqlite3_txn_state(h, "main"), SQLITE_TXN_NONE);
                EXPECT_TRUE(testutil::liberoPerScrivere(path));
            }
            EXPECT_TRUE(altro.fine('C'));
        }
        EXPECT_EQ(numero(QStringLiteral("select count(*) from people where cognome = 'ANNULLATO'")), 0);
        if (presente) {
            testutil::AltroProcesso altro(path, "UPDATE people SET nome = 'X'");
            ASSERT_TRUE(altro.tiene());
            altro.commitInAttesa();
            db::WriteTransaction t(d);
            addPeople({{QStringLiteral("DOPO"), 3}});
            t.commit();
            EXPECT_TRUE(altro.commesso());
            EXPECT_GE(altro.attese(), 1);
        } else {
            EXPECT_EQ(d.execute(QStringLiteral("INSERT INTO people (cognome, paese) VALUES ('DOPO', 3)")), 1);
        }
        const int dopo = numero(QStringLiteral("select max(id) from people where cognome = 'DOPO'"));
        for (const int id : annullati)
            EXPECT_GT(dopo, id);
        d.execute(QStringLiteral("delete * from people where cognome = 'DOPO'"));
    }
}

// ---- what the waiting window's events do meanwhile -----------------------------------------------------

// Another process holds the archive whole (it commits a large change): a read of this program waits in
// the window. The window's events read the same rows through another recordset of the connection that
// waits (a card loaded from a queued call): refused at once, naming this program's own pending operation,
// and the read that waits goes on with its statement untouched: it reads the row once the archive is free.
TEST_F(ConcorrenzaTest, AReadFromInsideTheWaitIsRefusedWithoutResettingTheStatementThatWaits)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    db::Recordset attende = d.openRecordset(QStringLiteral("select * from people"));
    db::Recordset altra = d.openRecordset(QStringLiteral("select * from people"));
    Utente utente(true);
    QStringList rifiuti;
    utente.mentre = [&] {
        try {
            altra.value(QStringLiteral("cognome"));
            rifiuti << QStringLiteral("read");
        } catch (const VbError &e) {
            rifiuti << e.description();
        }
    };
    testutil::AltroProcesso altro(path, "UPDATE people SET nome = nome", testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());
    altro.commitInAttesa(80);
    EXPECT_EQ(attende.value(QStringLiteral("cognome")).toString(), QStringLiteral("ROSSI"));
    EXPECT_TRUE(altro.commesso());
    ASSERT_GT(utente.mostrata, 0);
    ASSERT_EQ(rifiuti.size(), utente.mostrata);
    for (const QString &r : std::as_const(rifiuti)) {
        EXPECT_TRUE(r.contains(QStringLiteral("occupato da un'altra operazione di questo programma ancora in corso")))
            << r.toStdString();
        EXPECT_FALSE(r.contains(QStringLiteral("processo")) || r.contains(QStringLiteral("secondi"))) << r.toStdString();
    }
    // The other recordset reads the row too, now that the archive is free.
    EXPECT_EQ(altra.value(QStringLiteral("cognome")).toString(), QStringLiteral("ROSSI"));
}

// A refusal after a wait says how long it waited, and names another copy or process only where the lock
// is theirs: a read that this program's other connection began meanwhile does not hold a write that
// waits to begin.
TEST_F(ConcorrenzaTest, ARefusalSaysTheTimeWaitedAndNamesAnotherProcessOnlyWhereItHoldsTheLock)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    const auto rifiuto = [&] {
        try {
            db::WriteTransaction t(d);
            d.execute(QStringLiteral("update people set paese = 4 where id = %1").arg(id));
            t.commit();
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            return e.description();
        }
        return QStringLiteral("written");
    };
    // Nobody there: refused at the time-out.
    {
        Utente utente(false);
        testutil::AltroProcesso altro(path, "UPDATE people SET nome = nome");
        ASSERT_TRUE(altro.tiene());
        const QString testo = rifiuto();
        EXPECT_TRUE(testo.contains(QStringLiteral("occupato da un'altra copia del programma o da un altro processo che lo "
                                                  "sta leggendo o vi sta scrivendo, e non si è liberato entro 5 secondi")))
            << testo.toStdString();
    }
    // A user waits in the window; some 9 s on, another connection of this program begins a read, which
    // ends the waiting there (no wait frees a lock of the program's own): the refusal says 9 seconds, and
    // the other process that holds the lock.
    {
        Utente utente(true);
        db::Database altra = db::openDatabase(path);
        std::optional<db::ReadTransaction> legge;
        testutil::AltroProcesso altro(path, "UPDATE people SET nome = nome");
        ASSERT_TRUE(altro.tiene());
        db::setBusyWait([&](int attesa) {
            if (attesa == 100 && !legge) {
                legge.emplace(altra);
                altra.openRecordset(QStringLiteral("select count(*) as n from people")).value(0);
            }
            return true;
        });
        const QString testo = rifiuto();
        EXPECT_GT(utente.mostrata, 0);
        EXPECT_TRUE(testo.contains(QStringLiteral("occupato da un'altra copia del programma o da un altro processo che lo "
                                                  "sta leggendo o vi sta scrivendo, e non si è liberato entro 9 secondi")))
            << testo.toStdString();
        EXPECT_FALSE(testo.contains(QStringLiteral("questa copia")) || testo.contains(QStringLiteral("questo programma")))
            << testo.toStdString();
        legge.reset();
        altra.close();
    }
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 1);
    // A user waits for the commit while another process reads; the window's events read the archive
    // through another connection of this program (a second save's duplicate test): that read is held by
    // this program's own pending commit, and its refusal says so, without a word of another process.
    {
        Utente utente(true);
        db::Database altra = db::openDatabase(path);
        QString letto;
        utente.mentre = [&] {
            if (!letto.isEmpty())
                return;
            try {
                altra.openRecordset(QStringLiteral("select count(*) as n from people")).value(0);
                letto = QStringLiteral("read");
            } catch (const VbError &e) {
                letto = e.description();
            }
        };
        testutil::AltroProcesso altro(path, "SELECT count(*) FROM people", testutil::AltroProcesso::Legge);
        ASSERT_TRUE(altro.tiene());
        altro.commitInAttesa(80);
        EXPECT_EQ(rifiuto(), QStringLiteral("written"));
        EXPECT_TRUE(altro.commesso());
        EXPECT_TRUE(letto.contains(QStringLiteral("occupato da un'altra operazione di questo programma ancora in corso")))
            << letto.toStdString();
        EXPECT_FALSE(letto.contains(QStringLiteral("processo"))) << letto.toStdString();
        altra.close();
    }
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 4);
}

// A wait inside a BoundedWait (the reads of a painting) shows no window even with a user there, each
// statement waits no longer than the bound (the innermost one), and the refusal names no time it did
// not wait. Outside, the user's one stop ends the whole read.
TEST_F(ConcorrenzaTest, AWaitInsideABoundedWaitIsUnshownAndShortAndOneStopOfTheUserEndsTheWholeRead)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    Utente utente(true);
    // The longest wait of one statement, as the layer counts it.
    int atteso = 0, massimo = 0;
    db::setBusyWait([&](int attesa) {
        if (attesa == 0)
            atteso = 0;
        return true;
    });
    db::setBusyPause([&](int ms) {
        atteso += ms;
        massimo = std::max(massimo, atteso);
    });
    const auto leggi = [&] { return d.openRecordset(QStringLiteral("select cognome from people")).value(0).toString(); };
    testutil::AltroProcesso altro(path, "UPDATE people SET nome = nome", testutil::AltroProcesso::Esclusivo);
    ASSERT_TRUE(altro.tiene());
    const struct {
        int fuori, dentro;  // the bounds of an outer and an inner scope (-1: none)
        int limite;
    } casi[] = {{0, -1, 0}, {50, -1, 50}, {4000, 0, 0}, {0, 300, 300}};
    for (const auto &c : casi) {
        SCOPED_TRACE(testing::Message() << c.fuori << " " << c.dentro);
        massimo = 0;
        const db::BoundedWait fuori(c.fuori);
        std::optional<db::BoundedWait> dentro;
        if (c.dentro >= 0)
            dentro.emplace(c.dentro);
        try {
            leggi();
            ADD_FAILURE() << "read while the other process holds the archive";
        } catch (const VbError &e) {
            EXPECT_EQ(e.number(), 3218);
            EXPECT_FALSE(e.description().contains(QStringLiteral("secondi"))) << e.description().toStdString();
        }
        EXPECT_LE(massimo, c.limite);
        EXPECT_EQ(utente.mostrata, 0);
    }
    // Out of the scopes the user's wait is back: the window asks, and the user stops it. A query that
    // first asks the file's version waits once: the user's stop ends it all, with no second window
    // (were one asked, the wait would end there), and the refusal says the user stopped.
    utente.smettiAlla = 1;
    db::setBusyWait([&](int) { return utente.mostrata < 2; });
    try {
        leggi();
        ADD_FAILURE() << "read while the other process holds the archive";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 3218);
        EXPECT_TRUE(e.description().contains(QStringLiteral("si è smesso di attendere"))) << e.description().toStdString();
    }
    EXPECT_EQ(utente.mostrata, 1);
    EXPECT_TRUE(altro.fine('R'));
    const db::BoundedWait subito(0);
    EXPECT_EQ(leggi(), QStringLiteral("ROSSI"));  // a free archive reads at once
}

// ---- archives that cannot be written -----------------------------------------------------------------

TEST_F(ConcorrenzaTest, ArchiveThatCannotBeWrittenOpensToReadAndEveryWriteNamesTheFileAndTheReason)
{
    addPeople({{QStringLiteral("ROSSI"), 1}});
    d.close();
    const testutil::ScritturaDaUtente utente;
    const QByteArray prima = testutil::readFile(path);

    struct Caso {
        const char *nome;
        QFile::Permissions file, cartella;
        const char *motivo;
        bool motore;  // the engine opens the file read-only although its bits let it be written
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions rwx = rw | QFile::ExeOwner;
    const Caso casi[] = {
        {"file 0444", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther, rwx, "non si può scrivere nel file (permesso negato)", false},
        {"folder 0555", rw, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther,
         "non si può scrivere nella cartella", false},
        {"opened read-only by the engine", rw, rwx, "non si può scrivere nel file: il sistema lo apre solo in lettura", true},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        std::optional<testutil::AperturaInLettura> motore;
        if (c.motore)
            motore.emplace(path);
        ASSERT_TRUE(QFile::setPermissions(path, c.file));
        ASSERT_TRUE(QFile::setPermissions(dir.path(), c.cartella));
        EXPECT_TRUE(db::writeRefusal(path).contains(QString::fromUtf8(c.motivo))) << db::writeRefusal(path).toStdString();

        db::Database ro = db::openDatabase(path);
        EXPECT_TRUE(ro.writeRefusal().contains(QString::fromUtf8(c.motivo)));
        db::Recordset rs = ro.openRecordset(QStringLiteral("select * from people"));
        EXPECT_EQ(rs.value(QStringLiteral("cognome")).toString(), QStringLiteral("ROSSI"));
        const auto rifiuto = [&](const std::function<void()> &scrittura) {
            try {
                scrittura();
                ADD_FAILURE() << "written";
            } catch (const VbError &e) {
                EXPECT_EQ(e.number(), 3051);
                EXPECT_TRUE(e.description().contains(QFileInfo(path).absoluteFilePath())) << e.description().toStdString();
                EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.motivo))) << e.description().toStdString();
            }
        };
        rifiuto([&] { ro.execute(QStringLiteral("delete * from people where id = 0")); });
        rifiuto([&] {
            rs.edit();
            rs.setValue(QStringLiteral("cognome"), QStringLiteral("X"));
            rs.update();
        });
        tryStep([&] { rs.cancelUpdate(); });
        rifiuto([&] { ro.tableDef(QStringLiteral("people")).appendField(db::createField(QStringLiteral("nuovo"), db::dbLong)); });
        ro.close();
        ASSERT_TRUE(QFile::setPermissions(dir.path(), rwx));
        ASSERT_TRUE(QFile::setPermissions(path, rw));
        // Nothing was written: no journal left, the file as it was.
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
        EXPECT_EQ(testutil::readFile(path), prima);
    }
    // Writable again, it is written.
    db::Database rw2 = db::openDatabase(path);
    EXPECT_TRUE(rw2.writeRefusal().isEmpty());
    EXPECT_EQ(rw2.execute(QStringLiteral("update people set paese = 3")), 1);
    rw2.close();
}

}  // namespace

namespace {

TEST_F(ConcorrenzaTest, TheRefusalSaysWhyTheFileCannotBeWritten)
{
    d.close();
    const QString nome = QFileInfo(path).absoluteFilePath();
    const struct {
        int errore;
        const char *motivo;
    } casi[] = {
        {EPERM, "non si può scrivere nel file, che è immutabile (operazione non permessa)"},
        {EROFS, "non si può scrivere nel file (il disco è in sola lettura)"},
    };
    for (const auto &c : casi) {
        SCOPED_TRACE(c.motivo);
        db::setWriteCheck([&](const QString &p) { return p == nome ? c.errore : 0; });
        EXPECT_EQ(db::writeRefusal(path), QString::fromUtf8(c.motivo));
    }
    db::setWriteCheck({});
    // Another user's file: whose it is.
    const testutil::ScritturaDaUtente utente;
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(db::writeRefusal(path), QStringLiteral("non si può scrivere nel file, che è dell'utente '4242' (permesso negato)"));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(db::writeRefusal(path).isEmpty());
}

}  // namespace

namespace {

// Another copy of the program replaced the archive under its name (its new file swapped in) while this
// copy held it open: a write here would go into the file replaced, which nobody will read again. It is
// refused saying so, and the archive under the name stays as the other copy made it.
TEST_F(ConcorrenzaTest, AWriteIntoAnArchiveAnotherCopyReplacedSaysSo)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    const QString nuovo = QFileInfo(path).absolutePath() + QStringLiteral("/.sostituto");
    ASSERT_TRUE(QFile::copy(path, nuovo));
    ASSERT_EQ(::rename(QFile::encodeName(nuovo).constData(), QFile::encodeName(path).constData()), 0);
    const QByteArray sostituito = testutil::readFile(path);

    try {
        d.execute(QStringLiteral("update people set paese = 3 where id = %1").arg(id));
        ADD_FAILURE() << "written into the file that was replaced";
    } catch (const VbError &e) {
        EXPECT_EQ(e.number(), 3051);
        EXPECT_TRUE(e.description().contains(QStringLiteral("è stato sostituito da un'altra copia del programma")))
            << e.description().toStdString();
        EXPECT_TRUE(e.description().contains(path)) << e.description().toStdString();
        EXPECT_FALSE(e.description().contains(QStringLiteral("sola lettura"))) << e.description().toStdString();
    }
    EXPECT_EQ(testutil::readFile(path), sostituito);
}

}  // namespace
