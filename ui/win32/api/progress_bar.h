// The progress bar of the common controls: 0 to 100, horizontal, never
// focused.
#pragma once

#include "control.h"

namespace velumar::win32 {

class ProgressBar : public Control {
 public:
  ProgressBar(HWND parent, const Place& place, int id);
  // Whole steps are shown; the bar is painted at once.
  void setValue(float value);
  int shownValue() const;
};

}  // namespace velumar::win32
