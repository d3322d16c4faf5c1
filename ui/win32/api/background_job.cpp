#include "background_job.h"

#include <windows.h>

#include <shellapi.h>

#include <exception>
#include <thread>

#include "signal_cleanup.h"
#include "window_class.h"

namespace velumar::win32 {

namespace {

constexpr UINT kCall = WM_APP + 1;
constexpr wchar_t kCallWindowClass[] = L"Velumar.UiThreadCalls";

LRESULT CALLBACK callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kCall) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A window of this thread only for the job's calls.
HWND createCallWindow() {
  registerWindowClass(kCallWindowClass, &callWindowProc);
  return CreateWindowExW(0, kCallWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

bool isUserInput(const MSG& message) {
  const UINT m = message.message;
  if ((m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST)) return true;
  if (m == WM_NCMOUSEMOVE) return false;
  // A press on the title bar still moves the window.
  if (m == WM_NCLBUTTONDOWN) return message.wParam != HTCAPTION;
  if (m >= WM_NCLBUTTONDOWN && m <= WM_NCXBUTTONDBLCLK) return true;
  return m == WM_DROPFILES || m == WM_CONTEXTMENU || m == WM_HOTKEY;
}

}  // namespace

void runAsBackgroundJob(const std::function<void(const ui::OnUiThread&)>& job) {
  // An end of the session meanwhile reports the interruption.
  const files::JobInWork inWork;
  const DWORD uiThread = GetCurrentThreadId();
  HWND calls = createCallWindow();
  const ui::OnUiThread onUiThread = [uiThread, calls](const std::function<void()>& call) {
    if (GetCurrentThreadId() == uiThread)
      call();
    else
      SendMessageW(calls, kCall, 0, reinterpret_cast<LPARAM>(&call));
  };

  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      job(onUiThread);
    } catch (...) {
      failure = std::current_exception();
    }
    SetEvent(finished);
  });

  bool quit = false;
  int exitCode = 0;
  while (MsgWaitForMultipleObjectsEx(1, &finished, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // For the program's loop, once the job is over.
        quit = true;
        exitCode = static_cast<int>(message.wParam);
        continue;
      }
      if (isUserInput(message)) {
        if (message.message == WM_DROPFILES) DragFinish(reinterpret_cast<HDROP>(message.wParam));
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  worker.join();
  CloseHandle(finished);
  DestroyWindow(calls);
  if (quit) PostQuitMessage(exitCode);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace velumar::win32
