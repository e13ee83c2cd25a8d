#pragma once
// Translation of the user interface through the language database `FileLingua`.
#include <QString>

class QWidget;

namespace Lingue {
// The translation of one text (the text itself with the base language).
QString traduci_testo(const QString &testo);
// Translates a loaded form in place: caption, menu items, controls' captions, tooltips, headings, list items.
void traduci_form(QWidget *form, const QString &percorso);
// Creates an empty language database (translation table only) at the path.
void crea_lingua(const QString &percorso);
}
