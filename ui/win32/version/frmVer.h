// The version window on Windows: the program's name, version and icon.
#pragma once

#include <memory>

#include "buttons.h"
#include "font.h"
#include "label.h"
#include "top_level_window.h"

class frmVer : public velumar::win32::TopLevelWindow {
 public:
  // Opens the one version window over `mainWindow`'s top-left corner, or,
  // when it is open already, brings it to the front unchanged, restored if
  // it was minimised.
  static void open(HWND mainWindow);
  // Closes the version window if it is open; never opens it.
  static void closeIfOpen();
  // The open version window, or nullptr.
  static frmVer* instance();
  // The main window has closed: a minimised version window, now the last
  // window of the program, comes back.
  static void mainWindowClosed();

  ~frmVer() override;

  std::unique_ptr<velumar::win32::ImageBox> imgIcon;
  std::unique_ptr<velumar::win32::Label> lblTitle;
  std::unique_ptr<velumar::win32::Label> lblName;
  std::unique_ptr<velumar::win32::Label> Label1;
  std::unique_ptr<velumar::win32::Label> lblVer;
  std::unique_ptr<velumar::win32::CommandButton> cmdOK;

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND firstFocus() const override;

 private:
  explicit frmVer(HWND mainWindow);
  // Runs once, before the window first shows.
  void load(HWND mainWindow);
  // Restores it from minimised, raises and activates it.
  void bringToFront();

  velumar::win32::Font titleFont_{21.75, true};
  velumar::win32::Font versionFont_{12, true};
  velumar::win32::Font textFont_{11.25, false};
};
