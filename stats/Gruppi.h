#pragma once
// The statistics' grouping by country or by city, without a window: the rows a council's queries read
// (cards, premises, publications) put together in groups, and the bookkeeping of a report whose
// councils can come back on later lines.
//
// A card row holds `tipo` and `livello` first and its group at a given column; a premises row holds its
// group first, a publication row its group and then its print run. A country is its code as a whole
// number (text that is no number gives 0); a city is its text as stored, one city however its letters
// are cased and whatever blanks surround it. Groups come in the order of their first row.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

namespace gruppi {

// Level counters of one group of cards: l[1..5] for the levels 7, 6, 5, 4, 3, and the members.
struct Contatori {
    double l[6] = {0, 0, 0, 0, 0, 0};
    double aderenti = 0;
    void livello(double lev);
    // All the levels together.
    double totale() const { return l[5] + l[4] + l[3] + l[2] + l[1]; }
};

// The groups of a council's cards, each with its counters.
using GruppiSchede = std::vector<std::pair<QVariant, Contatori>>;

// One group of premises or publications: how many rows, and their print run.
struct Somma {
    QVariant chiave;
    double righe = 0, tiratura = 0;
};

class Raggruppamento
{
public:
    // `larghezzaCitta`: the width of dati's city field (0: no limit).
    Raggruppamento(bool perCitta, int larghezzaCitta = 0) : m_perCitta(perCitta), m_larghezza(larghezzaCitta) {}

    // The group of a row's value: the country code, or the city as stored.
    QVariant gruppo(const QVariant &v) const;
    // The group's key: the city without letter case and surrounding blanks; the country's code.
    QString norma(const QVariant &g) const;
    // What dati's group field stores: the country code; the city cut to the field's width, Null when empty.
    QVariant valore(const QVariant &g) const;
    // The key of a group's row in dati (empty for a group stored as Null).
    QString chiaveRiga(const QVariant &g) const;

    // Counts the cards (their group at `campo`) into `gruppi`, adding groups after those there: a card
    // of `tipo` 1 counts at its level, any other as a member. `avanti` is asked before each card;
    // false stops the count, which then answers false.
    bool contaSchede(const QList<QVariantList> &schede, int campo, GruppiSchede &gruppi,
                     const std::function<bool()> &avanti = {}) const;
    // The premises (`tiratura` false) or publications by group.
    std::vector<Somma> somma(const QList<QVariantList> &righe, bool tiratura) const;

private:
    bool m_perCitta;
    int m_larghezza;
};

// The lines of a report, council by council: which line is a council's last, by its code and by its
// code with letter case aside; and whether a council's code is written in one way only.
class RigheConsigli
{
public:
    explicit RigheConsigli(const QStringList &consigli);
    // A council's code with letter case aside (the rule of the database's InStr).
    static QString chiave(const QString &consiglio);

    bool ultima(const QString &consiglio, int riga) const { return m_ultima.value(consiglio, -1) == riga; }
    bool ultimaCasoA(const QString &consiglio, int riga) const { return m_ultimaCasoA.value(chiave(consiglio), -1) == riga; }
    bool unaScrittura(const QString &consiglio) const { return !m_scrittura.value(chiave(consiglio)).isEmpty(); }

private:
    QHash<QString, int> m_ultima, m_ultimaCasoA;
    QHash<QString, QString> m_scrittura;  // by the code with letter case aside: its one way, or empty
};

}  // namespace gruppi
