// The Windows main window, real, on the display of the Wine or Windows it
// runs on: built by the test, driven by the messages a user's keys and
// clicks send, its boxes and dialogs answered from another thread.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "frmMain.h"
#include "frmVer.h"
#include "modGather.h"
#include "modal_boxes.h"
#include "window_engines.h"
#include "office_loader.h"

namespace velumar::testing {

// Dispatches the thread's messages as the program's loop does, until none
// has come for a moment.
void pump(int quietMilliseconds = 30);

// A drop as the file manager makes it: the paths in a DROPFILES block,
// which the receiver frees.
HDROP dropOf(const std::vector<std::wstring>& paths);

// A window's outer rectangle in the client area of `container`.
win32::Place placeIn(HWND container, HWND window);

struct Win32WindowTest : ::testing::Test {
  std::unique_ptr<frmMain> w;
  bool lastClosed = false;
  DWORD uiThread = GetCurrentThreadId();

  void SetUp() override { open(ui::windowEngines(velumar::office::officeStarter())); }
  void TearDown() override {
    EXPECT_EQ(takeRefusals(), std::vector<std::string>{}) << "names a file dialog refused";
    frmVer::closeIfOpen();
    w.reset();
    pump();
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }
  void open(modGather::Engines engines) {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
    win32::TopLevelWindow::whenLastClosed([this] { lastClosed = true; });
    w = std::make_unique<frmMain>(std::move(engines));
    w->show();
    SetForegroundWindow(w->hwnd());
    pump();
  }

  // Keys as the keyboard sends them to the control with the focus.
  void key(WPARAM virtualKey, bool shift = false);
  // Alt and a letter: an access key.
  void altKey(wchar_t letter);
  // A click of the left button in the middle of a control.
  void click(HWND control);
  void menu(int item);

  std::vector<std::string> entries() const;
  void setEntries(const std::vector<std::string>& paths, int select = -1);
  win32::Place placeOf(const win32::Control& control) const { return placeIn(w->hwnd(), control.hwnd()); }

  // Runs `act`, which opens a message box, and answers it with `button`.
  SeenBox answerBox(const std::function<void()>& act, int button);
};

}  // namespace velumar::testing
