// The rules of council codes (see CodiciConsiglio.h), and the checks and relations of Globali built on
// them.
#include "common/CodiciConsiglio.h"

#include <QStringList>

#include <algorithm>

#include "platform/runtime/sqltext.h"
#include "platform/runtime/vb.h"
#include "common/Globali.h"

namespace CodiciConsiglio {

bool cifra(QChar c) { return c >= u'0' && c <= u'9'; }

bool numero_proprio(const QString &segmento)
{
    const qint64 v = valore(segmento);
    // Leading zeros are limited by size: "020" gives 20 >= 20 and passes, "007" gives 7 < 20 and
    // fails, and "0" fails on its value.
    return v != 0 && double(v) >= 10.0 * double(segmento.size() - 1);
}

qint64 valore(const QString &segmento)
{
    qint64 v = 0;
    for (QChar c : segmento) {
        if (!cifra(c))
            break;
        // The cap is applied before the next digit, so v * 10 stays far inside qint64 however long
        // the run of digits is.
        v = std::min<qint64>(v * 10 + (c.unicode() - u'0'), qint64(1) << 40);
    }
    return v;
}

// Reads the code from its last character to its first. A blank (or more than MaxSegmenti segments)
// gives nothing: each routine then answers its refusal.
std::optional<Segmenti> dividi(const QString &codice)
{
    Segmenti r;
    QString corrente;
    // Walking from the right makes s[0] the rightmost segment: "3-7-TORVA" gives TORVA, 7, 3. An
    // empty code gives one empty segment.
    for (qsizetype i = codice.size() - 1; i >= 0; --i) {
        const QChar c = codice.at(i);
        if (c == u' ')
            return std::nullopt;
        if (c == u'-') {
            r.s.push_back(corrente);
            corrente.clear();
            // Refuses at the hundredth dash, when the final push would make a hundred and first
            // segment.
            if (r.count() >= MaxSegmenti)
                return std::nullopt;
        } else {
            corrente.prepend(c);
        }
    }
    r.s.push_back(corrente);
    return r;
}

std::optional<Segmenti> dividi_pieno(const QString &codice)
{
    auto r = dividi(codice);
    // Leading, trailing or doubled dashes leave an empty segment, and so does an empty code.
    if (r && std::any_of(r->s.begin(), r->s.end(), [](const QString &s) { return s.isEmpty(); }))
        return std::nullopt;
    return r;
}

QString nome(const QString &codice)
{
    const QStringList s = codice.split(QLatin1Char('-'));
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (valore(s[i]) == 0)
            return s[i];
    return codice;
}

QString chiave_ordinamento(const QString &codice)
{
    QStringList s = codice.split(QLatin1Char('-'));
    const qsizetype n = s.size();
    auto avvolgi = [](QString &x) { x = QLatin1Char('Z') + x + QLatin1Char('Z'); };
    // Trace of "A-5-12": 12 becomes Z12Z, 5 becomes Z5Z and the two swap, giving A, Z12Z, Z5Z; the
    // wrapped ones have value 0, so they get no padding.
    if (valore(s[n - 1]) > 0) {
        avvolgi(s[n - 1]);
        if (n >= 2 && valore(s[n - 2]) > 0) {
            avvolgi(s[n - 2]);
            std::swap(s[n - 2], s[n - 1]);
        }
    }
    QString testo;
    for (const QString &x : s) {
        testo += x;
        const qint64 v = valore(x);
        if (v > 0 && v < 10)
            testo += QStringLiteral("00");
        testo += QLatin1Char('-');
    }
    // Reversing whole code points rather than UTF-16 units keeps characters outside the basic
    // plane intact.
    QList<uint> caratteri = testo.toUcs4();
    std::reverse(caratteri.begin(), caratteri.end());
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(caratteri.constData()), caratteri.size());
}

QString ultimo_segmento(const QString &codice)
{
    QString S;
    for (qsizetype i = codice.size() - 1; i >= 0; --i) {
        S.prepend(codice.at(i));
        if (codice.at(i) == u'-')
            break;
    }
    if (!S.startsWith(u'-'))
        S.prepend(u'-');
    return S;
}

bool inizia_con_cifra(const QString &codice) { return !codice.isEmpty() && codice.at(0) >= u'1' && codice.at(0) <= u'9'; }

QString piegato(const QString &codice) { return vb::CaseFold(codice); }

bool contiene(const QString &codicePiegato, const QString &cercatoPiegato)
{
    return codicePiegato.contains(cercatoPiegato);
}

QString posizioneInConsiglio(const QString &codice)
{
    return QStringLiteral("InStr(UCase(consiglio), ") + vb::SqlQuote(vb::UCase(codice)) + QLatin1Char(')');
}

bool uguali(const QString &a, const QString &b) { return a.size() == b.size() && piegato(a) == piegato(b); }

}  // namespace CodiciConsiglio

// ---- the checks and relations of Globali ----------------------------------------------------------

namespace Globali {

using CodiciConsiglio::cifra;
using CodiciConsiglio::dividi;
using CodiciConsiglio::dividi_pieno;
using CodiciConsiglio::numero_proprio;
using CodiciConsiglio::valore;

bool segmento_omogeneo(const QString &segmento)
{
    if (segmento.isEmpty())
        return true;
    const bool primo = cifra(segmento.at(0));
    for (qsizetype i = 1; i < segmento.size(); ++i)
        if (cifra(segmento.at(i)) != primo)
            return false;
    return true;
}

bool codice_valido(const QString &codice)
{
    // An empty code, a blank, an empty segment or more than MaxSegmenti segments is invalid.
    const auto seg = dividi_pieno(codice);
    if (!seg)
        return false;
    const int n = seg->count();
    for (int i = 1; i <= n; ++i)
        if (!segmento_omogeneo((*seg)(i)))
            return false;

    // The name: the first segment from the right that is not a proper number.
    int k = 1;
    // When every segment is a proper number, k passes n, the segment read is empty and the size
    // test below refuses it.
    while (k <= n && numero_proprio((*seg)(k)))
        ++k;
    // A name, a number and a code of value 0 at the right end: the name is the third segment.
    if (valore((*seg)(1)) == 0 && numero_proprio((*seg)(2)) && !(*seg)(3).isEmpty() && valore((*seg)(3)) == 0)
        k = 3;
    if ((*seg)(k).size() < 2)
        return false;

    int pos = k + 1;
    if ((*seg)(pos).size() > 2)
        ++pos;  // one long segment directly left of the name is passed over
    if (pos > n)
        return true;

    // Left of the name come proper numbers, then one-character segments of value 0 only if no
    // number came first, then proper numbers again: "3-A-RM" is valid, "A-3-RM" is not.
    bool numero = false;
    while (numero_proprio((*seg)(pos))) {
        numero = true;
        if (++pos > n)
            return true;
    }
    while (valore((*seg)(pos)) == 0) {
        if ((*seg)(pos).size() >= 2 || numero)
            return false;
        if (++pos > n)
            return true;
    }
    while (numero_proprio((*seg)(pos))) {
        if (++pos > n)
            return true;
    }
    // Reached by a segment of nonzero value that is not a proper number, such as "007".
    return false;
}

QString normalizza_codice(const QString &codice)
{
    const auto seg = dividi_pieno(codice);
    if (!seg)
        return codice;
    // Segment 1 is dropped only when it has three or more characters and segment 2 or 3 does too:
    // "3-ABC-ROMA" gives "3-ABC". A missing segment 3 reads as empty.
    if ((*seg)(1).size() < 3 || ((*seg)(2).size() < 3 && (*seg)(3).size() < 3))
        return codice;
    QStringList parti;
    for (int i = seg->count(); i >= 2; --i)
        parti << (*seg)(i);
    return parti.join(u'-');
}

bool prima_istanza_cg(const QString &p, const QString &q)
{
    const auto sp = dividi(p);
    const auto sq = dividi(q);
    if (!sp || !sq)
        return false;
    const int i = sp->count();
    const int j = sq->count();
    bool r = false;
    // q is first-level under p when it has one segment, when p has one and q two whatever their
    // last segments, or when q has exactly one more segment and the same rightmost one, compared
    // with its case.
    if (j == 1)
        r = true;
    else if (i == 1 && j == 2)
        r = true;
    else if (j == i + 1 && i >= 2 && (*sq)(1) == (*sp)(1))
        r = true;
    // A candidate ending in a number is never a first-level unit here.
    if (valore((*sq)(1)) != 0)
        r = false;
    return r;
}

bool prima_istanza(const QString &p, const QString &q)
{
    const auto sp = dividi(p);
    const auto sq = dividi(q);
    if (!sp || !sq)
        return false;
    const int i = sp->count();
    const int j = sq->count();
    // Unlike prima_istanza_cg, a one-segment q is refused here, and a trailing number does not
    // matter.
    if (j == 1)
        return false;
    if (i == 1 && j == 2)
        return true;
    if (j == i + 1 && i >= 2) {
        if ((*sq)(1) == (*sp)(1))
            return true;
        // Compares the first two characters of the whole texts, that is, of their leftmost
        // segments.
        if (p.left(2) == q.left(2))
            return true;
    }
    return false;
}

}  // namespace Globali
