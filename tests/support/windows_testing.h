// What the Windows tests share: paths as the program holds them (UTF-8),
// files written and read through the system's long-form paths, a folder of
// their own in the temporary folder, and programs run as a user's console
// runs them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "spreadsheet.h"
#include "wide_paths.h"

namespace velumar::testing {

namespace fs = std::filesystem;

inline fs::path systemPathOf(const std::string& utf8) { return fs::path(windows::systemPath(utf8)); }

inline std::optional<sheets::Failure> failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const sheets::EngineError& e) {
    return e.failure();
  }
  return std::nullopt;
}

inline std::string contents(const std::string& path) {
  std::ifstream in(systemPathOf(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write(const std::string& path, const std::string& bytes) {
  std::ofstream(systemPathOf(path), std::ios::binary) << bytes;
}

// The folder and those above it that are missing, however long its path.
inline bool makeFolders(const std::string& path) {
  const std::wstring system = windows::systemPath(path);
  for (size_t at = system.find(L'\\', 7); at != std::wstring::npos; at = system.find(L'\\', at + 1))
    ::CreateDirectoryW(system.substr(0, at).c_str(), nullptr);
  return ::CreateDirectoryW(system.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

inline bool exists(const std::string& path) {
  return ::GetFileAttributesW(windows::systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every name in the folder, UTF-8. (Through the system's calls: the
// runtime's own folder functions do not take long paths.)
inline std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((windows::systemPath(folder) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(windows::utf8Of(name));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

// The file, or the folder with all it holds.
inline void remove(const std::string& path) {
  const std::wstring system = windows::systemPath(path);
  const DWORD attributes = ::GetFileAttributesW(system.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  ::SetFileAttributesW(system.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(system.c_str());
    return;
  }
  for (const auto& name : namesIn(path)) remove(path + "\\" + name);
  ::RemoveDirectoryW(system.c_str());
}

// A handle on the file as another program opens it.
inline HANDLE openedAs(const std::string& path, DWORD access, DWORD share) {
  return ::CreateFileW(systemPathOf(path).c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A fresh folder in the user's temporary folder, removed with all it holds.
class TempFolder {
 public:
  TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    path_ = windows::utf8Of(temp) + "velumar-test-" + std::to_string(std::random_device()());
    makeFolders(path_);
  }
  ~TempFolder() { remove(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// An environment variable set for a scope; programs started meanwhile
// inherit it.
class EnvironmentSet {
 public:
  EnvironmentSet(const wchar_t* name, const std::string& value) : name_(name) {
    wchar_t old[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, old, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(old, n);
    ::SetEnvironmentVariableW(name, windows::wideOf(value).c_str());
  }
  ~EnvironmentSet() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  EnvironmentSet(const EnvironmentSet&) = delete;
  EnvironmentSet& operator=(const EnvironmentSet&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

struct ProgramRun {
  DWORD exitCode = 0;
  std::string out, err;
};

// A program started, its standard output and error going to files `tag`.out
// and `tag`.err of a folder.
class StartedProgram {
 public:
  // `program` run with `args` (UTF-8, each quoted for the command line).
  // `ownConsole` gives it a console of its own, which a console control
  // event needs.
  StartedProgram(const std::string& program, const std::vector<std::string>& args, const TempFolder& io,
                 const std::string& tag = "", bool ownConsole = false)
      : out_(io / (tag + "out")), err_(io / (tag + "err")) {
    std::wstring line = L"\"" + windows::wideOf(windows::fullPath(program)) + L"\"";
    for (const auto& a : args) line += L" \"" + windows::wideOf(a) + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto output = [&](const std::string& path) {
      return ::CreateFileW(systemPathOf(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = output(out_), err = output(err_);
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, ownConsole ? CREATE_NEW_CONSOLE : 0, nullptr,
                          nullptr, &start, &process_))
      process_ = {};
    for (HANDLE h : {in, out, err}) ::CloseHandle(h);
  }
  ~StartedProgram() { waitForEnd(); }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // Ends it outright, as the task manager does.
  void kill() {
    if (process_.hProcess) ::TerminateProcess(process_.hProcess, 9);
  }
  // Waits for its end (two minutes at most).
  ProgramRun finish() {
    ProgramRun run;
    run.exitCode = waitForEnd();
    run.out = contents(out_);
    run.err = contents(err_);
    return run;
  }

 private:
  DWORD waitForEnd() {
    DWORD code = static_cast<DWORD>(-1);
    if (!process_.hProcess) return code;
    ::WaitForSingleObject(process_.hProcess, 120000);
    ::GetExitCodeProcess(process_.hProcess, &code);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    process_ = {};
    return code;
  }

  std::string out_, err_;
  PROCESS_INFORMATION process_{};
};

// `program` run to its end, its standard output and error kept in `io`.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const TempFolder& io,
                             bool ownConsole = false) {
  return StartedProgram(program, args, io, "", ownConsole).finish();
}

}  // namespace velumar::testing
