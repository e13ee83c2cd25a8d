#pragma once
// Whether a user is there to answer (namespace `vb`): the windows, the message boxes, the file dialogs
// and the sounds ask it before they wait for input or play.

namespace vb {

// False while the program runs without a user: the offscreen or minimal platform (tests), or after
// setInteractive(false). Message boxes, file dialogs and modal forms then never wait for input.
bool isInteractive();
// Test hook: forces the answer of isInteractive(); reset with resetInteractive().
void setInteractive(bool interactive);
void resetInteractive();

}  // namespace vb
