/*
 * Returns every text unchanged; form translation and language creation do nothing.
 */
#include "shell/Lingue.h"

namespace Lingue {
QString traduci_testo(const QString &testo)
{
    return testo;
}
void traduci_form(QWidget *, const QString &) {}
void crea_lingua(const QString &) {}
}
