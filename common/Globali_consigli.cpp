// The council list of the archive and the striped window background.
#include "common/Globali.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>

#include "platform/db/db.h"
#include "platform/forms/forms_util.h"

namespace Globali {

void carica_consigli(const QString &percorso)
{
    // The archive whose councils the list holds: a read of it that fails (another copy holds it whole,
    // the user stopped the wait) keeps them, since a read that did not come back is no empty archive.
    static QString letto;
    QStringList codici;
    db::Database d;
    db::Recordset rs;
    const bool ok = tryStep([&] {
        d = db::openDatabase(percorso);
        rs = d.openRecordset(QStringLiteral("select DISTINCT CONSIGLIO from schedap ORDER BY CONSIGLIO"));
        while (!rs.eof() && codici.size() < MaxConsigli) {
            // A card without a council is listed as the empty text.
            QString codice;
            if (!tryStep([&] { codice = rs.value(0).toString(); }))
                codice = QString();
            codici << codice;
            rs.moveNext();
        }
    });
    tryStep([&] { rs.close(); });
    tryStep([&] { d.close(); });
    if (!ok && letto == percorso && !percorso.isEmpty())
        return;
    // An archive that cannot be opened or read at all leaves the list empty.
    NumConsigli = 0;
    letto = ok ? percorso : QString();
    if (!ok)
        return;
    for (const QString &codice : codici)
        Consigli[++NumConsigli] = codice;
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
