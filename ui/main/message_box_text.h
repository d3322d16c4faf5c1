// A message box's text laid out in lines that fit the box as Qt sizes it,
// so that Qt never wraps it itself: its wrapping breaks Japanese text
// between any two characters, in the middle of a word.
#pragma once

class QMessageBox;

namespace velumar::ui {

// Breaks the box's text into lines where the text may break. Call once
// the box has its text, icon, buttons and title, before it shows.
void fitTextToBox(QMessageBox& box);

}  // namespace velumar::ui
