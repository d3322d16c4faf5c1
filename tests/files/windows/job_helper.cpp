// A job's process for the Windows tests to end: `interrupt TARGET` saves
// nothing, is interrupted by Ctrl+C in the middle of its save and must leave
// nothing behind; `die TARGET` ends at the same point without any cleanup,
// as a process killed outright; `hold TARGET` holds the target's lock until
// it is killed; `console` writes Japanese to its console
// and reads it back; `contend TARGET MS HOLD_MS` is one of many jobs at
// once on one target (contendFor). The temporary folder is the caller's
// TMP.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "console_text.h"
#include "private_folder.h"
#include "replacement_file.h"
#include "signal_cleanup.h"
#include "spreadsheet.h"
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

// Takes the target's lock again and again for `length`, and each time it
// has it, saves the number the target holds plus one; meanwhile it makes a
// marker file beside the target that no other holder may find there. On
// standard output: how many saves, refusals as in use, other failures and
// markers found.
int contendFor(const std::string& target, std::chrono::milliseconds length, std::chrono::milliseconds hold) {
  const std::wstring marker = velumar::windows::systemPath(target + ".held");
  int saved = 0, inUse = 0, other = 0, breaches = 0;
  const PrivateFolder folder(kPrefix);
  for (const auto until = std::chrono::steady_clock::now() + length; std::chrono::steady_clock::now() < until;) {
    try {
      const TargetLock lock(target, target, folder.path());
      const std::unique_ptr<void, decltype(&::CloseHandle)> made(
          ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr),
          &::CloseHandle);
      if (made.get() == INVALID_HANDLE_VALUE) ++breaches;
      std::string count;
      {
        const OwnedFd fd = openForReading(target);
        readAll(fd.get(), count);
      }
      std::this_thread::sleep_for(hold);
      ReplacementFile replacement(target, target, folder.path());
      writeAll(replacement.fd(), std::to_string(std::stoi(count) + 1));
      replacement.commit();
      ++saved;
    } catch (const velumar::sheets::EngineError& e) {
      if (e.failure() == velumar::sheets::Failure::InUse) {
        ++inUse;
      } else {
        ++other;
        writeText(StandardStream::Error, std::string(e.what()) + "\n");
      }
    } catch (const std::exception& e) {
      ++other;
      writeText(StandardStream::Error, std::string(e.what()) + "\n");
    }
  }
  writeText(StandardStream::Output, std::to_string(saved) + " " + std::to_string(inUse) + " " +
                                        std::to_string(other) + " " + std::to_string(breaches) + "\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::string mode = argc > 1 ? velumar::windows::utf8Of(argv[1]) : "";
  if (mode == "console") return consoleText();
  if (argc < 3) return 2;
  const std::string target = velumar::windows::utf8Of(argv[2]);
  if (mode == "contend" && argc == 5)
    return contendFor(target, std::chrono::milliseconds(std::wcstol(argv[3], nullptr, 10)),
                      std::chrono::milliseconds(std::wcstol(argv[4], nullptr, 10)));
  endJobsOnSignals();
  const JobInWork inWork;
  PrivateFolder folder(kPrefix);
  const TargetLock lock(target, target, folder.path());
  if (mode == "hold") ::Sleep(INFINITE);
  ReplacementFile replacement(target, target, folder.path());
  writeAll(replacement.fd(), "half of a workbook");
  if (mode == "die") ::_exit(0);
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::Sleep(60000);
  return 1;
}
