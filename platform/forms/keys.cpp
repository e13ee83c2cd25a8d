/*
 * Turns Qt key events into the numeric key codes and Shift values that the forms' key handlers
 * expect, and adds helpers for focus and for typed characters. vbKeyCode checks keypad keys first,
 * then ranges, then single keys. SendTabLater and isLeavingFocus work on the application's focus.
 * applyKeyAscii decides whether a key press is consumed.
 */
#include "platform/forms/keys.h"

#include <QApplication>
#include <QWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QString>
#include <QTimer>

namespace vb {

int vbKeyCode(int key, Qt::KeyboardModifiers modifiers)
{
    // Qt gives keypad keys the same key values as the main keys, plus KeypadModifier, so they are
    // tested first. Keypad 7 gives 96+7 = 103, while the row 7 gives 55. A keypad key not listed
    // falls through to the general mapping.
    if (modifiers & Qt::KeypadModifier) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return 96 + (key - Qt::Key_0);
        switch (key) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return 107;
        case Qt::Key_Minus: return 109;
        case Qt::Key_Period:
        case Qt::Key_Comma: return 110;
        case Qt::Key_Slash: return 111;
        default: break;
        }
    }
    // These ranges rely on Qt's key values for A..Z, 0..9 and F1..F16 being consecutive. F13..F16
    // give 124..127.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 65 + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 48 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F16)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    // Shift+Tab arrives as Backtab and also gives 9; the Shift shows up through vbShiftState.
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 42;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Help: return 47;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    default: return 0;
    }
}

int vbKeyCode(const QKeyEvent *event)
{
    // A null event gives 0, the same as a key with no code.
    return event ? vbKeyCode(event->key(), event->modifiers()) : 0;
}

int vbShiftState(Qt::KeyboardModifiers modifiers)
{
    // The bits add up: Ctrl+Shift gives 3, and Shift+Ctrl+Alt gives 7.
    int s = 0;
    if (modifiers & Qt::ShiftModifier)
        s |= 1;
    if (modifiers & Qt::ControlModifier)
        s |= 2;
    if (modifiers & Qt::AltModifier)
        s |= 4;
    return s;
}

void SendTabLater()
{
    // A zero-delay single shot runs once control returns to the event loop, so the handler that
    // asked finishes first. The focused widget is looked up at that moment, not when this is
    // called.
    QTimer::singleShot(0, qApp, [] {
        QWidget *w = QApplication::focusWidget();
        if (!w)
            return;
        QKeyEvent premuto(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(w, &premuto);
        // The press may move the focus, so the release goes to whichever widget holds focus
        // afterwards.
        if (QWidget *dopo = QApplication::focusWidget()) {
            QKeyEvent rilasciato(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(dopo, &rilasciato);
        }
    });
}

bool isLeavingFocus(const QEvent *event)
{
    if (event->type() != QEvent::FocusOut)
        return false;
    // The static_cast is valid only because the type was checked as FocusOut just above.
    const Qt::FocusReason perche = static_cast<const QFocusEvent *>(event)->reason();
    return perche != Qt::PopupFocusReason && perche != Qt::ActiveWindowFocusReason;
}

bool applyKeyAscii(int typed, int KeyAscii, const std::function<void(const QString &)> &insert)
{
    if (KeyAscii == 0)
        return true;  // the key is removed
    // With no insert function, a changed character returns false, so the box takes the key as
    // typed.
    if (KeyAscii != typed && insert) {
        insert(QString(QChar(KeyAscii)));  // the key as the handler changed it
        return true;
    }
    return false;
}

}  // namespace vb
