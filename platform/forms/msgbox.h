#pragma once
// Message boxes of the program (namespace `vb`): the old button and icon flags, the answers, the
// program's title on boxes that have none of their own, and the box that shows an error's description.
//
// Test hook: MsgBoxScript. Every box shown is logged (prompt, flags, title, answer). A test queues the
// answers of the next boxes with MsgBoxScript::push(vbYes); a box with no queued answer while the program
// is not interactive (offscreen) is not shown and answers its default button.
#include <QList>
#include <QString>
#include <exception>

class QMessageBox;

namespace vb {

enum MsgBoxStyle : int {
    vbOKOnly = 0,
    vbOKCancel = 1,
    vbAbortRetryIgnore = 2,
    vbYesNoCancel = 3,
    vbYesNo = 4,
    vbRetryCancel = 5,
    vbCritical = 16,
    vbQuestion = 32,
    vbExclamation = 48,
    vbInformation = 64,
    vbDefaultButton1 = 0,
    vbDefaultButton2 = 256,
    vbDefaultButton3 = 512,
};

enum MsgBoxResult : int { vbOK = 1, vbCancel = 2, vbAbort = 3, vbRetry = 4, vbIgnore = 5, vbYes = 6, vbNo = 7 };

// The program's title, shown by message boxes without a title of their own: "Selvaro" unless the
// program sets another (the installer names itself).
QString programTitle();
void setProgramTitle(const QString &title);

// Shows a modal message box and answers the button pressed. An empty title shows the program's title.
// Line breaks may be CR, LF or CR LF. Esc answers Cancel where the box has it, OK on an OK-only box.
// Sets up a box as MsgBox shows it: the text, icon, Italian buttons, default and escape button, and a
// width that shows the whole title.
void prepareMsgBox(QMessageBox &box, const QString &prompt, int buttons, const QString &title);

// Makes a box wide enough to show its whole title in the window's frame (again after a new title).
void fitToTitle(QMessageBox &box);
// From the first call on, every message box that appears is fitted to its title as it is shown, whoever
// built it (MsgBox, or Qt's own dialogs asking a question). The programs call it at start; MsgBox and
// the file dialog call it too.
void watchMessageBoxes();

int MsgBox(const QString &prompt, int buttons = vbOKOnly, const QString &title = QString());

// The answers a box with these flags offers, in button order, and the one its flags make the default.
QList<int> msgBoxAnswers(int buttons);
int msgBoxDefaultAnswer(int buttons);

// The box of the handlers of unexpected errors: the error's own description, OK only, the program's title.
void ShowErrorDescription(const QString &description);
void ShowError(const std::exception &error);

struct MsgBoxRecord {
    QString prompt;
    int buttons = 0;
    QString title;  // as shown: the program's title when the caller gave none
    int answer = 0;
};

class MsgBoxScript
{
public:
    static void push(int answer);           // answer of the next box not yet answered
    static void reset();                    // drops queued answers and the log
    static QList<MsgBoxRecord> log();
    static int pending();                   // answers queued and not yet used
    // Used by the message boxes.
    static bool take(int &answer);
    static void record(const MsgBoxRecord &record);
};

}  // namespace vb
