#include "list_box.h"

#include <shellapi.h>

#include <algorithm>

#include "dropped_files.h"
#include "font.h"
#include "wide_paths.h"

namespace velumar::win32 {

using windows::utf8Of;
using windows::wideOf;

ListBox::ListBox(HWND parent, const Place& place, int id) {
  // The box keeps the size it is given, whatever its rows' height.
  create(parent, L"LISTBOX", "", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | WS_GROUP,
         WS_EX_CLIENTEDGE, place, id);
  subclass();
  DragAcceptFiles(hwnd(), TRUE);
}

int ListBox::count() const { return static_cast<int>(SendMessageW(hwnd(), LB_GETCOUNT, 0, 0)); }

std::string ListBox::itemText(int index) const {
  const LRESULT length = SendMessageW(hwnd(), LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == LB_ERR) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(
      SendMessageW(hwnd(), LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()))));
  return utf8Of(text);
}

void ListBox::setItemText(int index, const std::string& text) {
  const bool wasSelected = selected() == index;
  const std::wstring wide = wideOf(text);
  SendMessageW(hwnd(), LB_DELETESTRING, static_cast<WPARAM>(index), 0);
  SendMessageW(hwnd(), LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide.c_str()));
  if (wasSelected) select(index);
  widenFor(wide);
}

void ListBox::append(const std::vector<std::string>& texts) {
  // Drawn once for the lot.
  SendMessageW(hwnd(), WM_SETREDRAW, FALSE, 0);
  for (const std::string& text : texts) {
    const std::wstring wide = wideOf(text);
    SendMessageW(hwnd(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    widenFor(wide);
  }
  SendMessageW(hwnd(), WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd(), nullptr, TRUE);
}

void ListBox::remove(int index) { SendMessageW(hwnd(), LB_DELETESTRING, static_cast<WPARAM>(index), 0); }

void ListBox::clear() {
  SendMessageW(hwnd(), LB_RESETCONTENT, 0, 0);
  widest_ = 0;
  SendMessageW(hwnd(), LB_SETHORIZONTALEXTENT, 0, 0);
}

int ListBox::selected() const { return static_cast<int>(SendMessageW(hwnd(), LB_GETCURSEL, 0, 0)); }

void ListBox::select(int index) { SendMessageW(hwnd(), LB_SETCURSEL, static_cast<WPARAM>(index), 0); }

void ListBox::widenFor(const std::wstring& text) {
  const int width = static_cast<int>(textExtent(font(), text).cx) + 4;
  if (width <= widest_) return;
  widest_ = width;
  SendMessageW(hwnd(), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest_), 0);
}

LRESULT ListBox::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DROPFILES) {
    const auto drop = reinterpret_cast<HDROP>(wParam);
    const std::vector<std::string> paths = droppedPaths(drop);
    DragFinish(drop);
    if (dropped) dropped(paths);
    return 0;
  }
  return passOn(message, wParam, lParam);
}

}  // namespace velumar::win32
