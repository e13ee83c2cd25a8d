#pragma once
// Small pieces shared by the files of the person card.
#include <QColor>
#include <QDate>
#include <QLineEdit>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include "platform/runtime/dates.h"

namespace scheda {

// Entries of the standard 16-colour palette the card paints with.
inline const QColor kVerde(0, 128, 0);          // 2: STRUTTURA toggle, new-card mode, confirm blink
inline const QColor kRossoScuro(128, 0, 0);     // 4: confirm at rest, new-card mode off
inline const QColor kGrigioChiaro(192, 192, 192);  // 7: message blink
inline const QColor kVerdeChiaro(0, 255, 0);    // 10: confirm blink
inline const QColor kGiallo(255, 255, 0);       // 14: captions, message blink
inline const QColor kRosso(255, 0, 0);          // 12
inline const QColor kNero(0, 0, 0);             // 0
inline const QColor kBluScuro(0, 0, 128);       // ADERENTE toggle text, STRUTTURA background

// Text colour of a button, label or box (as vb::setForeColor sets it).
inline QColor coloreTesto(const QWidget *w) { return w->palette().color(QPalette::ButtonText); }

// A date edit holds a date when its text reads as one ("dd/mm/yyyy").
inline bool haData(const QLineEdit *edit, QDate *data = nullptr)
{
    QDate d;
    if (!vb::ParseDMY(edit->text(), d))
        return false;
    if (data)
        *data = d;
    return true;
}
// The value of a date edit: the date, or Null when it holds none.
inline QVariant valoreData(const QLineEdit *edit)
{
    QDate d;
    return haData(edit, &d) ? QVariant(d) : QVariant();
}
// True when the edit shows no digit at all (its mask alone).
inline bool dataVuota(const QLineEdit *edit)
{
    for (QChar c : edit->text())
        if (c.isDigit())
            return false;
    return true;
}
// Empties a date edit; an edit already empty is left alone, so no change is signalled.
inline void svuotaData(QLineEdit *edit)
{
    if (!dataVuota(edit))
        edit->clear();
}

}  // namespace scheda
