// A child control over its HWND: created in its parent at a place in
// pixels, with its text (UTF-8 inside the program, UTF-16 for the system),
// its font and its rectangle. The window that creates it owns it; the
// system destroys the HWND with the parent.
#pragma once

#include <windows.h>

#include <string>

namespace velumar::win32 {

// A rectangle in pixels: left, top, width, height.
struct Place {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Place&) const = default;
};

class Control {
 public:
  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  HWND hwnd() const { return hwnd_; }
  int id() const { return GetDlgCtrlID(hwnd_); }
  // The control of a child window, or nullptr for a window that is none.
  static Control* of(HWND hwnd);
  // A notification from the control (WM_COMMAND's code), which its parent
  // window hands on.
  virtual void notified(WORD /*code*/) {}

  std::string text() const;
  void setText(const std::string& text);
  void setFont(HFONT font);
  HFONT font() const;
  // The outer rectangle in the parent's client area.
  Place place() const;
  void setPlace(const Place& place);
  void focus();

 protected:
  // Creates the control; `style` comes on top of WS_CHILD | WS_VISIBLE.
  void create(HWND parent, const wchar_t* className, const std::string& text, DWORD style, DWORD exStyle,
              const Place& place, int id);
  // Routes the control's messages through onMessage first.
  void subclass();
  // A subclassed control's messages; the default passes them on.
  virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT passOn(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK subclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR self);

  HWND hwnd_ = nullptr;
};

}  // namespace velumar::win32
