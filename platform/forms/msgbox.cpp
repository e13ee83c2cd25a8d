/*
 * Shows message boxes whose buttons, icon and default come from a bit-coded `buttons` value, and
 * returns the numeric answer. The answer can also come from a queue of scripted answers, or from
 * the default when the program is not interactive. Bits 0–2 choose the answer set, bits 4–6 the
 * icon, and bits 8–9 the default button. prepareMsgBox builds the QMessageBox. fitToTitle adds a
 * spacer so the box is wide enough for its title, and it runs again for every box through an
 * application-wide event filter. The title, the answer queue and the log are globals shared by all
 * calls, and every call of MsgBox is logged.
 */
#include "platform/forms/msgbox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QPushButton>
#include <QtGlobal>

#include <deque>

#include "platform/runtime/error.h"
#include "platform/forms/forms.h"

namespace vb {

namespace {
// MsgBox uses this title when it is given an empty one.
QString g_title = QStringLiteral("Selvaro");
// Works first in, first out: push adds at the back, take removes from the front.
std::deque<int> g_answers;
QList<MsgBoxRecord> g_log;

QMessageBox::StandardButton standardButton(int answer)
{
    switch (answer) {
    case vbOK: return QMessageBox::Ok;
    case vbCancel: return QMessageBox::Cancel;
    case vbAbort: return QMessageBox::Abort;
    case vbRetry: return QMessageBox::Retry;
    case vbIgnore: return QMessageBox::Ignore;
    case vbYes: return QMessageBox::Yes;
    case vbNo: return QMessageBox::No;
    }
    return QMessageBox::NoButton;
}

QMessageBox::Icon icon(int buttons)
{
    // Only bits 4–6 are compared. A combination that matches no case gives no icon.
    switch (buttons & 0x70) {
    case vbCritical: return QMessageBox::Critical;
    case vbQuestion: return QMessageBox::Question;
    case vbExclamation: return QMessageBox::Warning;
    case vbInformation: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// The room a box keeps for its title: the blank that fits it.
class TitleRoom : public QSpacerItem
{
public:
    using QSpacerItem::QSpacerItem;
};

// Widens every message box the program shows as it appears, built here or inside Qt's own dialogs (the
// file dialog's question before it replaces a file): the box works out its size when it is shown, from
// its layout, which then holds the room for the title.
class TitleWatch : public QObject
{
public:
    using QObject::QObject;
    // Returns false so the Show event still reaches the widget. Every widget's Show event passes
    // through here, and the cast skips anything that is not a message box.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                fitToTitle(*box);
        return false;
    }
};

}  // namespace

void fitToTitle(QMessageBox &box)
{
    auto *griglia = qobject_cast<QGridLayout *>(box.layout());
    if (!griglia)
        return;
    // The frame draws the title in its own font, often bold and larger than the program's, beside the
    // window's icon and its buttons; it cuts a title that does not fit short ("ATTE…IONE").
    QFont grassetto = QApplication::font("QMdiSubWindowTitleBar");
    grassetto.setBold(true);
    const QFontMetrics metrica(grassetto);
    const int pulsanti = 5 * (metrica.height() + 8);
    // The title's width plus a quarter, plus room for five title-bar buttons, each a line height
    // plus 8. With a 200-pixel title and a 16-pixel line, that is 250 + 5·24 = 370.
    const int larghezza = metrica.horizontalAdvance(box.windowTitle()) * 5 / 4 + pulsanti;
    // An existing TitleRoom is resized rather than adding another, because the box is fitted
    // twice: once by prepareMsgBox and again on Show. invalidate makes the layout take the new
    // size.
    for (int i = 0; i < griglia->count(); ++i) {
        if (auto *spazio = dynamic_cast<TitleRoom *>(griglia->itemAt(i))) {
            spazio->changeSize(larghezza, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
            griglia->invalidate();
            return;
        }
    }
    // The spacer has zero height and sits in a new bottom row spanning every column; the layout
    // takes ownership of it.
    griglia->addItem(new TitleRoom(larghezza, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), griglia->rowCount(), 0,
                     1, griglia->columnCount());
}

void watchMessageBoxes()
{
    // QPointer becomes null if the watcher is destroyed along with the application, so a later
    // call installs a new one. With no application yet, nothing is installed and the next call
    // tries again.
    static QPointer<TitleWatch> watch;
    if (watch || !QCoreApplication::instance())
        return;
    watch = new TitleWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watch);
}

void prepareMsgBox(QMessageBox &box, const QString &prompt, int buttons, const QString &title)
{
    const QList<int> answers = msgBoxAnswers(buttons);
    QString text = prompt;
    // CRLF is replaced first, then any lone CR, so "a\r\nb" gets one line break, not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setIcon(icon(buttons));
    box.setWindowTitle(title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    for (int a : answers) {
        QPushButton *b = box.addButton(standardButton(a));
        // In Italian whatever translations the program found.
        if (a == vbAbort)
            b->setText(QStringLiteral("Interrompi"));
        else if (a == vbRetry)
            b->setText(QStringLiteral("Riprova"));
        else if (a == vbIgnore)
            b->setText(QStringLiteral("Ignora"));
    }
    fitToTitle(box);
    box.setDefaultButton(standardButton(msgBoxDefaultAnswer(buttons)));
    // Esc maps to Cancel when Cancel is offered, or to OK when OK is the only answer. Otherwise
    // Esc has no button.
    if (answers.contains(vbCancel))
        box.setEscapeButton(standardButton(vbCancel));
    else if (answers == QList<int>{vbOK})
        box.setEscapeButton(standardButton(vbOK));
    else
        box.setEscapeButton(static_cast<QAbstractButton *>(nullptr));
}

namespace {

int showBox(const QString &prompt, int buttons, const QString &title)
{
    const QList<int> answers = msgBoxAnswers(buttons);
    watchMessageBoxes();
    QMessageBox box(QApplication::activeWindow());
    prepareMsgBox(box, prompt, buttons, title);
    // A box without Cancel cannot be closed with its close box or Esc: ask again until a button is pressed.
    for (;;) {
        box.exec();
        // The clicked button is compared with each answer's standard button. Closing the box
        // without a click leaves clickedButton null, so no answer matches.
        for (int a : answers)
            if (box.clickedButton() && box.clickedButton() == box.button(standardButton(a)))
                return a;
        // A closed box counts as Cancel or as the lone OK. Any other set shows the box again.
        if (answers.contains(vbCancel))
            return vbCancel;
        if (answers == QList<int>{vbOK})
            return vbOK;
    }
}
}

QString programTitle() { return g_title; }
void setProgramTitle(const QString &title) { g_title = title; }

QList<int> msgBoxAnswers(int buttons)
{
    // Any value of the low bits not listed gives OK alone.
    switch (buttons & 0x7) {
    case vbOKCancel: return {vbOK, vbCancel};
    case vbAbortRetryIgnore: return {vbAbort, vbRetry, vbIgnore};
    case vbYesNoCancel: return {vbYes, vbNo, vbCancel};
    case vbYesNo: return {vbYes, vbNo};
    case vbRetryCancel: return {vbRetry, vbCancel};
    default: return {vbOK};
    }
}

int msgBoxDefaultAnswer(int buttons)
{
    const QList<int> answers = msgBoxAnswers(buttons);
    // The default index outside the set falls back to the first answer: bits 8–9 set to 2 with
    // Yes/No gives index 2, which is not in the two-answer list, so the default becomes Yes.
    const int which = (buttons >> 8) & 0x3;
    return answers.value(which < answers.size() ? which : 0);
}

int MsgBox(const QString &prompt, int buttons, const QString &title)
{
    // The record is built before the answer is known; the answer is filled in at the end.
    MsgBoxRecord rec{prompt, buttons, title.isEmpty() ? programTitle() : title, 0};
    int answer = 0;
    if (MsgBoxScript::take(answer)) {
        // A scripted answer that is not among this box's buttons is logged as a warning and
        // replaced by the default.
        if (!msgBoxAnswers(buttons).contains(answer)) {
            qWarning("MsgBox: scripted answer %d is not a button of \"%s\"", answer, qPrintable(prompt));
            answer = msgBoxDefaultAnswer(buttons);
        }
    } else if (!isInteractive()) {
        answer = msgBoxDefaultAnswer(buttons);
    } else {
        answer = showBox(prompt, buttons, rec.title);
    }
    rec.answer = answer;
    // Scripted, default and shown answers are all logged the same way.
    MsgBoxScript::record(rec);
    return answer;
}

void ShowErrorDescription(const QString &description) { MsgBox(description, vbOKOnly); }

void ShowError(const std::exception &error)
{
    ShowErrorDescription(ErrorDescription(error));
}

void MsgBoxScript::push(int answer) { g_answers.push_back(answer); }

// Clears both the pending answers and the log.
void MsgBoxScript::reset()
{
    g_answers.clear();
    g_log.clear();
}

QList<MsgBoxRecord> MsgBoxScript::log() { return g_log; }
int MsgBoxScript::pending() { return static_cast<int>(g_answers.size()); }

// On an empty queue this returns false and leaves `answer` unchanged.
bool MsgBoxScript::take(int &answer)
{
    if (g_answers.empty())
        return false;
    answer = g_answers.front();
    g_answers.pop_front();
    return true;
}

void MsgBoxScript::record(const MsgBoxRecord &record) { g_log.append(record); }

}  // namespace vb
