// The statistics' grouping without its window: cards, premises and publications by country and by city,
// and the bookkeeping of councils that come back on later lines of a report.
#include <gtest/gtest.h>

#include "common/CodiciConsiglio.h"
#include "stats/Gruppi.h"

namespace {

using gruppi::GruppiSchede;
using gruppi::Raggruppamento;
using gruppi::RigheConsigli;

QVariantList scheda(const QVariant &tipo, int livello, const QVariant &paese, const QVariant &citta)
{
    return {tipo, livello, paese, citta};
}

// Cities: one group however the letters are cased and whatever blanks surround them, named by the
// first card's spelling; the levels counted by tipo 1, everything else a member; Null and the empty
// text one group stored as Null; the stored name cut to the field's width.
TEST(Gruppi, CardsByCity)
{
    const Raggruppamento perCitta(true, 5);
    GruppiSchede g;
    const QList<QVariantList> schede{
        scheda(1, 7, 1, QStringLiteral("Roma")),      scheda(1, 6, 1, QStringLiteral(" ROMA\t")),
        scheda(2, 6, 1, QStringLiteral("roma\u00A0")), scheda(1, 3, 1, QStringLiteral("Milano")),
        scheda(1, 9, 1, QStringLiteral("Milano")),    scheda(1, 4, 1, QVariant()),
        scheda(3, 4, 1, QString()),                   scheda(QStringLiteral("x"), 5, 1, QStringLiteral("Bari")),
    };
    ASSERT_TRUE(perCitta.contaSchede(schede, 3, g));
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].first.toString(), QStringLiteral("Roma"));
    EXPECT_EQ(g[0].second.l[1], 1);  // level 7
    EXPECT_EQ(g[0].second.l[2], 1);  // level 6
    EXPECT_EQ(g[0].second.aderenti, 1);
    EXPECT_EQ(g[0].second.totale(), 2);
    EXPECT_EQ(g[1].first.toString(), QStringLiteral("Milano"));
    EXPECT_EQ(g[1].second.l[5], 1);   // level 3
    EXPECT_EQ(g[1].second.totale(), 1);  // level 9 counts nowhere
    EXPECT_EQ(g[2].second.aderenti, 1);  // tipo 3, with Null beside the empty text
    EXPECT_EQ(g[2].second.l[4], 1);
    EXPECT_EQ(g[3].second.aderenti, 1);  // a tipo that is no number: a member
    EXPECT_TRUE(perCitta.valore(g[2].first).isNull());
    EXPECT_TRUE(perCitta.chiaveRiga(g[2].first).isEmpty());
    EXPECT_EQ(perCitta.valore(g[1].first).toString(), QStringLiteral("Milan"));
    EXPECT_EQ(perCitta.chiaveRiga(QStringLiteral("MILANO")), perCitta.chiaveRiga(QStringLiteral("milanese")));

    // A later count adds to the groups there.
    ASSERT_TRUE(perCitta.contaSchede({scheda(1, 5, 1, QStringLiteral("ROMA"))}, 3, g));
    EXPECT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].second.l[3], 1);

    // Stopped before the second card: false, the first card counted.
    GruppiSchede h;
    int chiesto = 0;
    EXPECT_FALSE(perCitta.contaSchede(schede, 3, h, [&] { return ++chiesto < 2; }));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].second.totale(), 1);
}

// Countries: by their code as a whole number; premises counted and publications summed with their print
// run, in the order of their first row.
TEST(Gruppi, CountriesPremisesAndPublications)
{
    const Raggruppamento perPaese(false);
    GruppiSchede g;
    ASSERT_TRUE(perPaese.contaSchede({scheda(1, 7, 39, {}), scheda(1, 7, QStringLiteral("39"), {}), scheda(1, 4, {}, {}),
                                      scheda(2, 0, 41, {}), scheda(1, 6, QStringLiteral("abc"), {})},
                                     2, g));
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[0].first, QVariant(39));
    EXPECT_EQ(g[0].second.l[1], 2);
    EXPECT_EQ(g[1].first, QVariant(0));  // Null and text that is no number: country 0
    EXPECT_EQ(g[1].second.totale(), 2);
    EXPECT_EQ(perPaese.valore(QStringLiteral("41")), QVariant(41));
    EXPECT_EQ(perPaese.chiaveRiga(41), QStringLiteral("41"));

    const std::vector<gruppi::Somma> locali = perPaese.somma({{41}, {39}, {41.0}, {QVariant()}}, false);
    ASSERT_EQ(locali.size(), 3u);
    EXPECT_EQ(locali[0].chiave, QVariant(41));
    EXPECT_EQ(locali[0].righe, 2);
    EXPECT_EQ(locali[0].tiratura, 0);
    const std::vector<gruppi::Somma> pubbl = Raggruppamento(true).somma(
        {{QStringLiteral("Roma"), 100}, {QStringLiteral("ROMA "), QStringLiteral("50")}, {QStringLiteral("Bari"), QVariant()}}, true);
    ASSERT_EQ(pubbl.size(), 2u);
    EXPECT_EQ(pubbl[0].righe, 2);
    EXPECT_EQ(pubbl[0].tiratura, 150);
    EXPECT_EQ(pubbl[1].tiratura, 0);
}

// A council's last line by its code and by its code with letter case aside, and whether its code is
// written one way only in the report.
TEST(Gruppi, CouncilsComingBackOnLaterLines)
{
    const RigheConsigli r({QStringLiteral("1-ROMA"), QStringLiteral("MI"), QStringLiteral("1-roma"), QStringLiteral("MI")});
    EXPECT_TRUE(r.ultima(QStringLiteral("1-ROMA"), 0));
    EXPECT_TRUE(r.ultima(QStringLiteral("1-roma"), 2));
    EXPECT_FALSE(r.ultimaCasoA(QStringLiteral("1-ROMA"), 0));
    EXPECT_TRUE(r.ultimaCasoA(QStringLiteral("1-Roma"), 2));
    EXPECT_FALSE(r.ultima(QStringLiteral("MI"), 1));
    EXPECT_TRUE(r.ultima(QStringLiteral("MI"), 3));
    EXPECT_TRUE(r.unaScrittura(QStringLiteral("MI")));
    EXPECT_FALSE(r.unaScrittura(QStringLiteral("1-ROMA")));
    // The letter case is folded as the database's InStr folds it (the Kelvin sign is a K).
    EXPECT_EQ(RigheConsigli::chiave(QStringLiteral("\u212A-ROMA")), RigheConsigli::chiave(QStringLiteral("k-roma")));
    EXPECT_EQ(RigheConsigli::chiave(QStringLiteral("İST")), CodiciConsiglio::piegato(QStringLiteral("İST")));
}

}  // namespace
