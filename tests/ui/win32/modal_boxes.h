// The modal boxes and dialogs that the window opens on its own thread,
// seen and answered from a thread of the test while the window's modal
// loop runs, as a user would answer them.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velumar::testing {

// What a message box showed.
struct SeenBox {
  std::string title;
  std::string text;
  std::vector<int> buttons;  // IDYES, IDNO, IDOK..., in their order
  int defaultButton = 0;
  HICON icon = nullptr;
};

// A modal window of the user-interface thread: a message box or a file
// dialog, the dialog class's windows.
class NextModal {
 public:
  // Waits on a thread of its own for the next such window of `uiThread`
  // and runs `answer` on it there; gives up after `waitMilliseconds`, and
  // records whether one came.
  NextModal(DWORD uiThread, std::function<void(HWND)> answer, int waitMilliseconds = 20000);
  ~NextModal();
  NextModal(const NextModal&) = delete;
  NextModal& operator=(const NextModal&) = delete;
  // Waits for the answer to have been given.
  bool came();

 private:
  std::thread watcher_;
  bool came_ = false;
};

// Reads a message box.
SeenBox readBox(HWND box);
// Presses a button of a box or dialog, as a click does.
void press(HWND dialog, int button);
// In a file-open dialog: types `name` as the file name and opens it. A
// folder's name goes into that folder. A name the dialog refuses (its box
// says why) is noted, and the dialog cancelled.
void typeAndOpen(HWND dialog, const std::wstring& name);
// What the dialogs refused since the last call, with their boxes' texts.
std::vector<std::string> takeRefusals();
// The entries of a file dialog's file-type list.
std::vector<std::string> fileTypes(HWND dialog);

std::string textOf(HWND window);

}  // namespace velumar::testing
