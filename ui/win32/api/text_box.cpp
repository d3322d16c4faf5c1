#include "text_box.h"

namespace velumar::win32 {

LockedTextBox::LockedTextBox(HWND parent, const Place& place, int id) {
  create(parent, L"EDIT", "", ES_LEFT | ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP, WS_EX_CLIENTEDGE, place, id);
}

LRESULT LockedTextBox::colours(HDC dc) const {
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));
  return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
}

}  // namespace velumar::win32
