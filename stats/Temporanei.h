#pragma once
// The scratch databases of the statistics, each with one table "Dati" and no index or key:
//   tempz.mdb         the structure census, one row per category row;
//   tempX.mdb         the general statistics, one row per council (and country or city);
//   lingua/colle.mdb  the collections, one row per country, kept from one use to the next.
// The order of the fields is part of the format: the census view and the statistics workbooks read
// some fields by position. Every procedure takes the full path of its file; a failure (an old file
// held open by a window, a missing folder) reaches the caller as VbError, with nothing created. A folder
// the user cannot write is refused before anything is tried, naming the folder and the reason.
#include <QString>

namespace Temporanei {

// The census database: deletes the file when present, then creates it with an empty table.
void crea_tempz(const QString &percorso);
// The general statistics database: the same.
void crea_tempX(const QString &percorso);
// The collections database: created only when no file is there; an existing one is left as it is.
void crea_colle(const QString &percorso);

// The census database of the program folder.
QString percorso_tempz();
// Throws the refusal above when nothing can be made in the folder of the file at percorso.
void richiedi_cartella(const QString &percorso);

}  // namespace Temporanei
