// The report rows of the statistics: which leader cards give a line for each kind and level, and the
// leader's name beside each council.
#include "tests/stats/genstat_fixture.h"

namespace genstat_test {
namespace {

class GenSTATRigheTest : public GenSTATTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(GenSTATTest::SetUp());
        scheda(1, 6, QStringLiteral("ABC"), QStringLiteral("Uno"));
        scheda(1, 6, QStringLiteral("ABC"), QStringLiteral("Due"));
        scheda(1, 5, QStringLiteral("ABC"), QStringLiteral("Tre"));
        scheda(1, 5, QStringLiteral("1-ABC"), QStringLiteral("Quattro"));
        scheda(1, 6, QStringLiteral("1-ABC"), QStringLiteral("Cinque"));
        scheda(1, 4, QStringLiteral("B-ABC"), QStringLiteral("Sei"));
        scheda(1, 4, QStringLiteral("7-ABC"), QStringLiteral("Sette"));
        scheda(1, 5, QStringLiteral("B-ABC"), QStringLiteral("Otto"));
        scheda(1, 3, QStringLiteral("ABC"), QStringLiteral("Nove"));
        scheda(1, 7, QStringLiteral("XYZ"), QStringLiteral("Dieci"));
        scheda(1, 4, QStringLiteral("ABC"), QStringLiteral("Undici"));
        scheda(2, 6, QStringLiteral("ABC"), QStringLiteral("Aderente"));
    }

    // The lines of List2 with their names from List3, sorted (the engine's order within a level is its own).
    static QStringList righe(GenSTAT &g)
    {
        QStringList r;
        EXPECT_EQ(g.List2->count(), g.List3->count());
        for (int i = 0; i < g.List2->count() && i < g.List3->count(); ++i)
            r << g.List2->item(i)->text() + QLatin1Char(':') + g.List3->item(i)->text();
        r.sort();
        return r;
    }
};

TEST_F(GenSTATRigheTest, RighePerTipoELivello)
{
    const struct {
        int tipo, livello;
        const char *consiglio;
        QStringList attese;
    } casi[] = {
        // Coordinatore: the D.General cards of units whose code neither begins nor ends as the council's.
        {0, 2, "ABC", {"1-ABC:Cinque", "ABC:Due", "ABC:Tre", "ABC:Uno"}},
        // D.General: the D.Equipe cards of units with a non-numeric unit segment are left out.
        {0, 1, "ABC", {"1-ABC:Quattro", "7-ABC:Sette", "ABC:Tre", "ABC:Undici", "B-ABC:Otto"}},
        // D.Equipe: level 4 only.
        {0, 0, "ABC", {"7-ABC:Sette", "ABC:Undici", "B-ABC:Sei"}},
        // Coord.Gener.: every structure card of level 6 or 7 of the archive.
        {0, 3, "XYZ", {"1-ABC:Cinque", "ABC:Due", "ABC:Uno", "XYZ:Dieci"}},
        // First instances, levels 4 to 6: the council's own cards and its first units.
        {1, 0, "ABC",
         {"1-ABC:Cinque", "1-ABC:Quattro", "7-ABC:Sette", "ABC:Due", "ABC:Tre", "ABC:Undici", "ABC:Uno",
          "B-ABC:Otto", "B-ABC:Sei"}},
        {1, 3, "XYZ", {"1-ABC:Cinque", "ABC:Due", "ABC:Uno", "XYZ:Dieci"}},
    };
    GenSTAT &g = apri();
    for (const auto &c : casi) {
        SCOPED_TRACE(testing::Message() << c.tipo << " " << c.livello << " " << c.consiglio);
        ASSERT_NO_FATAL_FAILURE(scegli(g, c.tipo, c.livello, QString::fromUtf8(c.consiglio)));
        g.Command5_Click();
        EXPECT_EQ(righe(g), c.attese);
        EXPECT_EQ(g.List2->currentRow(), g.List2->count() - 1);
    }
}

TEST_F(GenSTATRigheTest, LivelloDecrescenteENessunConsiglioScelto)
{
    GenSTAT &g = apri();
    ASSERT_NO_FATAL_FAILURE(scegli(g, 0, 1, QStringLiteral("ABC")));
    g.Command5_Click();
    ASSERT_EQ(g.List3->count(), 5);
    // The D.General cards come before the D.Equipe ones.
    QStringList primi = {g.List3->item(0)->text(), g.List3->item(1)->text(), g.List3->item(2)->text()};
    primi.sort();
    EXPECT_EQ(primi, QStringList({"Otto", "Quattro", "Tre"}));
    const int prima = g.List2->count();

    g.List1->clearSelection();
    g.Command5_Click();
    EXPECT_EQ(g.List3->count(), 0);
    EXPECT_EQ(g.List2->count(), prima);
}

}  // namespace
}  // namespace genstat_test
