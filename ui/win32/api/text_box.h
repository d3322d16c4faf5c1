// A one-line text box locked against the user's editing, white with black
// text whatever the system's colours: only the program sets its text.
#pragma once

#include "control.h"

namespace velumar::win32 {

class LockedTextBox : public Control {
 public:
  LockedTextBox(HWND parent, const Place& place, int id);
  // The parent's answer to WM_CTLCOLORSTATIC for this box: a locked edit
  // control asks for a static control's colours.
  LRESULT colours(HDC dc) const;
};

}  // namespace velumar::win32
