#include "message_box.h"

#include "wide_paths.h"

namespace velumar::win32 {

int showMessageBox(HWND owner, const std::string& text, const std::string& title, UINT style) {
  return MessageBoxW(owner, windows::wideOf(text).c_str(), windows::wideOf(title).c_str(), style);
}

}  // namespace velumar::win32
