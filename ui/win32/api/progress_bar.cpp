#include "progress_bar.h"

#include <commctrl.h>

#include <cmath>

namespace velumar::win32 {

ProgressBar::ProgressBar(HWND parent, const Place& place, int id) {
  create(parent, PROGRESS_CLASSW, "", 0, 0, place, id);
  SendMessageW(hwnd(), PBM_SETRANGE32, 0, 100);
  SendMessageW(hwnd(), PBM_SETPOS, 0, 0);
}

void ProgressBar::setValue(float value) {
  SendMessageW(hwnd(), PBM_SETPOS, static_cast<WPARAM>(std::lround(value)), 0);
  // Painted at once, so each step shows even when the next follows quickly.
  UpdateWindow(hwnd());
}

int ProgressBar::shownValue() const { return static_cast<int>(SendMessageW(hwnd(), PBM_GETPOS, 0, 0)); }

}  // namespace velumar::win32
