// Two connections on one archive: an edit is written only over the row as it was read, and an archive
// that cannot be written is opened for reading, each write refused with the file and the reason.
#include "tests/db/fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

TEST_F(ConcorrenzaTest, EditIsRefusedWhenAnotherConnectionChangedTheRowBetweenEditAndUpdate)
{
    const int id = addPeople({{QStringLiteral("ROSSI"), 1}}).front();
    db::Database altra = db::openDatabase(path);

    // Copy A reads the row and starts its edit; copy B changes another field and is written.
    db::Recordset a = d.openRecordset(QStringLiteral("select * from people"));
    a.edit();
    a.setValue(QStringLiteral("cognome"), QStringLiteral("BIANCHI"));
    EXPECT_EQ(altra.execute(QStringLiteral("update people set paese = 7 where id = %1").arg(id)), 1);

    EXPECT_VBERROR(a.update(), 3197);
    // B's change stays, A's edit is still pending and nothing of it was written.
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 7);
    EXPECT_EQ(stored(id, QStringLiteral("cognome")).toString(), QStringLiteral("ROSSI"));
    EXPECT_EQ(a.editMode(), db::Recordset::EditInProgress);

    // Edited again over the row as it now stands, A's change goes in beside B's.
    a.cancelUpdate();
    a.edit();
    a.setValue(QStringLiteral("cognome"), QStringLiteral("BIANCHI"));
    a.update();
    EXPECT_EQ(stored(id, QStringLiteral("cognome")).toString(), QStringLiteral("BIANCHI"));
    EXPECT_EQ(stored(id, QStringLiteral("paese")).toInt(), 7);
    altra.close();
}

TEST_F(ConcorrenzaTest, EditOfAnImageCoversTheSpanSinceTheRowWasRead)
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
    };
    const Caso casi[] = {
        {"nothing changed", QString(), false},
        {"a number", QStringLiteral("paese = 9"), true},
        {"only the letter case of a text", QStringLiteral("cognome = 'rossi'"), true},
        {"a Null that became a value", QStringLiteral("note = 'x'"), true},
        {"a value written back as it was", QStringLiteral("paese = 1"), false},
    };
    for (const Caso &c : casi) {
        SCOPED_TRACE(c.nome);
        d.execute(QStringLiteral("update people set cognome = 'ROSSI', paese = 1, note = null, eta = null where id = %1").arg(id));
        const RowImage im = d.openRecordset(QStringLiteral("select * from people")).image();
        if (!c.cambio.isEmpty())
            altra.execute(QStringLiteral("update people set %1 where id = %2").arg(c.cambio).arg(id));
        db::Recordset salva = d.openRecordset(QStringLiteral("select * from people where id = %1").arg(id));
        salva.edit(im);
        salva.setValue(QStringLiteral("eta"), 50);
        if (c.rifiutata) {
            EXPECT_VBERROR(salva.update(), 3197);
            EXPECT_TRUE(stored(id, QStringLiteral("eta")).isNull());
        } else {
            salva.update();
            EXPECT_EQ(stored(id, QStringLiteral("eta")).toInt(), 50);
        }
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
