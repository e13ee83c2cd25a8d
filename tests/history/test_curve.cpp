// "EXCEL" of the structure history: the growth table read back from the workbook in its final layout,
// the three charts, missing counts and the comparison council, and a workbook that cannot be written.
#include "tests/history/fixture.h"

#include <QFile>
#include <QTest>

#include "tests/common/zip_fixture.h"

namespace {

const QString kRoma = QStringLiteral("1-ROMA");

double numero(xl::Worksheet &f, const char *cella)
{
    return f.range(QString::fromLatin1(cella)).value().toDouble();
}

bool vuota(xl::Worksheet &f, const char *cella)
{
    const QVariant v = f.range(QString::fromLatin1(cella)).value();
    return !v.isValid() || v.toString().isEmpty();
}

}  // namespace

class CurveTest : public StoricoTest
{
protected:
    // Clicks "EXCEL" with this comparison (an item of the box) and opens the workbook written.
    xl::Workbook excel(TotStru &t, const QString &confronto)
    {
        t.Combo3->setCurrentIndex(t.Combo3->findText(confronto));
        EXPECT_EQ(t.Combo3->currentText(), confronto);
        QTest::mouseClick(t.Command6, Qt::LeftButton);
        EXPECT_TRUE(messaggi().isEmpty()) << messaggi().join(u'|').toStdString();
        if (aperti.size() != 1)
            throw VbError(QStringLiteral("no workbook"));
        return xl::Workbook::open(aperti.at(0));
    }
};

TEST_F(CurveTest, GrowthTableInItsFinalColumnsWithTheThreeCharts)
{
    consiglio(kRoma);
    consiglio(QStringLiteral("2-ROMA"));
    const int conteggi[] = {10, 12, 14, 15, 15, 18};
    for (int k = 0; k < 6; ++k)
        trimestre(kRoma, QDate(2004 + k / 4, 3 * (k % 4 + 1), 21), conteggi[k]);
    trimestre(QStringLiteral("2-ROMA"), QDate(2004, 9, 21), 9);
    trimestre(QStringLiteral("2-ROMA"), QDate(2004, 3, 21), 7);
    trimestre(QStringLiteral("2-ROMA"), QDate(2005, 6, 21));  // no count
    TotStru &t = finestra();
    ASSERT_EQ(t.consiglioCorrente(), kRoma);

    xl::Workbook libro = excel(t, QStringLiteral("2-ROMA"));
    ASSERT_EQ(libro.worksheetCount(), 1);
    xl::Worksheet &f = libro.activeSheet();

    // Header band: the comparison column now stands at AC.
    const QList<std::pair<const char *, const char *>> testata = {
        {"A1", "Data"}, {"B1", "Struttura"}, {"C1", "% crescita"}, {"C2", "trimestrale"},
        {"D1", "% crescita"}, {"D2", "semestrale"}, {"E1", "% crescita"}, {"E2", "annuale"}, {"AC1", "Struttura"}};
    for (const auto &[cella, testo] : testata)
        EXPECT_EQ(f.range(QString::fromLatin1(cella)).value().toString(), QString::fromUtf8(testo)) << cella;
    EXPECT_TRUE(f.style(1, 1).bold.value_or(false));
    EXPECT_TRUE(f.style(2, 5).bold.value_or(false));

    // Dates, counts and growth: quarterly in C, half-year in D (June and December), annual in E (June).
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(f.value(k + 3, 1), QVariant(QDate(2004 + k / 4, 3 * (k % 4 + 1), 1))) << k;
        EXPECT_DOUBLE_EQ(f.value(k + 3, 2).toDouble(), conteggi[k]) << k;
    }
    const double trimestrale[] = {0, 0.2, 0.16667, 0.07143, 0, 0.2};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(f.value(k + 3, 3).toDouble(), trimestrale[k], 1e-5) << k;
    EXPECT_DOUBLE_EQ(numero(f, "D4"), 0);
    EXPECT_DOUBLE_EQ(numero(f, "D6"), 0.25);
    EXPECT_DOUBLE_EQ(numero(f, "D8"), 0.2);
    EXPECT_DOUBLE_EQ(numero(f, "E4"), 0);
    EXPECT_DOUBLE_EQ(numero(f, "E8"), 0.5);
    for (const char *c : {"D3", "D5", "D7", "E3", "E5", "E6", "E7"})
        EXPECT_TRUE(vuota(f, c)) << c;
    // The comparison council's counts on the same dates; none where it has no row or no count.
    EXPECT_DOUBLE_EQ(numero(f, "AC3"), 7);
    EXPECT_DOUBLE_EQ(numero(f, "AC5"), 9);
    for (const char *c : {"AC4", "AC6", "AC7", "AC8"})
        EXPECT_TRUE(vuota(f, c)) << c;
    EXPECT_EQ(f.style(3, 1).numberFormat.value_or(""), "mmm-yy");
    EXPECT_EQ(f.style(4, 3).numberFormat.value_or(""), "0.00%");
    EXPECT_EQ(f.style(4, 5).numberFormat.value_or(""), "0.00%");
    EXPECT_EQ(f.style(4, 2).hAlign.value_or(xl::HAlign::General), xl::HAlign::Right);

    // Three charts, the second on a logarithmic scale, plotting the cells after the move.
    const QString file = aperti.at(0);
    const QByteArray g1 = testutil::parteZip(file, "xl/charts/chart1.xml");
    const QByteArray g2 = testutil::parteZip(file, "xl/charts/chart2.xml");
    const QByteArray g3 = testutil::parteZip(file, "xl/charts/chart3.xml");
    EXPECT_TRUE(testutil::parteZip(file, "xl/charts/chart4.xml").isEmpty());
    EXPECT_TRUE(g1.contains("Curva di crescita"));
    EXPECT_TRUE(g1.contains("<c:lineChart>"));
    EXPECT_TRUE(g1.contains("$B$3:$B$8"));
    EXPECT_TRUE(g1.contains("$A$3:$A$8"));
    EXPECT_TRUE(g2.contains("Curva Logaritmica"));
    EXPECT_TRUE(g2.contains("<c:areaChart>"));
    EXPECT_TRUE(g2.contains("<c:logBase val=\"10\"/>"));
    EXPECT_TRUE(g2.contains("$AC$3:$AC$8"));
    EXPECT_TRUE(g3.contains("Curva di Fluttuazione"));
    EXPECT_TRUE(g3.contains("$C$3:$C$8"));
    for (const QByteArray &g : {g1, g3})
        EXPECT_FALSE(g.contains("<c:logBase"));

    // The window keeps its row buttons: the quarter view was read through a copy.
    EXPECT_TRUE(t.SSPanel1->isVisible());
}

TEST_F(CurveTest, MissingCountsLeaveTheirCellsEmptyAndGiveNoGrowthAgainstThem)
{
    consiglio(kRoma);
    trimestre(kRoma, QDate(2004, 3, 21));
    trimestre(kRoma, QDate(2004, 6, 21), 10);
    trimestre(kRoma, QDate(2004, 9, 21));
    trimestre(kRoma, QDate(2004, 12, 21), 12);
    TotStru &t = finestra();
    t.carica_la_combo();
    // The council itself as comparison: no comparison.
    xl::Workbook libro = excel(t, kRoma);
    xl::Worksheet &f = libro.activeSheet();
    for (const char *c : {"B3", "C3", "D3", "B5", "C5", "C6", "AC3", "AC4", "AC5", "AC6"})
        EXPECT_TRUE(vuota(f, c)) << c;
    EXPECT_EQ(f.range(QStringLiteral("AC1")).value().toString(), QStringLiteral("Struttura"));
    EXPECT_DOUBLE_EQ(numero(f, "B4"), 10);
    EXPECT_DOUBLE_EQ(numero(f, "C4"), 0);  // the first count
    EXPECT_DOUBLE_EQ(numero(f, "D4"), 0);
    EXPECT_DOUBLE_EQ(numero(f, "E4"), 0);
    EXPECT_DOUBLE_EQ(numero(f, "D6"), 0.2);
    EXPECT_EQ(f.value(6, 1), QVariant(QDate(2004, 12, 1)));
    // The growth and fluctuation charts start at the first row with a count.
    EXPECT_TRUE(testutil::parteZip(aperti.at(0), "xl/charts/chart1.xml").contains("$B$4:$B$6"));
    EXPECT_TRUE(testutil::parteZip(aperti.at(0), "xl/charts/chart3.xml").contains("$C$4:$C$6"));
}

TEST_F(CurveTest, NothingWithoutRowsAndAWorkbookThatCannotBeWrittenIsReported)
{
    consiglio(kRoma);
    TotStru &t = finestra();
    QTest::mouseClick(t.Command6, Qt::LeftButton);
    EXPECT_TRUE(aperti.isEmpty());
    EXPECT_TRUE(messaggi().isEmpty());

    trimestre(kRoma, QDate(2005, 6, 21), 3);
    t.Data1->refresh();
    testutil::writeFile(file(QStringLiteral("occupato")), "x");
    xl::setReportsFolder(file(QStringLiteral("occupato")) + QStringLiteral("/rapporti"));
    QTest::mouseClick(t.Command6, Qt::LeftButton);
    EXPECT_TRUE(aperti.isEmpty());
    ASSERT_EQ(vb::MsgBoxScript::log().size(), 1);
    const vb::MsgBoxRecord m = vb::MsgBoxScript::log().at(0);
    EXPECT_TRUE(m.prompt.startsWith(QStringLiteral("fun CurveDiCrescita Errore num: "))) << m.prompt.toStdString();
    EXPECT_TRUE(m.prompt.contains(QChar(13)));
    EXPECT_TRUE(m.prompt.contains(QStringLiteral("rapporti")));
    EXPECT_EQ(m.buttons, vb::vbOKOnly);
    EXPECT_EQ(m.title, vb::programTitle());
}
