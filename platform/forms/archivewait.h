#pragma once
// The window of a wait for the archive (namespace `vb`). While a statement waits for a lock that another
// copy of the program (or another process) holds on the archive, reading it or writing into it, a small
// modal window says so, names the archive and offers "Smetti di attendere" (Esc and the close box alike):
// the statement is then refused as busy (3218) and the window that asked keeps what was typed, unsaved.
// The wait itself, and when the window shows and goes, are the database layer's (db::setLockWaitWindow).
//
// While the window is up its events run other code of the program (timers, queued calls). Two rules
// hold there:
// - keys typed meanwhile are not lost and do not stop the wait (but for Esc): they are kept and, once the
//   wait is over, handed in order to the control that had the focus when the wait began, after the code
//   that waited has finished (a card saved and shown again gets them in the box where they were typed);
//   clicks outside the window are dropped;
// - work that closes or replaces a database (closing the list or the main window, opening another
//   archive) does not run under the statement that waits: afterArchiveWait puts it off until the wait is
//   over, and the window says what will follow.

#include <QString>

#include <functional>

class QDialog;
class QObject;

namespace vb {

// Gives the database layer this window for every wait where a user is there. The program calls it at start.
void showArchiveWaits();
// The window while it is shown, nullptr otherwise (tests press its button).
QDialog *archiveWaitWindow();

// Runs `action` at once; or, while a statement waits for the archive (db::waitingForArchive), once that
// wait is over and the program is back from the window that waited (no modal window up any more but the
// one that was up when it was asked, a register say, so that what waited has finished), in the order
// asked. Keys typed during a wait are kept and typed the same way into the control that had the focus. A
// modal window opened by code run during the wait (a message) takes its own keys and clicks. Meanwhile the waiting window shows "Finita l'attesa: "
// and `what` ("si chiude la lista"). Nothing runs once `context` is gone. True when it ran at once.
bool afterArchiveWait(QObject *context, const QString &what, std::function<void()> action);

}  // namespace vb
