#include "buttons.h"

namespace velumar::win32 {

CommandButton::CommandButton(HWND parent, const std::string& caption, const Place& place, int id, bool tabStop) {
  create(parent, L"BUTTON", caption, BS_PUSHBUTTON | (tabStop ? WS_TABSTOP : 0), 0, place, id);
  subclass();
}

void CommandButton::notified(WORD code) {
  if (code == BN_CLICKED && clicked) clicked();
}

bool CommandButton::isTabStop() const { return (GetWindowLongW(hwnd(), GWL_STYLE) & WS_TABSTOP) != 0; }

LRESULT CommandButton::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS: {
      const LRESULT result = passOn(message, wParam, lParam);
      SendMessageW(hwnd(), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      return result;
    }
    case WM_KILLFOCUS: {
      const LRESULT result = passOn(message, wParam, lParam);
      SendMessageW(hwnd(), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      return result;
    }
    default:
      return passOn(message, wParam, lParam);
  }
}

OptionButton::OptionButton(HWND parent, const std::string& caption, const Place& place, int id, bool firstOfGroup) {
  create(parent, L"BUTTON", caption, BS_AUTORADIOBUTTON | (firstOfGroup ? WS_GROUP : 0), 0, place, id);
  subclass();
}

bool OptionButton::isSelected() const { return SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void OptionButton::select() {
  // The others of the group are cleared as a click clears them.
  HWND parent = GetParent(hwnd());
  for (HWND other = GetNextDlgGroupItem(parent, hwnd(), FALSE); other && other != hwnd();
       other = GetNextDlgGroupItem(parent, other, FALSE))
    SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
  SendMessageW(hwnd(), BM_SETCHECK, BST_CHECKED, 0);
  moveTabStopOfGroup();
}

void OptionButton::notified(WORD code) {
  if (code == BN_CLICKED) moveTabStopOfGroup();
}

void OptionButton::moveTabStopOfGroup() {
  HWND parent = GetParent(hwnd());
  HWND button = hwnd();
  do {
    const LONG style = GetWindowLongW(button, GWL_STYLE);
    const bool selected = SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
    SetWindowLongW(button, GWL_STYLE, selected ? style | WS_TABSTOP : style & ~WS_TABSTOP);
    button = GetNextDlgGroupItem(parent, button, FALSE);
  } while (button && button != hwnd());
}

LRESULT OptionButton::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KILLFOCUS && focusLeaves) focusLeaves(reinterpret_cast<HWND>(wParam));
  return passOn(message, wParam, lParam);
}

Frame::Frame(HWND parent, const std::string& caption, const Place& place, int id) {
  create(parent, L"BUTTON", caption, BS_GROUPBOX, 0, place, id);
}

}  // namespace velumar::win32
