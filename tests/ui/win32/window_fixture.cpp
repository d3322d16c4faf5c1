#include "window_fixture.h"

#include <shlobj.h>

#include <chrono>

#include "wide_paths.h"

namespace velumar::testing {

void pump(int quietMilliseconds) {
  auto quietSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(quietMilliseconds)) {
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      win32::TopLevelWindow::dispatch(message);
      quietSince = std::chrono::steady_clock::now();
    } else {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
}

HDROP dropOf(const std::vector<std::wstring>& paths) {
  size_t characters = 1;
  for (const std::wstring& path : paths) characters += path.size() + 1;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* text = reinterpret_cast<wchar_t*>(header + 1);
  for (const std::wstring& path : paths) {
    wcscpy(text, path.c_str());
    text += path.size() + 1;
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

win32::Place placeIn(HWND container, HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(HWND_DESKTOP, container, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Win32WindowTest::key(WPARAM virtualKey, bool shift) {
  // The dialog keys read Shift's state as the thread last saw it.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[VK_SHIFT] = shift ? 0x80 : 0;
  SetKeyboardState(keys);
  HWND to = GetFocus();
  PostMessageW(to, WM_KEYDOWN, virtualKey, 1);
  PostMessageW(to, WM_KEYUP, virtualKey, 1 | (1u << 30) | (1u << 31));
  pump();
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
}

void Win32WindowTest::altKey(wchar_t letter) {
  // What the system makes of Alt and the letter: a system character.
  PostMessageW(GetFocus(), WM_SYSCHAR, letter, 1 | (1u << 29));
  pump();
}

void Win32WindowTest::click(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(control, WM_LBUTTONUP, 0, at);
  pump();
}

void Win32WindowTest::menu(int item) {
  PostMessageW(w->hwnd(), WM_COMMAND, MAKEWPARAM(item, 0), 0);
  pump();
}

std::vector<std::string> Win32WindowTest::entries() const {
  std::vector<std::string> out;
  for (int i = 0; i < w->lstFiles->count(); ++i) out.push_back(w->lstFiles->itemText(i));
  return out;
}

void Win32WindowTest::setEntries(const std::vector<std::string>& paths, int select) {
  w->lstFiles->clear();
  w->lstFiles->append(paths);
  w->lstFiles->select(select);
}

SeenBox Win32WindowTest::answerBox(const std::function<void()>& act, int button) {
  SeenBox seen;
  NextModal box(uiThread, [&](HWND found) {
    seen = readBox(found);
    press(found, button);
  });
  act();
  EXPECT_TRUE(box.came()) << "no message box came";
  return seen;
}

}  // namespace velumar::testing
