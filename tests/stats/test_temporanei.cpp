// The scratch databases of the statistics: their table "Dati" field by field, a second creation over a
// closed file, a file held open, and the collections database kept as it is.
#include <gtest/gtest.h>

#include <QDir>

#include "platform/db/db.h"
#include "platform/runtime/files.h"
#include "stats/Temporanei.h"
#include "tests/common/archive_fixture.h"

namespace {

// One expected field: its name, its database type and its width in characters. controllaCampi
// compares the width only when the type is text, so the 0 given for the other types is never read.
struct Atteso {
    const char *nome;
    int tipo;
    int dimensione;
};

// Each test works in the folder of testutil::ProgramFolderTest: file() gives a path inside it, and
// dir is where the lingua folder gets made.
class TemporaneiTest : public testutil::ProgramFolderTest
{
protected:
    // Finds exactly one table whose name matches "dati" in any letter case, and requires it to be
    // spelled "Dati". It then compares the expected fields with the table's fields by position.
    // The field count is asserted first, so field(i) never runs past the table. The database is
    // closed at the end, so the next creation or open finds the file free.
    static void controllaCampi(const QString &percorso, std::initializer_list<Atteso> attesi)
    {
        db::Database d = db::openDatabase(percorso);
        ASSERT_EQ(d.tableNames().filter(QStringLiteral("dati"), Qt::CaseInsensitive).size(), 1);
        const db::TableDef t = d.tableDef(QStringLiteral("dati"));
        EXPECT_EQ(t.name(), QStringLiteral("Dati"));
        ASSERT_EQ(t.fieldCount(), int(attesi.size()));
        int i = 0;
        for (const Atteso &a : attesi) {
            const db::FieldDef &f = t.field(i++);
            EXPECT_EQ(f.name, QString::fromLatin1(a.nome));
            EXPECT_EQ(f.type, a.tipo) << a.nome;
            if (a.tipo == db::dbText)
                EXPECT_EQ(f.size, a.dimensione) << a.nome;
            // These two hold for every field of all three tables: none counts up by itself, and no
            // text field accepts the empty string.
            EXPECT_FALSE(f.autoIncrement);
            EXPECT_FALSE(f.allowZeroLength);
        }
        d.close();
    }
};

TEST_F(TemporaneiTest, EachDatabaseHasItsFieldsInOrder)
{
    const QString z = file(QStringLiteral("tempz.mdb"));
    Temporanei::crea_tempz(z);
    // tempz: a label field testo, the levels l3 to l7 with their total to, and their x-prefixed
    // twins, all text of 20 characters, then an integer tipo and a memo filtro.
    controllaCampi(z, {{"testo", db::dbText, 20}, {"l3", db::dbText, 20}, {"l4", db::dbText, 20},
                       {"l5", db::dbText, 20}, {"l6", db::dbText, 20}, {"l7", db::dbText, 20},
                       {"to", db::dbText, 20}, {"xl3", db::dbText, 20}, {"xl4", db::dbText, 20},
                       {"xl5", db::dbText, 20}, {"xl6", db::dbText, 20}, {"xl7", db::dbText, 20},
                       {"xto", db::dbText, 20}, {"tipo", db::dbInteger, 0}, {"filtro", db::dbMemo, 0}});
    const QString x = file(QStringLiteral("tempX.mdb"));
    Temporanei::crea_tempX(x);
    // tempX: the names are text of 70 and 30 characters, the counts are doubles, and the country
    // is held both as an integer and as a 40-character name.
    controllaCampi(x, {{"Nome", db::dbText, 70}, {"consiglio", db::dbText, 30}, {"l1", db::dbDouble, 0},
                       {"l2", db::dbDouble, 0}, {"l3", db::dbDouble, 0}, {"l4", db::dbDouble, 0},
                       {"l5", db::dbDouble, 0}, {"l6", db::dbDouble, 0}, {"locali", db::dbDouble, 0},
                       {"pubblicazioni", db::dbDouble, 0}, {"tiratura", db::dbDouble, 0},
                       {"aderenti", db::dbDouble, 0}, {"Consigliin", db::dbText, 255}, {"paese", db::dbInteger, 0},
                       {"paeseN", db::dbText, 40}, {"cittaa", db::dbText, 40}});
    // crea_colle writes inside a lingua folder that it does not make itself (the last test shows
    // it fails without one), so the folder is made first.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lingua")));
    const QString c = file(QStringLiteral("lingua/colle.mdb"));
    Temporanei::crea_colle(c);
    controllaCampi(c, {{"Paese", db::dbText, 20}, {"npaese", db::dbInteger, 0}, {"importo", db::dbDouble, 0},
                       {"numero", db::dbDouble, 0}});
}

TEST_F(TemporaneiTest, TextFieldsTakeTwentyCharactersAndNullButNoEmptyText)
{
    const QString z = file(QStringLiteral("tempz.mdb"));
    Temporanei::crea_tempz(z);
    db::Database d = db::openDatabase(z);
    db::Recordset rs = d.openRecordset(QStringLiteral("select * from dati"));
    rs.addNew();
    // A 21-character text, one past the width of 20, is refused with 3163 already at setValue; 20
    // characters is the most that fits.
    EXPECT_EQ(testutil::errorNumberOf([&] { rs.setValue(QStringLiteral("testo"), QString(21, u'x')); }), 3163);
    rs.setValue(QStringLiteral("testo"), QString(20, u'x'));
    // The empty text gets through setValue and is refused only at update, with 3315; Null in the
    // same field is then accepted, and the row is stored.
    rs.setValue(QStringLiteral("l4"), QString(QLatin1String("")));
    EXPECT_EQ(testutil::errorNumberOf([&] { rs.update(); }), 3315);
    rs.setValue(QStringLiteral("l4"), QVariant());
    rs.update();
    d.close();
    EXPECT_EQ(testutil::conta(z, QStringLiteral("dati")), 1);
}

TEST_F(TemporaneiTest, ASecondCreationEmptiesTheTableAndAnOpenFileIsLeftAlone)
{
    const QString z = file(QStringLiteral("tempz.mdb"));
    Temporanei::crea_tempz(z);
    testutil::aggiungiRiga(z, QStringLiteral("dati"), {{QStringLiteral("testo"), QStringLiteral("vecchia")}});
    // A second creation over the closed file leaves the table empty, so the row added in between
    // is gone.
    Temporanei::crea_tempz(z);
    EXPECT_EQ(testutil::conta(z, QStringLiteral("dati")), 0);

    testutil::aggiungiRiga(z, QStringLiteral("dati"), {{QStringLiteral("testo"), QStringLiteral("tenuta")}});
    db::Database aperto = db::openDatabase(z);
    // While another connection holds the file open, crea_tempz fails with 70 and changes nothing:
    // the row written before it is still there once that connection is closed.
    EXPECT_EQ(testutil::errorNumberOf([&] { Temporanei::crea_tempz(z); }), 70);
    aperto.close();
    // (the table has no key: the query's first column is the label)
    EXPECT_EQ(testutil::righe(z, QStringLiteral("select 0, testo from dati")), QList<QVariantList>{{QStringLiteral("tenuta")}});

    const QString x = file(QStringLiteral("tempX.mdb"));
    Temporanei::crea_tempX(x);
    testutil::aggiungiRiga(x, QStringLiteral("dati"), {{QStringLiteral("Nome"), QStringLiteral("A")}});
    // tempX is emptied by a second creation just as tempz is.
    Temporanei::crea_tempX(x);
    EXPECT_EQ(testutil::conta(x, QStringLiteral("dati")), 0);
}

TEST_F(TemporaneiTest, CollectionsAreKeptAndAMissingFolderCreatesNothing)
{
    const QString c = file(QStringLiteral("lingua/colle.mdb"));
    // Without the lingua folder, crea_colle raises an error and leaves no file behind.
    EXPECT_NE(testutil::errorNumberOf([&] { Temporanei::crea_colle(c); }), 0);
    EXPECT_FALSE(vb::FileExists(c));

    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lingua")));
    // A file of another layout stays exactly as it is.
    {
        // An existing colle.mdb whose only table is "altro", with none of the fields crea_colle
        // makes.
        db::Database d = db::createDatabase(c);
        db::TableDef t(QStringLiteral("altro"));
        t.appendField(db::createField(QStringLiteral("x"), db::dbLong));
        d.appendTableDef(t);
        d.close();
    }
    const QByteArray prima = testutil::readFile(c);
    // crea_colle keeps an existing file byte for byte, even one lacking its table Dati.
    Temporanei::crea_colle(c);
    EXPECT_EQ(testutil::readFile(c), prima);
}

}  // namespace
