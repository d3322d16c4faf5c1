#include "menu_bar.h"

#include "wide_paths.h"

namespace velumar::win32 {

using windows::wideOf;

MenuBar::MenuBar() : bar_(CreateMenu()) {}

void MenuBar::addMenu(const std::string& caption) {
  current_ = CreatePopupMenu();
  AppendMenuW(bar_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(current_), wideOf(caption).c_str());
}

void MenuBar::addItem(int id, const std::string& caption) {
  AppendMenuW(current_, MF_STRING, static_cast<UINT_PTR>(id), wideOf(caption).c_str());
}

void MenuBar::addSeparator() { AppendMenuW(current_, MF_SEPARATOR, 0, nullptr); }

}  // namespace velumar::win32
