#pragma once
// Key codes as the old key events gave them (KeyDown/KeyUp: KeyCode and Shift).
#include <Qt>

#include <functional>

class QString;

class QEvent;
class QKeyEvent;

namespace vb {

// The old key code of a key: letters 65..90, digits 48..57, F1..F12 112..123, Esc 27, Enter 13,
// Tab 9, Backspace 8, blank 32, PageUp 33, PageDown 34, End 35, Home 36, arrows 37..40 (left, up,
// right, down), Insert 45, Delete 46, Shift 16, Ctrl 17, Alt 18, keypad digits 96..105; 0 for a key
// the old codes did not name.
int vbKeyCode(const QKeyEvent *event);
int vbKeyCode(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The Shift argument: 1 Shift, 2 Ctrl, 4 Alt, added together.
int vbShiftState(Qt::KeyboardModifiers modifiers);

// Sends a Tab keystroke to the focused control once the current event is handled, as a Tab typed after
// the current key: the focus goes on to the next control in tab order.
void SendTabLater();

// True for a focus-out event by which the user leaves the control (LostFocus): a menu or drop-down that
// opens, or another program that becomes active, is no leaving.
bool isLeavingFocus(const QEvent *event);

// The end of an old KeyPress handler: `typed` is the character typed, `KeyAscii` what the handler left of
// it (0 removes it; another character takes its place, written by `insert` into the box). True when the
// key event is consumed; false lets the box take the key as typed.
bool applyKeyAscii(int typed, int KeyAscii, const std::function<void(const QString &)> &insert);

}  // namespace vb
