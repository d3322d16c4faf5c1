// The end of a job's process by Ctrl+C or Ctrl+Break, the closing of its
// console window, or the end of the user's session: what the engines run is
// ended and every file the jobs made goes, as on Linux's signals, with the
// exit codes a shell there gives (128 + SIGINT, SIGHUP, SIGTERM).
#include "signal_cleanup.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "job_ending.h"

namespace velumar::files {

namespace {

// Run by the system in a thread of its own.
BOOL WINAPI endOnConsoleEvent(DWORD event) {
  int code = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      code = 128 + 2;
      break;
    case CTRL_CLOSE_EVENT:
      code = 128 + 1;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      code = 128 + 15;
      break;
    default:
      return FALSE;
  }
  endJobsForExit();
  ::_exit(code);
}

}  // namespace

void endJobsOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(endOnConsoleEvent, TRUE); });
}

}  // namespace velumar::files
