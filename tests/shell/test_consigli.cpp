// Council codes, the council list and the striped background.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include "platform/db/db.h"
#include "platform/db/native.h"
#include "platform/runtime/files.h"
#include "platform/forms/forms_util.h"
#include "common/Globali.h"
#include "tests/common/testutil.h"

using namespace Globali;

// Each example runs through codice_valido, and a failure prints the code that broke. The table
// fixes the expected answers only. A lone "12" is refused but "05" passes. "03-NORD" is refused
// while "019-NORD" and "020-NORD" pass. A two-letter segment before a name is refused ("AB-NORD")
// but accepted ahead of a number ("AB-3-NORD").
TEST(CouncilCodes, ValidityOfTheExamples)
{
    const struct {
        const char *codice;
        bool valido;
    } casi[] = {
        {"NORD", true},         {"NO", true},           {"N", false},           {"12", false},
        {"05", true},           {"3-NORD", true},       {"12-3-NORD", true},    {"03-NORD", false},
        {"0-NORD", true},       {"A-NORD", true},       {"AB-NORD", false},     {"EST-NORD", true},
        {"A-EST-NORD", true},   {"OVEST-EST-NORD", false}, {"4-EST-NORD", true}, {"3-B-A-NORD", true},
        {"B-3-A-NORD", false},  {"NORD-2", true},       {"NORD-1-2", true},     {"XY-12-Z", true},
        {"AB-3-NORD", true},    {"A-3-NORD", false},    {"EST-4-NORD", true},   {"A-100-NORD", false},
        {"5-12", false},        {"NORD 2", false},      {"-NORD", false},       {"NORD-", false},
        {"NO--RD", false},      {"", false},            {"N2-NORD", false},
        // Proper numbers and leading zeros.
        {"019", true},          {"020", false},         {"019-NORD", true},     {"020-NORD", true},
        {"1-020-NORD", true},   {"ABC-12", true},       {"nord", true},
    };
    for (const auto &c : casi)
        EXPECT_EQ(codice_valido(QString::fromUtf8(c.codice)), c.valido) << c.codice;
}

TEST(CouncilCodes, TooManySegmentsAreRefused)
{
    // parti holds 100 copies of "1". With "NORD" appended it has 101 entries, and mid(1) drops one
    // to leave exactly 100, so the limit falls between 100 and 101 segments.
    QStringList parti(100, QStringLiteral("1"));
    parti << QStringLiteral("NORD");
    EXPECT_FALSE(codice_valido(parti.join(u'-')));                  // 101 segments
    EXPECT_TRUE(codice_valido(parti.mid(1).join(u'-')));            // 100 segments
}

TEST(CouncilCodes, HomogeneousSegments)
{
    // A segment is homogeneous when it is all digits or all letters. A mix is refused whichever
    // kind comes first.
    EXPECT_TRUE(segmento_omogeneo(QStringLiteral("123")));
    EXPECT_TRUE(segmento_omogeneo(QStringLiteral("ABC")));
    EXPECT_FALSE(segmento_omogeneo(QStringLiteral("A1")));
    EXPECT_FALSE(segmento_omogeneo(QStringLiteral("1A")));
}

TEST(CouncilCodes, Normalisation)
{
    // From the table, a last segment is dropped only in some shapes. "NORTE-MADRID" becomes
    // "NORTE" and "ABC-12-MADRID" becomes "ABC-12", while "12-MADRID", "A-12-MADRID" and
    // "NORTE-ES" stay whole. Malformed or empty codes come back unchanged.
    const struct {
        const char *codice, *risultato;
    } casi[] = {
        {"MADRID", "MADRID"},           {"12-MADRID", "12-MADRID"},   {"NORTE-MADRID", "NORTE"},
        {"A-12-MADRID", "A-12-MADRID"}, {"ABC-12-MADRID", "ABC-12"},  {"1-2-3-NORTE-MADRID", "1-2-3-NORTE"},
        {"NORTE-ES", "NORTE-ES"},       {"AB--CDE", "AB--CDE"},       {"A B-CDE", "A B-CDE"},
        {"", ""},                       {"ABC-12", "ABC-12"},
    };
    for (const auto &c : casi)
        EXPECT_EQ(normalizza_codice(QString::fromUtf8(c.codice)), QString::fromUtf8(c.risultato)) << c.codice;
}

TEST(CouncilCodes, FirstLevelUnits)
{
    // Both tests run on every pair, and their expected columns differ in three places.
    // "NORD"/"SUD" passes only prima_istanza_cg. "NORD"/"NORD-5" passes only prima_istanza,
    // because q ends in a number. "NO-NORD"/"NO-B-SUD" passes only prima_istanza, through the
    // shared first two characters.
    const struct {
        const char *p, *q;
        bool cg, pi;
    } casi[] = {
        {"NORD", "SUD", true, false},             // q has one segment
        {"NORD", "NORD-5", false, true},          // q ends in a number: only the first test refuses it
        {"NORD", "A-SUD", true, true},            // p one segment, q two
        {"NORD", "A-NORD", true, true},
        {"NO-NORD", "A-B-NORD", true, true},      // one segment more, same council
        {"NO-NORD", "NO-B-SUD", false, true},     // one segment more, same first two characters
        {"NO-NORD", "XY-B-SUD", false, false},    // neither
        {"A-B-NORD", "C-NORD", false, false},     // not one segment more
        {"NORD", "A-B-NORD", false, false},
        {"NO RD", "A-NORD", false, false},        // a blank
        {"NORD", "A-N ORD", false, false},
        {"X-NORD", "A-B-7", false, false},        // one more, different council and start
    };
    for (const auto &c : casi) {
        const QString p = QString::fromUtf8(c.p), q = QString::fromUtf8(c.q);
        EXPECT_EQ(prima_istanza_cg(p, q), c.cg) << c.p << " / " << c.q;
        EXPECT_EQ(prima_istanza(p, q), c.pi) << c.p << " / " << c.q;
    }
}

namespace {

QString archivio(const QTemporaryDir &dir, const QStringList &consigli, bool conNull = false)
{
    // Copies model.mdp from the program folder to arch.mdb and inserts one schedap row per code
    // inside one transaction, so duplicates go in as given. With conNull it also adds a row that
    // sets only cognome, giving no consiglio. Returns the copy's path.
    const QString path = dir.filePath(QStringLiteral("arch.mdb"));
    vb::FileCopy(testutil::programDir() + QStringLiteral("/model.mdp"), path);
    db::Database d = db::openDatabase(path);
    db::NativeAccess::beginTrans(d);
    for (const QString &c : consigli)
        d.execute(QStringLiteral("insert into schedap (consiglio) values (\"%1\")").arg(c));
    if (conNull)
        d.execute(QStringLiteral("insert into schedap (cognome) values (\"X\")"));
    db::NativeAccess::commitTrans(d);
    d.close();
    return path;
}

}  // namespace

TEST(CouncilList, DistinctCodesInOrderWithTheMissingCouncilFirst)
{
    // The archive holds ROMA twice, 1-MILANO, BARI and one row with no council. The list counts 4,
    // puts the empty code in slot 1 and the rest in order after it, so ROMA appears once. Slot 0
    // is not used.
    QTemporaryDir dir;
    const QString path = archivio(dir, {QStringLiteral("ROMA"), QStringLiteral("1-MILANO"), QStringLiteral("ROMA"),
                                        QStringLiteral("BARI")},
                                  true);
    // Set beforehand to show that loading writes only slots 1 to NumConsigli and leaves stale
    // entries above them.
    Consigli[5] = QStringLiteral("resto");
    carica_consigli(path);
    ASSERT_EQ(NumConsigli, 4);
    EXPECT_EQ(Consigli[1], QString());
    EXPECT_EQ(Consigli[2], QStringLiteral("1-MILANO"));
    EXPECT_EQ(Consigli[3], QStringLiteral("BARI"));
    EXPECT_EQ(Consigli[4], QStringLiteral("ROMA"));
    EXPECT_EQ(Consigli[5], QStringLiteral("resto"));  // entries above the count are left alone

    // An archive that cannot be read leaves an empty list, without an error.
    EXPECT_NO_THROW(carica_consigli(dir.filePath(QStringLiteral("manca.mdb"))));
    // A missing file resets the count to 0 and leaves the array alone, so only NumConsigli tells
    // which slots are current.
    EXPECT_EQ(NumConsigli, 0);
}

TEST(CouncilList, StopsAtTwentyThousand)
{
    QTemporaryDir dir;
    QStringList tanti;
    // Inserts one more code than MaxConsigli. The five-digit zero padding makes text order match
    // numeric order, so slots 1 to 20000 hold C00000 to C19999 and the surplus codes are dropped.
    for (int i = 0; i <= MaxConsigli; ++i)
        tanti << QStringLiteral("C%1").arg(i, 5, 10, QLatin1Char('0'));
    carica_consigli(archivio(dir, tanti));
    EXPECT_EQ(NumConsigli, 20000);
    EXPECT_EQ(Consigli[20000], QStringLiteral("C19999"));
}

TEST(StripedBackground, FourColoursPerPassFromTheTop)
{
    // step converts one pixel to twips, so every size passed below is a whole number of pixels.
    const int step = vb::TwipsPerPixelX();
    const QColor c1(200, 200, 200), c2(190, 190, 190), c3(170, 170, 170), c4(10, 20, 30);
    QWidget w;
    // The width of 30 pixels becomes the texture width. The texture has one pixel row per colour,
    // four colours per pass, top to bottom.
    sfondo_righe(&w, 0, 30 * step, c1, c2, c3, c4);
    EXPECT_TRUE(w.autoFillBackground());
    const QImage img = w.palette().brush(w.backgroundRole()).texture().toImage();
    ASSERT_EQ(img.height(), 4);  // height 0: one pass
    EXPECT_EQ(img.width(), 30);
    EXPECT_EQ(QColor(img.pixel(0, 0)), c1);
    EXPECT_EQ(QColor(img.pixel(29, 1)), c2);
    EXPECT_EQ(QColor(img.pixel(5, 2)), c3);
    EXPECT_EQ(QColor(img.pixel(5, 3)), c4);

    QWidget alto;
    sfondo_righe(&alto, 9 * step, 10 * step, c1, c2, c3, c4);  // rows 0..9 need three passes
    // 9 * step is pixel row 9, which gives 10 rows. At four rows per pass that rounds up to 3
    // passes, so the texture is 12 rows high.
    EXPECT_EQ(alto.palette().brush(alto.backgroundRole()).texture().height(), 12);

    QWidget niente;
    // A height one pixel and one twip below zero gives no texture and no auto-fill.
    sfondo_righe(&niente, -step - 1, 10 * step, c1, c2, c3, c4);
    EXPECT_FALSE(niente.autoFillBackground());
    EXPECT_TRUE(niente.palette().brush(niente.backgroundRole()).texture().isNull());
}
