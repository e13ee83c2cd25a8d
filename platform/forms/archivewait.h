#pragma once
// The window of a wait for the archive (namespace `vb`). While a statement waits for a lock that another
// copy of the program (or another process) holds on the archive, reading it or writing into it, a small
// modal window says so, names the archive and offers "Smetti di attendere" (Esc and the close box alike):
// the statement is then refused as busy (3218) and the window that asked keeps what was typed, unsaved.
// The wait itself, and when the window shows and goes, are the database layer's (db::setLockWaitWindow).

class QDialog;

namespace vb {

// Gives the database layer this window for every wait where a user is there. The program calls it at start.
void showArchiveWaits();
// The window while it is shown, nullptr otherwise (tests press its button).
QDialog *archiveWaitWindow();

}  // namespace vb
