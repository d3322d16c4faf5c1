// Velumar on Windows: gathers the sheets of several spreadsheet files into
// one workbook.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "frmMain.h"
#include "office_loader.h"
#include "signal_cleanup.h"
#include "window_engines.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  velumar::files::endJobsOnSignals();
  // The file dialogs may host the shell's extensions.
  OleInitialize(nullptr);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  // The program copies Excel 97-2003 workbooks and CSV files itself; there
  // is no office on Windows, and a job that needs one says so.
  frmMain main(velumar::ui::windowEngines(velumar::office::officeStarter()));
  main.show();
  // The program ends when its last window closes (the version window may
  // outlive the main window).
  const int exitCode = velumar::win32::TopLevelWindow::runMessageLoop();
  OleUninitialize();
  return exitCode;
}
