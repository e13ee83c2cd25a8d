// Council codes, the council list of the archive and the striped window background.
#include "shell/Globali.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/db/db.h"
#include "platform/forms/forms_util.h"

namespace Globali {

namespace {

// The most segments a code may have; a longer code is treated like one holding a blank.
constexpr int MaxSegmenti = 100;

// A code cut at its dashes. Segment 1 is the rightmost one; a position left of the leftmost segment
// reads as an empty segment.
struct Segmenti {
    std::vector<QString> s;  // s[0] = segment 1
    int count() const { return int(s.size()); }
    QString operator()(int k) const { return (k >= 1 && k <= count()) ? s[size_t(k - 1)] : QString(); }
};

// Reads the code from its last character to its first. A blank (or more than MaxSegmenti segments)
// gives nothing: each routine then answers its refusal.
std::optional<Segmenti> dividi(const QString &codice)
{
    Segmenti r;
    QString corrente;
    for (qsizetype i = codice.size() - 1; i >= 0; --i) {
        const QChar c = codice.at(i);
        if (c == u' ')
            return std::nullopt;
        if (c == u'-') {
            r.s.push_back(corrente);
            corrente.clear();
            if (r.count() >= MaxSegmenti)
                return std::nullopt;
        } else {
            corrente.prepend(c);
        }
    }
    r.s.push_back(corrente);
    return r;
}

// The same for a code whose segments must all hold something: nothing when one is empty.
std::optional<Segmenti> dividi_pieno(const QString &codice)
{
    auto r = dividi(codice);
    if (r && std::any_of(r->s.begin(), r->s.end(), [](const QString &s) { return s.isEmpty(); }))
        return std::nullopt;
    return r;
}

bool cifra(QChar c) { return c >= u'0' && c <= u'9'; }

// The number formed by the segment's leading digits; 0 when it does not begin with a digit.
double valore(const QString &segmento)
{
    double v = 0;
    for (QChar c : segmento) {
        if (!cifra(c))
            break;
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

// A number that is not 0 and has no more leading zeros than its size allows: 7, 10, 020, 100.
bool numero_proprio(const QString &segmento)
{
    const double v = valore(segmento);
    return v != 0 && v >= 10.0 * double(segmento.size() - 1);
}

}  // namespace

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
    const auto seg = dividi_pieno(codice);
    if (!seg)
        return false;
    const int n = seg->count();
    for (int i = 1; i <= n; ++i)
        if (!segmento_omogeneo((*seg)(i)))
            return false;

    // The name: the first segment from the right that is not a proper number.
    int k = 1;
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
    return false;
}

QString normalizza_codice(const QString &codice)
{
    const auto seg = dividi_pieno(codice);
    if (!seg)
        return codice;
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
    if (j == 1)
        return false;
    if (i == 1 && j == 2)
        return true;
    if (j == i + 1 && i >= 2) {
        if ((*sq)(1) == (*sp)(1))
            return true;
        if (p.left(2) == q.left(2))
            return true;
    }
    return false;
}

void carica_consigli(const QString &percorso)
{
    NumConsigli = 0;
    db::Database d;
    db::Recordset rs;
    // An archive that cannot be opened or read leaves the list empty.
    tryStep([&] {
        d = db::openDatabase(percorso);
        rs = d.openRecordset(QStringLiteral("select DISTINCT CONSIGLIO from schedap ORDER BY CONSIGLIO"));
        while (!rs.eof() && NumConsigli < MaxConsigli) {
            ++NumConsigli;
            // A card without a council is listed as the empty text.
            if (!tryStep([&] { Consigli[NumConsigli] = rs.value(0).toString(); }))
                Consigli[NumConsigli] = QString();
            rs.moveNext();
        }
    });
    tryStep([&] { rs.close(); });
    tryStep([&] { d.close(); });
}

static QPixmap righe_sfondo(qint32 altezza, qint32 larghezza, const QColor &c1, const QColor &c2, const QColor &c3,
                     const QColor &c4)
{
    // One pixel row per step of the screen's twips per pixel, from y = 0, four colours in a cycle;
    // the last pass may go up to four rows beyond the height.
    const int step = vb::TwipsPerPixelX();
    int passate = 0;
    for (qint64 y = -step; y <= altezza; y += 4LL * step)
        ++passate;
    if (passate == 0)
        return QPixmap();
    const int larghezzaPx = std::max(1, vb::twipsToPixelsX(larghezza));
    QPixmap pm(larghezzaPx, passate * 4);
    QPainter p(&pm);
    const QColor colori[4] = {c1, c2, c3, c4};
    for (int riga = 0; riga < passate * 4; ++riga) {
        p.setPen(colori[riga % 4]);
        p.drawLine(0, riga, larghezzaPx - 1, riga);
    }
    return pm;
}

void sfondo_righe(QWidget *target, qint32 altezza, qint32 larghezza, const QColor &c1, const QColor &c2,
                  const QColor &c3, const QColor &c4)
{
    if (!target)
        throw VbError(QStringLiteral("Variabile oggetto o variabile del blocco With non impostata"), 91);
    const QPixmap pm = righe_sfondo(altezza, larghezza, c1, c2, c3, c4);
    if (pm.isNull())
        return;
    // The stripes become the window's background, repainted with it and tiled over any larger size.
    QPalette pal = target->palette();
    pal.setBrush(target->backgroundRole(), QBrush(pm));
    target->setPalette(pal);
    target->setAutoFillBackground(true);
}

}  // namespace Globali
