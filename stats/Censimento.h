#pragma once
// The structure census: the structure cards of the list's filter that had entered by the counting date,
// counted per level 3 to 7 over the category rows of `Lista::carica_ZZ` (all cards, then by sex,
// origin, occupation, seniority, age and sector), written with their section totals and percentages
// into tempz.mdb and shown in the census view `Vdati`.
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace db {
class Database;
}

class Lista;

namespace Censimento {

// The run of the list's census button once the list has cards and its card toggle is up: the counting
// date, the category rows, the counts into tempz.mdb, then the view. With the view open (it holds
// tempz.mdb) the view comes forward with its census. No structure card in the filter: "Non Ci sono
// Dati!?" and no view. An error while counting is shown with its description, and neither the view nor
// a half-made tempz.mdb is left.
void esegui(Lista &lista);

// The query selecting the structure cards of a category at one level, entered by the counting date:
// "select * from schedap where tipo = 1", the entry-date limit, the list filter, the level, the row's
// condition.
QString query_livello(const QString &condFiltro, const QString &condizione, int livello);
// The counts of the category rows `condizioni` (each as Categorie holds it, " and  sesso = ..."), per
// level 3 to 7, over the structure cards of the filter entered by the counting date: for every row and
// level the number of cards its query_livello takes, found in one read of those cards: each row's test
// (a test of the card's own fields) made by the database once for every set of values its fields hold
// among them, on those values held as the card's fields hold them. The structure cards of the filter are read once, whatever their
// level and entry date, and `strutture`, when given, receives their number (the rows of "select * from
// schedap where tipo = 1" and the filter).
std::vector<std::array<qint64, 5>> conteggi(db::Database &archivio, const QString &condFiltro,
                                            const QStringList &condizioni, qint64 *strutture = nullptr);
// " and  dataing <= datevalue("dd/mm/yyyy")" with the counting date.
QString limite_data();
// A share as the census stores it: rounded to two decimals, halves up, with a leading blank and "%"
// (" 33.33%", " 0%", " 12.5%"); a total of 0 gives " 0%".
QString percentuale(double conta, double totale);

}  // namespace Censimento
