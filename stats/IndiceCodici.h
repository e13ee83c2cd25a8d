#pragma once
// Which council codes may hold a given code: an index of the codes by every run of three characters, so
// that a council's search looks at the codes sharing its rarest run instead of at every code. Codes
// and searches are taken with their letter case folded away, by the rule with which a code holds
// another (CodiciConsiglio::contiene, the database's InStr).
#include <QHash>
#include <QString>

#include <algorithm>
#include <vector>

#include "common/CodiciConsiglio.h"

class IndiceCodici
{
public:
    IndiceCodici() = default;

    // Adds the next text (its position is the number of texts added before it). A text marked `sempre`
    // is handed to every search.
    void aggiungi(const QString &codice, bool sempre = false)
    {
        const QString testo = CodiciConsiglio::piegato(codice);
        const int i = m_quanti++;
        if (sempre)
            m_sempre.push_back(i);
        for (qsizetype k = 0; k + 3 <= testo.size(); ++k) {
            std::vector<int> &lista = m_tris[chiave(testo, k)];
            if (lista.empty() || lista.back() != i)
                lista.push_back(i);
        }
    }

    // Hands `f` the position of every text that holds `codice`, in the order they were added, and
    // perhaps of others: the caller still tests each.
    template <class F>
    void candidati(const QString &cercato, F &&f) const
    {
        const QString codice = CodiciConsiglio::piegato(cercato);
        if (codice.size() < 3) {
            for (int i = 0; i < m_quanti; ++i)
                f(i);
            return;
        }
        const std::vector<int> *scelta = nullptr;
        for (qsizetype k = 0; k + 3 <= codice.size(); ++k) {
            const auto t = m_tris.constFind(chiave(codice, k));
            if (t == m_tris.constEnd()) {
                scelta = &m_vuota;
                break;
            }
            if (!scelta || t->size() < scelta->size())
                scelta = &*t;
        }
        // The two ascending lists, merged.
        auto a = scelta->cbegin(), b = m_sempre.cbegin();
        while (a != scelta->cend() || b != m_sempre.cend()) {
            int i;
            if (b == m_sempre.cend() || (a != scelta->cend() && *a < *b))
                i = *a++;
            else if (a == scelta->cend() || *b < *a)
                i = *b++;
            else {
                i = *a++;
                ++b;
            }
            f(i);
        }
    }

private:
    static quint64 chiave(const QString &t, qsizetype k)
    {
        return quint64(t.at(k).unicode()) << 32 | quint64(t.at(k + 1).unicode()) << 16 | t.at(k + 2).unicode();
    }
    QHash<quint64, std::vector<int>> m_tris;
    std::vector<int> m_sempre;
    std::vector<int> m_vuota;
    int m_quanti = 0;
};
