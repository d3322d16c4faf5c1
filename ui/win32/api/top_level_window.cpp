#include "top_level_window.h"

#include "control.h"
#include "wide_paths.h"
#include "window_class.h"

namespace velumar::win32 {

namespace {

// Marks the program's own top-level windows.
constexpr wchar_t kWindowProperty[] = L"Velumar.Window";

int open = 0;
std::function<void()> lastClosed = [] { PostQuitMessage(0); };

TopLevelWindow* windowOf(HWND hwnd) { return static_cast<TopLevelWindow*>(GetPropW(hwnd, kWindowProperty)); }

}  // namespace

TopLevelWindow::~TopLevelWindow() { destroy(); }

void TopLevelWindow::destroy() {
  if (hwnd_) DestroyWindow(hwnd_);
}

void TopLevelWindow::close() {
  if (hwnd_) SendMessageW(hwnd_, WM_CLOSE, 0, 0);
}

HWND TopLevelWindow::focusedControl() const {
  HWND focus = GetFocus();
  return hwnd_ && IsChild(hwnd_, focus) ? focus : focusKept_;
}

void TopLevelWindow::whenLastClosed(std::function<void()> action) { lastClosed = std::move(action); }

int TopLevelWindow::openWindows() { return open; }

void TopLevelWindow::create(const wchar_t* className, const std::string& caption, DWORD style, DWORD exStyle,
                            int clientWidth, int clientHeight, HMENU menu, HWND owner, HICON icon) {
  registerWindowClass(className, &TopLevelWindow::windowProc);
  RECT outer{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&outer, style, menu != nullptr, exStyle);
  CreateWindowExW(exStyle, className, windows::wideOf(caption).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                  outer.right - outer.left, outer.bottom - outer.top, owner, menu, GetModuleHandleW(nullptr), this);
  if (icon) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  // A menu bar that takes two lines, or a frame unlike the one asked for:
  // the client area is what is fixed.
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int wider = clientWidth - client.right, taller = clientHeight - client.bottom;
  if (wider || taller) {
    RECT window{};
    GetWindowRect(hwnd_, &window);
    SetWindowPos(hwnd_, nullptr, 0, 0, window.right - window.left + wider, window.bottom - window.top + taller,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

LRESULT TopLevelWindow::passOn(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT TopLevelWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (lParam) {
        if (Control* control = Control::of(reinterpret_cast<HWND>(lParam))) control->notified(HIWORD(wParam));
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // As a dialog does: the focus goes back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (IsChild(hwnd_, focus)) focusKept_ = focus;
      } else {
        HWND to = focusKept_ && IsWindow(focusKept_) ? focusKept_ : firstFocus();
        if (to) SetFocus(to);
      }
      return 0;
    case WM_SETFOCUS:
      // The window itself never keeps the focus while it has controls.
      if (HWND to = focusKept_ && IsWindow(focusKept_) ? focusKept_ : firstFocus()) SetFocus(to);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd_);
      return 0;
    default:
      break;
  }
  return passOn(message, wParam, lParam);
}

LRESULT CALLBACK TopLevelWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<TopLevelWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetPropW(hwnd, kWindowProperty, self);
    ++open;
  }
  TopLevelWindow* self = windowOf(hwnd);
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  const LRESULT result = self->onMessage(message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    RemovePropW(hwnd, kWindowProperty);
    self->hwnd_ = nullptr;
    self->focusKept_ = nullptr;
    if (--open == 0 && lastClosed) lastClosed();
  }
  return result;
}

void TopLevelWindow::dispatch(MSG& message) {
  HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  // Access keys want Alt: a letter typed on a button is no access key.
  if (root && windowOf(root) && message.message != WM_CHAR && IsDialogMessageW(root, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int TopLevelWindow::runMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) dispatch(message);
  return static_cast<int>(message.wParam);
}

HICON programIcon(int size) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
}

}  // namespace velumar::win32
