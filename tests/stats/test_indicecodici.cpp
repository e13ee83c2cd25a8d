// The index of council codes by their runs of three characters: a search is handed, in order, every code
// that holds the one sought (and the codes always handed over), whatever its length and wherever it lies.
#include <gtest/gtest.h>

#include <QStringList>

#include "stats/IndiceCodici.h"

namespace {

struct Caso {
    const char *cercato;
    std::vector<int> attesi;  // the codes holding it, by position
};

TEST(IndiceCodici, ASearchMeetsEveryCodeHoldingTheCodeInOrder)
{
    const QStringList codici = {"1-9-GENOVA", "1-9", "11-9-GENOVA", "5-A-ROMA", "ROMA", "1-9-GENOVA-2", "XX1-9", "A", ""};
    IndiceCodici indice;
    for (const QString &c : codici)
        indice.aggiungi(c);
    const Caso casi[] = {
        {"1-9", {0, 1, 2, 5, 6}},         // at the start, in the middle, at the end, the whole code
        {"ROMA", {3, 4}},
        {"1-9-GENOVA", {0, 2, 5}},
        {"GENOVA-2", {5}},
        {"MILANO", {}},                  // a run no code has
        {"9-GENOVAX", {}},               // every run known, the whole nowhere
        {"A", {0, 2, 3, 4, 5, 7}},       // shorter than a run: every code is looked at
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Caso &caso : casi) {
        const QString cercato = QString::fromUtf8(caso.cercato);
        std::vector<int> visti, trovati;
        indice.candidati(cercato, [&](int i) { visti.push_back(i); });
        EXPECT_TRUE(std::is_sorted(visti.begin(), visti.end())) << caso.cercato;
        EXPECT_EQ(std::adjacent_find(visti.begin(), visti.end()), visti.end()) << caso.cercato;
        for (int i : visti)
            if (codici.at(i).contains(cercato))
                trovati.push_back(i);
        EXPECT_EQ(trovati, caso.attesi) << caso.cercato;
    }
}

// A code marked to be always looked at (one whose letters change beyond plain ASCII with their case) is
// handed to every search, in its place among the others, once.
TEST(IndiceCodici, CodesMarkedAlwaysComeInTheirPlaceOnce)
{
    IndiceCodici indice;
    indice.aggiungi(QStringLiteral("ROMA-1"));
    indice.aggiungi(QStringLiteral("ÇORUM-ROMA"), true);
    indice.aggiungi(QStringLiteral("ROMA-2"));
    indice.aggiungi(QStringLiteral("ÇORUM"), true);
    std::vector<int> visti;
    indice.candidati(QStringLiteral("ROMA"), [&](int i) { visti.push_back(i); });
    EXPECT_EQ(visti, (std::vector<int>{0, 1, 2, 3}));
    visti.clear();
    indice.candidati(QStringLiteral("çorum"), [&](int i) { visti.push_back(i); });
    EXPECT_EQ(visti, (std::vector<int>{1, 3}));
}

}  // namespace
