// A job's process for the Windows tests to end: `interrupt TARGET` saves
// nothing, is interrupted by Ctrl+C in the middle of its save and must leave
// nothing behind; `die TARGET` ends at the same point without any cleanup,
// as a process killed outright; `console` writes Japanese to its console
// and reads it back. The temporary folder is the caller's TMP.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "console_text.h"
#include "private_folder.h"
#include "replacement_file.h"
#include "signal_cleanup.h"
#include "target_lock.h"
#include "wide_paths.h"

namespace {

using namespace velumar::files;

constexpr char kPrefix[] = "velumar-helper-test-";

// Exit codes the tests tell apart.
constexpr int kNoConsole = 3, kNotShown = 4;

int consoleText() {
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return kNoConsole;
  ::SetStdHandle(STD_OUTPUT_HANDLE, console);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(console, &info);
  const std::wstring text = L"処理が終了しました。𠮷";
  writeText(StandardStream::Output, velumar::windows::utf8Of(text));
  std::wstring shown(text.size(), L'\0');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()), info.dwCursorPosition, &read);
  return shown == text ? 0 : kNotShown;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string mode = argc > 1 ? velumar::windows::utf8Of(argv[1]) : "";
  if (mode == "console") return consoleText();
  if (argc < 3) return 2;
  const std::string target = velumar::windows::utf8Of(argv[2]);
  endJobsOnSignals();
  const JobInWork inWork;
  PrivateFolder folder(kPrefix);
  const TargetLock lock(target, target, folder.path());
  ReplacementFile replacement(target, target, folder.path());
  writeAll(replacement.fd(), "half of a workbook");
  if (mode == "die") ::_exit(0);
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::Sleep(60000);
  return 1;
}
