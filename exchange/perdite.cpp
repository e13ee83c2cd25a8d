#include "exchange/perdite.h"

#include <QStringList>

#include "common/Lingue.h"

namespace exchange {

QString riepilogo(const std::vector<Perdite> &perdite)
{
    QStringList righe;
    for (const Perdite &p : perdite) {
        if (!p.qualcosa())
            continue;
        if (!p.lasciata.isEmpty()) {
            righe << Lingue::traduci_testo(QStringLiteral("Tabella \"%1\" non importata: %2"))
                         .arg(p.tabella, p.lasciata);
            continue;
        }
        if (p.assente) {
            righe << Lingue::traduci_testo(QStringLiteral("Tabella \"%1\" assente nell'archivio: righe non importate %2."))
                         .arg(p.tabella)
                         .arg(p.righeSaltate);
            continue;
        }
        QString r = Lingue::traduci_testo(QStringLiteral("Tabella \"%1\": righe rifiutate %2, valori non accettati %3"))
                        .arg(p.tabella)
                        .arg(p.righeRifiutate)
                        .arg(p.valoriRifiutati);
        if (!p.primoRifiuto.isEmpty())
            r += QStringLiteral(" (") + p.primoRifiuto + QLatin1Char(')');
        righe << r + QLatin1Char('.');
    }
    if (righe.isEmpty())
        return QString();
    return Lingue::traduci_testo(QStringLiteral("Alcuni dati del file non sono stati importati:"))
        + QLatin1Char('\n') + righe.join(QLatin1Char('\n'));
}

bool rifiuto(const VbError &e)
{
    switch (e.number()) {
    case 6:     // overflow
    case 13:    // type mismatch
    case 3022:  // a rule of the table
    case 3163:  // text too long for the field
    case 3164:  // field that cannot be written
    case 3315:  // empty text not allowed
    case 3421:  // conversion
        return true;
    default:
        return false;
    }
}

bool forma(const VbError &e)
{
    switch (e.number()) {
    case 3061:  // a field the query names
    case 3078:  // a table the query names
        return true;
    default:
        return false;
    }
}

}  // namespace exchange
