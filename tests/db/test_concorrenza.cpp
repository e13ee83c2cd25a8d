// Two connections on one archive: an edit writes only the fields it changed, each only over the value
// read; a write waits while another process writes; and an archive that cannot be written is opened for
// reading, each write refused with the file and the reason.
#include "tests/db/fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/db/transaction.h"
#include "tests/common/altro_processo.h"

#include <cerrno>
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
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions rwx = rw | QFile::ExeOwner;
    const Caso casi[] = {
        {"file 0444", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther, rwx, "non si può scrivere nel file (permesso negato)"},
        {"folder 0555", rw, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther,
         "non si può scrivere nella cartella"},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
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
