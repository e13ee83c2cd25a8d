// The archive check and upgrade of the mark field `doppio`.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "common/Globali.h"
#include "tests/common/testutil.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// An archive as the old program made it before the mark field existed: schedap without `doppio`.
QString oldArchive(const QTemporaryDir &dir, int extraFields = 20)
{
    // The archive is made inside `dir`, so the caller must keep `dir` alive as long as the
    // returned path is used.
    const QString path = dir.filePath(QStringLiteral("vecchio.mdb"));
    db::Database d = db::createDatabase(path);
    db::TableDef t(QStringLiteral("schedap"));
    t.appendField(testutil::contatore());
    t.appendField(db::createField(QStringLiteral("cognome"), db::dbText, 50));
    // The padding fields, 20 by default, come after cognome, so a mark field added later must land
    // after all of them.
    for (int i = 0; i < extraFields; ++i)
        t.appendField(db::createField(QStringLiteral("campo%1").arg(i), db::dbText, 20));
    d.appendTableDef(t);
    d.close();
    return path;
}

} // namespace

TEST(ArchiveUpgrade, OldArchiveGainsTheMarkFieldLastAndAcceptsEmptyText)
{
    QTemporaryDir dir;
    Globali::PercorsoDB = oldArchive(dir);
    // Only "doppi" is looked for, so even a partial match in the field list would break this
    // precondition.
    EXPECT_FALSE(Globali::campi_schedap().toLower().contains(QStringLiteral("doppi")));
    EXPECT_TRUE(Globali::aggiorna_schedap());
    // The field list as text ends with the new name, so the mark field was appended after every
    // existing field.
    EXPECT_TRUE(Globali::campi_schedap().toLower().endsWith(QStringLiteral("doppio")));

    // The table definition is read back from the file itself, so the upgrade's result is checked
    // as stored and not only as reported.
    db::Database d = db::openDatabase(Globali::PercorsoDB);
    db::TableDef t = d.tableDef(QStringLiteral("schedap"));
    const int n = t.fieldCount();
    EXPECT_EQ(t.field(n - 1).name, QStringLiteral("doppio"));
    EXPECT_EQ(t.field(n - 1).type, db::dbBoolean);
    // Both a null and an empty string are written to cognome; update must store them without
    // throwing, which needs allowZeroLength.
    EXPECT_TRUE(t.field(QStringLiteral("cognome")).allowZeroLength);
    db::Recordset rs = d.openRecordset(QStringLiteral("schedap"));
    rs.addNew();
    rs.setValue(QStringLiteral("cognome"), QString());
    rs.setValue(QStringLiteral("cognome"), QStringLiteral(""));
    EXPECT_NO_THROW(rs.update());
    d.close();

    // A second upgrade changes nothing.
    EXPECT_TRUE(Globali::aggiorna_schedap());
    db::Database d2 = db::openDatabase(Globali::PercorsoDB);
    // The same count n after a second upgrade shows that no second mark field was added.
    EXPECT_EQ(d2.tableDef(QStringLiteral("schedap")).fieldCount(), n);
    d2.close();
}

TEST(ArchiveUpgrade, LateFieldsCountWhateverTheirCase)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mdb"));
    db::Database d = db::createDatabase(path);
    // The table name's mixed case checks that the lookup of schedap ignores letter case.
    db::TableDef t(QStringLiteral("SchedaP"));
    // Fields 10 and 11, the last two, are "xDOP" and "PIy"; joined and lowered they give
    // "xdoppiy", which holds "doppi".
    for (int i = 0; i < 12; ++i)
        t.appendField(db::createField(i == 10 ? QStringLiteral("xDOP") : i == 11 ? QStringLiteral("PIy")
                                                                                   : QStringLiteral("f%1").arg(i),
                                      db::dbText, 10));
    d.appendTableDef(t);
    d.close();
    Globali::PercorsoDB = path;
    // Two adjacent late fields whose joined names hold the mark's name count as the mark field.
    EXPECT_TRUE(Globali::campi_schedap().toLower().contains(QStringLiteral("doppi")));
}

TEST(ArchiveUpgrade, ModelArchiveAlreadyPasses)
{
    Globali::PercorsoDB = testutil::programDir() + QStringLiteral("/model.mdp");
    // Without the model archive the check below would mean nothing, so the test stops here.
    ASSERT_TRUE(QFile::exists(Globali::PercorsoDB));
    EXPECT_TRUE(Globali::campi_schedap().toLower().contains(QStringLiteral("doppi")));
}

TEST(ArchiveUpgrade, MissingTableAndBadFile)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("vuoto.mdb"));
    // A database created and closed at once holds no schedap table.
    db::createDatabase(empty).close();
    Globali::PercorsoDB = empty;
    // A missing table gives an empty field list, and the upgrade answers false instead of
    // throwing.
    EXPECT_EQ(Globali::campi_schedap(), QString());
    EXPECT_FALSE(Globali::aggiorna_schedap());

    // A file that is not a database: opening fails, and so does the close that follows.
    const QString bad = dir.filePath(QStringLiteral("testo.mdb"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a database at all, just some text\r\n");
    f.close();
    Globali::PercorsoDB = bad;
    EXPECT_THROW(Globali::campi_schedap(), VbError);
    EXPECT_THROW(Globali::aggiorna_schedap(), VbError);
}
