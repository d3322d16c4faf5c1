// A tip shown while the pointer rests on a control.
#pragma once

#include <windows.h>

#include <string>

namespace velumar::win32 {

class ToolTip {
 public:
  // `owner` is the control's top-level window.
  ToolTip(HWND owner, HWND control, const std::string& text);
  HWND hwnd() const { return tip_; }
  // The tip's text for `control`, as the tip control holds it.
  static std::string textFor(HWND tip, HWND control);

 private:
  HWND tip_;
};

}  // namespace velumar::win32
