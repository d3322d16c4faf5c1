// A top-level window of the program over its HWND: its class, its client
// area of a given size, the focus kept while another window is active, its
// controls' notifications handed to them, and the program's message loop
// with the keyboard of dialogs (Tab, the arrow keys in a group, Enter on a
// focused button, access keys with Alt).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace velumar::win32 {

class TopLevelWindow {
 public:
  TopLevelWindow() = default;
  TopLevelWindow(const TopLevelWindow&) = delete;
  TopLevelWindow& operator=(const TopLevelWindow&) = delete;
  // A window with controls destroys itself in its own destructor
  // (destroy()), while its controls are still there.
  virtual ~TopLevelWindow();

  HWND hwnd() const { return hwnd_; }
  bool isOpen() const { return hwnd_ != nullptr; }
  void close();
  // The control that has the focus, or had it when the window was last
  // active.
  HWND focusedControl() const;

  // What to do when the last window of the program has closed; the
  // program's end by default.
  static void whenLastClosed(std::function<void()> action);
  static int openWindows();

  // One message of the program's loop: the dialog keys of its windows,
  // else translated and dispatched.
  static void dispatch(MSG& message);
  // Runs the loop until the program ends; returns its exit code.
  static int runMessageLoop();

 protected:
  // Creates the window with its client area `clientWidth` x `clientHeight`
  // below the menu bar, if it has one; at the system's default place.
  void create(const wchar_t* className, const std::string& caption, DWORD style, DWORD exStyle, int clientWidth,
              int clientHeight, HMENU menu, HWND owner, HICON icon);
  // The window's messages; the default handles the focus, the controls'
  // notifications and the count of open windows.
  virtual LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT passOn(UINT message, WPARAM wParam, LPARAM lParam);
  void destroy();
  // Where the focus goes when the window is first shown or becomes active
  // with no control focused before.
  virtual HWND firstFocus() const { return nullptr; }

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  HWND focusKept_ = nullptr;
};

// The program's icon from its resources (id 1), at the given size.
HICON programIcon(int size);

}  // namespace velumar::win32
