#pragma once
// The archive clean-up of the menu item "Diagnostiaca DataBase": every text field of every card of the
// open archive is upper-cased (within Windows-1252), trimmed of blanks and rid of the characters the
// archive should not hold, and every adherent card gets sector 3 and level 2. Memo fields stay as they
// are, line breaks included.
//
// The pass writes every card inside one transaction on a connection of its own: it either cleans the
// whole archive or, when a card cannot be written, leaves it as it was and reports why.
#include <QString>

class QWidget;

// STRINGA without the characters that are not allowed: those of codes 0 to 31 and those Windows-1252
// cannot write (the blank, every printable character and codes 127 to 255 are allowed). Each character
// dropped costs one message box (OK only, the program's title) with STRINGA, " (CHR: ", the character's
// Windows-1252 code (63 for one the code page lacks) and ")".
QString verifica_STR(const QString &STRINGA);

// The pass over `schedap` of the archive at `percorso`. After each card `finestra` (when given) shows
// its caption followed by " ...", the share done with up to two decimals in the user's number format and
// "%", and the pending window events run; at the end it gets its caption back. An empty table changes
// nothing. A failure rolls every card back, gives the caption back and throws VbError.
void aggiusta_archivio(const QString &percorso, QWidget *finestra);

// The pass over the list's archive (the database name of `Lista.Data1`, or `PercorsoDB` without a list),
// with its progress in the list window's caption, then the list refreshed. Throws VbError as
// aggiusta_archivio.
void LISTA_AGGIUSTA();

// The menu command: asks whether to go on, runs LISTA_AGGIUSTA under the hourglass and says
// "Procedura completata", or shows the description of the error that stopped it.
void diagnostica_database();
