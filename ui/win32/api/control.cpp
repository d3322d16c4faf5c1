#include "control.h"

#include <commctrl.h>

#include "wide_paths.h"

namespace velumar::win32 {

using windows::utf8Of;
using windows::wideOf;

namespace {
// Where a control's HWND keeps the control.
constexpr wchar_t kControlProperty[] = L"Velumar.Control";
}  // namespace

void Control::create(HWND parent, const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle,
                     const Place& place, int id) {
  hwnd_ = CreateWindowExW(exStyle, className, wideOf(text).c_str(), WS_CHILD | WS_VISIBLE | style, place.left,
                          place.top, place.width, place.height, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SetPropW(hwnd_, kControlProperty, this);
}

Control* Control::of(HWND hwnd) { return hwnd ? static_cast<Control*>(GetPropW(hwnd, kControlProperty)) : nullptr; }

std::string Control::text() const {
  std::wstring wide(static_cast<size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  wide.resize(static_cast<size_t>(GetWindowTextW(hwnd_, wide.data(), static_cast<int>(wide.size()))));
  return utf8Of(wide);
}

void Control::setText(const std::string& text) { SetWindowTextW(hwnd_, wideOf(text).c_str()); }

void Control::setFont(HFONT font) { SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }

HFONT Control::font() const { return reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)); }

Place Control::place() const {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Control::setPlace(const Place& place) {
  SetWindowPos(hwnd_, nullptr, place.left, place.top, place.width, place.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Control::focus() { SetFocus(hwnd_); }

void Control::subclass() { SetWindowSubclass(hwnd_, &Control::subclassProc, 0, reinterpret_cast<DWORD_PTR>(this)); }

LRESULT Control::onMessage(UINT message, WPARAM wParam, LPARAM lParam) { return passOn(message, wParam, lParam); }

LRESULT Control::passOn(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefSubclassProc(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Control::subclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR self) {
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, &Control::subclassProc, 0);
    RemovePropW(hwnd, kControlProperty);
    return DefSubclassProc(hwnd, message, wParam, lParam);
  }
  return reinterpret_cast<Control*>(self)->onMessage(message, wParam, lParam);
}

}  // namespace velumar::win32
