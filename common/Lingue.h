#pragma once
// Translation of the user interface through the language database `FileLingua`.
//
// The program holds its texts in Italian; the table `lingua` of the language database maps each text
// (`Italiano`) to the text shown (`Traduzione`). A text the table does not hold yet is added with itself
// as translation, so the database collects every text the program shows. With the base language
// (`italiano.mdb`) or no language database nothing is looked up.
#include <QString>

#include <functional>

class QWidget;

namespace Lingue {

// The translation of one text (the text itself with the base language, and for texts of 2 characters
// or fewer). Opens the language database anew for every call; its errors reach the caller.
QString traduci_testo(const QString &testo);
// The same, or the text itself when the language database cannot be read.
QString tradotto(const QString &testo);

// Translates a loaded form in place against the language database at `percorso` (creating an empty one
// when the file is missing): the form's caption unless it keeps it, then every control and menu item not
// marked to keep its texts (vb::setKeepTexts) in a stable order: tooltips, captions (labels, buttons,
// frames, menu items and menu titles), grid column headings (the data grid's columns, or the header of a
// table view) and list items (combo boxes, list widgets). Text boxes keep what they hold. A failure on the
// caption reaches the caller; failures on the controls leave that one text as it was.
void traduci_form(QWidget *form, const QString &percorso);

// Creates an empty language database (translation table only) at the path, replacing any file there:
// it is made beside the path and swapped in, so a stop halfway leaves the old file or the new one.
void crea_lingua(const QString &percorso);

// Set by the main window: runs its closing saves before the program restarts in another language (the
// list closed, which stores its column layout; the column marks; recent.ini; ligg.cfg naming
// `nuovaLingua`). Answers false when they could not be made and the change must not go ahead. Unset
// while there is no main window: the chooser then only writes ligg.cfg.
inline std::function<bool(const QString &nuovaLingua)> salvataggi_chiusura;

}  // namespace Lingue
