#pragma once
// What every text box of a form does beyond Qt's own line edit (namespace `vb`). Each form gives it to
// all its boxes, those of its editable lists included, once its load steps have run (FormT::Load):
// - a box the user is not in shows the start of a text wider than itself when the program sets the text
//   (a record loaded into a window): Qt would show its end, where the text was put;
// - a click in a masked box (a date "99/99/9999") never leaves the cursor where typing is dropped: a
//   click past what was typed puts it on the first empty place of the mask; a click inside what was
//   typed leaves it where the user clicked. A box whose mask is full keeps the cursor where clicked.
// A box is given this once, however many times it is asked.
class QLineEdit;
class QWidget;

namespace vb {

void fitTextBox(QLineEdit *box);
// Every line edit under `form`.
void fitTextBoxes(QWidget *form);

// Where typing goes in after a click that put the cursor at `clicked` in a masked box (see above);
// `clicked` itself for a box without a mask.
int maskTypingPosition(const QLineEdit *box, int clicked);

}  // namespace vb
