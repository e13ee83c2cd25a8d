#pragma once
// The rules of council codes, in one place for every window that reads them: dash-separated segments,
// the rightmost the council and each one to its left a unit inside it. A segment is all digits (a
// number) or all other characters (a name). The checks and relations of Globali (codice_valido,
// prima_istanza, ...) are written with these, and so are the statistics' sort key, the list's council
// term and the test whether one code holds another.
#include <QString>

#include <optional>
#include <vector>

namespace CodiciConsiglio {

// A decimal digit 0 to 9.
bool cifra(QChar c);
// A number that is not 0 and has no more leading zeros than its size allows: 7, 10, 020, 100.
bool numero_proprio(const QString &segmento);
// The number formed by a segment's leading digits; 0 when it does not begin with a digit. Very long
// runs of digits stop growing at 2^40.
qint64 valore(const QString &segmento);

// A code cut at its dashes. Segment 1 is the rightmost one; a position left of the leftmost segment
// reads as an empty segment.
struct Segmenti {
    std::vector<QString> s;  // s[0] = segment 1
    int count() const { return int(s.size()); }
    QString operator()(int k) const { return (k >= 1 && k <= count()) ? s[size_t(k - 1)] : QString(); }
};
// The most segments a code may have; a longer code is treated like one holding a blank.
inline constexpr int MaxSegmenti = 100;
// Nothing for a code holding a blank or more than MaxSegmenti segments.
std::optional<Segmenti> dividi(const QString &codice);
// The same, and nothing also when a segment is empty.
std::optional<Segmenti> dividi_pieno(const QString &codice);

// The name of a code: its rightmost segment that does not begin with a number above 0; the whole code
// when there is none.
QString nome(const QString &codice);

// The key that sorts codes from the top level down: the segments read from the left, the rightmost
// number (and a number just before it) wrapped in "Z" and swapped, a one-digit unit padded with "00" so
// that it sorts before the two-digit ones, the whole reversed ("3-7-TORVA" gives "-AVROT-007-003").
QString chiave_ordinamento(const QString &codice);

// The last segment with the dash before it ("-ROMA" of "1-ROMA" and of "ROMA").
QString ultimo_segmento(const QString &codice);
// True when the code begins with a digit 1 to 9.
bool inizia_con_cifra(const QString &codice);

// Codes compared without regard to letter case: the form to compare (vb::CaseFold, the rule of the
// database's InStr too), and whether one code holds another (anywhere) as InStr finds it. `contiene`
// takes texts already folded, so that a code tested against many is folded once.
QString piegato(const QString &codice);
bool contiene(const QString &codicePiegato, const QString &cercatoPiegato);
// The SQL expression that finds `codice` in a row's council code, letter case aside, as InStr does:
// InStr(UCase(consiglio), "CODICE"), to compare with 0.
QString posizioneInConsiglio(const QString &codice);
// True when the two texts are the same once their letter case is folded away.
bool uguali(const QString &a, const QString &b);

}  // namespace CodiciConsiglio
