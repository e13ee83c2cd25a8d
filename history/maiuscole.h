#pragma once
// The council code boxes of the structure history take typed letters in capitals; pasted text is left as
// it is.
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/runtime/vb.h"

// Puts a typed character into the box in capitals in place of the key; true when it did.
inline bool scriviMaiuscolo(QLineEdit *casella, const QKeyEvent *tasto)
{
    const QString testo = tasto->text();
    if (testo.size() != 1 || !testo.at(0).isPrint() || vb::UCase(testo) == testo)
        return false;
    casella->insert(vb::UCase(testo));
    return true;
}
