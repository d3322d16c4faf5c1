#include "modal_boxes.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "wide_paths.h"

namespace velumar::testing {

namespace {

struct Search {
  HWND except = nullptr;
  HWND found = nullptr;
};

BOOL CALLBACK findModal(HWND window, LPARAM lParam) {
  auto& search = *reinterpret_cast<Search*>(lParam);
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  if (window != search.except && IsWindowVisible(window) && wcscmp(className, L"#32770") == 0) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

std::mutex refusalsLock;
std::vector<std::string> refusals;

}  // namespace

NextModal::NextModal(DWORD uiThread, std::function<void(HWND)> answer, int waitMilliseconds) {
  watcher_ = std::thread([this, uiThread, answer, waitMilliseconds] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
      Search search;
      EnumThreadWindows(uiThread, findModal, reinterpret_cast<LPARAM>(&search));
      if (search.found) {
        // Settled: the box has its controls and its loop runs.
        Sleep(100);
        answer(search.found);
        came_ = true;
        return;
      }
      Sleep(20);
    }
  });
}

NextModal::~NextModal() {
  if (watcher_.joinable()) watcher_.join();
}

bool NextModal::came() {
  if (watcher_.joinable()) watcher_.join();
  return came_;
}

std::string textOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return windows::utf8Of(text);
}

SeenBox readBox(HWND box) {
  SeenBox seen;
  seen.title = textOf(box);
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[64] = {};
    GetClassNameW(child, className, 64);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (wcscmp(className, L"Button") == 0 || wcscmp(className, L"BUTTON") == 0) {
      if (!(style & WS_VISIBLE)) continue;
      seen.buttons.push_back(GetDlgCtrlID(child));
      if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) seen.defaultButton = GetDlgCtrlID(child);
    } else if (_wcsicmp(className, L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON)
        seen.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
      else if (GetDlgCtrlID(child) == 0xFFFF)
        seen.text = textOf(child);
    }
  }
  return seen;
}

void press(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

void typeAndOpen(HWND dialog, const std::wstring& name) {
  // The file-name box: an edit control, or the edit of a combo box.
  HWND box = GetDlgItem(dialog, 0x480);       // edt1
  if (!box) box = GetDlgItem(dialog, 0x47c);  // cmb13
  SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
  press(dialog, IDOK);
  // The dialog closes, goes into a folder, or says why it will not.
  const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  for (int i = 0; i < 20; ++i) {
    Sleep(25);
    Search search{dialog};
    EnumThreadWindows(thread, findModal, reinterpret_cast<LPARAM>(&search));
    if (!search.found) continue;
    Sleep(100);
    const SeenBox why = readBox(search.found);
    {
      std::lock_guard<std::mutex> lock(refusalsLock);
      refusals.push_back(windows::utf8Of(name) + ": " + why.text);
    }
    press(search.found, IDOK);
    Sleep(100);
    press(dialog, IDCANCEL);
    return;
  }
}

std::vector<std::string> takeRefusals() {
  std::lock_guard<std::mutex> lock(refusalsLock);
  return std::exchange(refusals, {});
}

std::vector<std::string> fileTypes(HWND dialog) {
  std::vector<std::string> types;
  HWND list = GetDlgItem(dialog, 0x470);  // cmb1
  const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::wstring item(static_cast<size_t>(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
    item.resize(static_cast<size_t>(
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()))));
    types.push_back(windows::utf8Of(item));
  }
  return types;
}

}  // namespace velumar::testing
