#pragma once
// The duplicate search's reading, without a window: which cards of `schedap` agree on the chosen fields,
// and the marks (`doppio`) that follow.
//
// Two values agree when neither is Null and their texts are equal without regard to case (LCase,
// letter by letter). A card is found when it agrees, field by field, with a neighbour in the order of
// the chosen fields. `raggruppa` reads the cards in the order of the table and gives the same answer
// without sorting, or answers DaOrdinare when the text order could lay out equal cards differently from
// the comparison (then `confronta` reads them again in the fields' order). The statement both read
// comes from `scelta`: the id, whether the card is marked -1, whether it is marked at all, then the
// fields. `scriviMarche` writes what a reading found; the caller holds the write transaction around
// the reading and the writing, so that a failing search leaves the marks as they were.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "platform/db/db.h"

namespace Doppioni {

// What a search writes: the cards it found, in its order; and, when it has seen every card, the cards
// whose stored mark changes: found and not marked -1, not found and marked (not 0, not Null).
struct Marche {
    std::vector<qint64> trovate;
    std::vector<qint64> daSegnare;
    std::vector<qint64> daTogliere;
    int confronti = 0;  // each card read past the first
};

enum class Esito { Finita, Interrotta, DaOrdinare };

// How a reading reports and stops. `interrotto` is read before each card: once set, the reading stops
// (and keeps the cards found so far). `passo` is told the comparisons made after each card; answering
// false ends the reading at once.
struct Avanzamento {
    const bool *interrotto = nullptr;
    std::function<bool(int confronti)> passo;
};

// The SELECT of the cards for these fields of schedap (without an order).
QString scelta(const QStringList &campi);

// The cards in the order of the table, grouped (`previste`: about how many there are). Finita when it
// read every card, Interrotta when it was stopped or the cards went, DaOrdinare when the marks would
// depend on how the sort lays out equal cards (nothing is then kept in `marche`).
Esito raggruppa(db::Statement &schede, int nCampi, int previste, Marche &marche, const Avanzamento &avanzamento);

// The cards in the order of the chosen fields, each compared with the one before it. True when it read
// the last card, false when it stopped.
bool confronta(db::Statement &schede, int nCampi, Marche &marche, const Avanzamento &avanzamento);

// The marks of a search: every card found marked and every other card unmarked. A search that saw
// every card (`finita`) changes only the marks that differ; a stopped one removes every old mark and
// marks the cards it found.
void scriviMarche(db::Database archivio, Marche &marche, bool finita);

}  // namespace Doppioni
