// A window's menu bar: menus of items, each item a command id, and
// separators. No item has a shortcut, a check mark or a disabled state.
#pragma once

#include <windows.h>

#include <string>

namespace velumar::win32 {

class MenuBar {
 public:
  MenuBar();
  // Ownership passes to the window it is given to (SetMenu).
  HMENU handle() const { return bar_; }

  // Starts a new menu on the bar; items go into the last one started.
  void addMenu(const std::string& caption);
  void addItem(int id, const std::string& caption);
  void addSeparator();

 private:
  HMENU bar_;
  HMENU current_ = nullptr;
};

}  // namespace velumar::win32
