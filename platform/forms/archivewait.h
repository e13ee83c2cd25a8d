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
//   wait is over, typed in order from the control that had the focus when the wait began, after the code
//   that waited has finished (a card saved and shown again gets them in the box where they were typed),
//   each into the control where the keys before it left the focus once all they set going has run (Enter
//   moves on to the next box, which selects its text); clicks outside the window are dropped;
// - work that closes or replaces a database (closing the list or the main window, opening another
//   archive) does not run under the statement that waits, nor under the code that waited: afterArchiveWait
//   puts it off until the wait is over, and the window says what will follow.
//
// A wait is over once no statement waits and the code that waited has returned to the event loop it ran
// from: that loop (QThread::loopLevel when the wait began), or one below it, is about to wait for events
// (its event dispatcher's aboutToBlock; a loop run by exec: the program's, a dialog's), or has ended. A
// DoEvents, a message box or a second statement of that code is still that code. Code called outside
// any event loop (loop level 0: tests calling a handler straight) has no loop to return to: for it the
// wait is over when it ends, and what was put off runs at the first turn of events after.

#include <QString>

#include <functional>

class QDialog;
class QObject;

namespace vb {

// Gives the database layer this window for every wait where a user is there. The program calls it at start.
void showArchiveWaits();
// The window while it is shown, nullptr otherwise (tests press its button).
QDialog *archiveWaitWindow();

// Runs `action` at once; or, while a wait for the archive is not over (archiveWaitNotOver) or what was put
// off before has not run yet, once the wait is over and no modal window is up any more but the one that
// was up when it was asked (a register say: it runs under it), in the order asked; it runs as the event
// loop turns, never inside other code's DoEvents. Keys typed during a wait are kept and typed the same
// way into the control that had the focus. A modal window opened by code run during the wait (a message)
// takes its own keys and clicks. Meanwhile the waiting window shows "Finita l'attesa: " and `what`
// ("si chiude la lista"; "" says nothing). Nothing runs once `context` is gone. True when it ran at once.
bool afterArchiveWait(QObject *context, const QString &what, std::function<void()> action);

// True while a statement waits for the archive (db::waitingForArchive), and after it until the code that
// waited has returned to its event loop (above). Work that closes or replaces a database, asked then,
// goes through afterArchiveWait.
bool archiveWaitNotOver();

// A command of the program that replaces the archive itself (opening another one), begun when no wait
// was pending: the waits it makes are its own, and once they are over it goes on, closing the list of the
// archive it replaces at once (closingOwnArchive: no statement waits and such a command is under way)
// rather than after its own return.
class OwnArchiveWork
{
public:
    OwnArchiveWork();
    ~OwnArchiveWork();
    OwnArchiveWork(const OwnArchiveWork &) = delete;
    OwnArchiveWork &operator=(const OwnArchiveWork &) = delete;
};
bool closingOwnArchive();

}  // namespace vb
