/*
 * Groups the rows read for a council by country or by city, and keeps the line bookkeeping of a
 * report. Raggruppamento turns a raw field into a group (gruppo), a group into its key (norma) and
 * into what dati stores (valore). contaSchede and somma both keep a hash from key to position in a
 * vector, so a group's first row fixes its place and later rows with the same key add to it.
 * RigheConsigli builds in its constructor, once per report, the maps its lookups read.
 */
#include "stats/Gruppi.h"

#include <QHash>

#include "common/CodiciConsiglio.h"
#include "stats/GenSTAT_p.h"

namespace gruppi {

void Contatori::livello(double lev)
{
    // Example: level 5 goes to l[3]; a level of 2, 8 or one with a fraction maps to 0 and is not
    // counted, so l[0] stays 0.
    const int i = lev == 7 ? 1 : lev == 6 ? 2 : lev == 5 ? 3 : lev == 4 ? 4 : lev == 3 ? 5 : 0;
    if (i)
        l[i] += 1;
}

QVariant Raggruppamento::gruppo(const QVariant &v) const
{
    if (m_perCitta)
        return genstat::testoCampo(v);
    // The conversion to int truncates, so 12.7 becomes country 12.
    return int(genstat::numeroCampo(v));
}

QString Raggruppamento::norma(const QVariant &g) const
{
    // "Roma " and "roma" give the same key; a country's key is its code as decimal text.
    return m_perCitta ? genstat::senzaSpazi(g.toString()).toCaseFolded() : QString::number(g.toInt());
}

QVariant Raggruppamento::valore(const QVariant &g) const
{
    if (!m_perCitta)
        return g.toInt();
    const QString citta = g.toString();
    // The cut comes before the empty test; a width of 0 keeps the whole city.
    const QString testo = m_larghezza > 0 ? citta.left(m_larghezza) : citta;
    return testo.isEmpty() ? QVariant() : QVariant(testo);
}

QString Raggruppamento::chiaveRiga(const QVariant &g) const
{
    const QVariant v = valore(g);
    // A group stored as Null gets the empty key.
    return v.isNull() ? QString() : norma(v);
}

bool Raggruppamento::contaSchede(const QList<QVariantList> &schede, int campo, GruppiSchede &gruppi,
                                 const std::function<bool()> &avanti) const
{
    // Groups already present are indexed first, so a second call adds to them instead of starting
    // new ones; when two of them share a key, the later one holds it.
    QHash<QString, size_t> indice;
    for (size_t k = 0; k < gruppi.size(); ++k)
        indice.insert(norma(gruppi[k].first), k);
    for (const QVariantList &r : schede) {
        if (avanti && !avanti())
            return false;
        const QVariant g = gruppo(r.at(campo));
        const QString n = norma(g);
        const auto trovato = indice.constFind(n);
        // k starts as the position a new group would take.
        size_t k = gruppi.size();
        if (trovato == indice.constEnd()) {
            indice.insert(n, k);
            gruppi.push_back({g, Contatori()});
        } else {
            k = *trovato;
        }
        Contatori &conta = gruppi[k].second;
        // Column 0 holds tipo and column 1 holds livello.
        if (genstat::numeroCampo(r.at(0)) == 1)
            conta.livello(genstat::numeroCampo(r.at(1)));
        else
            conta.aderenti += 1;
    }
    return true;
}

std::vector<Somma> Raggruppamento::somma(const QList<QVariantList> &righe, bool tiratura) const
{
    std::vector<Somma> gruppi;
    QHash<QString, size_t> indice;
    for (const QVariantList &riga : righe) {
        const QVariant g = gruppo(riga.at(0));
        const QString n = norma(g);
        const auto trovato = indice.constFind(n);
        size_t k = gruppi.size();
        if (trovato == indice.constEnd()) {
            indice.insert(n, k);
            gruppi.push_back({g});
        } else {
            k = *trovato;
        }
        gruppi[k].righe += 1;
        // The print run is read from column 1 only for publications; premises rows may hold just
        // their group.
        gruppi[k].tiratura += tiratura ? genstat::numeroCampo(riga.at(1)) : 0;
    }
    return gruppi;
}

RigheConsigli::RigheConsigli(const QStringList &consigli)
{
    for (int i = 0; i < consigli.size(); ++i) {
        const QString &C = consigli.at(i);
        const QString k = chiave(C);
        // Each later position overwrites the earlier, so both maps end at a council's last line.
        m_ultima.insert(C, i);
        m_ultimaCasoA.insert(k, i);
        const auto s = m_scrittura.constFind(k);
        // A code's first spelling is stored; any other spelling of the same folded code empties it
        // for good. For example, "ab1" then "AB1" makes unaScrittura false for both.
        if (s == m_scrittura.constEnd())
            m_scrittura.insert(k, C);
        else if (*s != C)
            m_scrittura.insert(k, QString());
    }
}

QString RigheConsigli::chiave(const QString &consiglio) { return CodiciConsiglio::piegato(consiglio); }

}  // namespace gruppi
