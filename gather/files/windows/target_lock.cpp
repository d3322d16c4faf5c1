// The lock of a target on Windows: the desktop office's lock file beside it
// (".~lock.<name>#"), held open against writers for the job's whole life,
// which tells a live job's lock from a dead one's; Excel's owner file
// ("~$<name>") honoured; and the target itself held open against writers,
// which Excel or any other program that has it open for writing refuses.
#include "target_lock.h"

#include <windows.h>
// after windows.h
#include <io.h>
#include <lmcons.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "spreadsheet.h"
#include "system_files.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;
using windows::utf8Of;
using windows::wideOf;

namespace {

// The most UTF-16 units a name takes on Windows' file systems.
constexpr size_t kLongestName = 255;

// A field of a lock file: the office reads a backslash, comma or semicolon
// after a backslash as itself.
std::string lockField(std::string text) {
  for (size_t at = 0; (at = text.find_first_of("\\,;", at)) != std::string::npos; at += 2) text.insert(at, 1, '\\');
  return text;
}

std::string lockEntry(const std::string& privateDir) {
  wchar_t user[UNLEN + 1] = {};
  DWORD userSize = UNLEN + 1;
  ::GetUserNameW(user, &userSize);
  wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD hostSize = MAX_COMPUTERNAME_LENGTH + 1;
  ::GetComputerNameW(host, &hostSize);
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  char when[32];
  std::snprintf(when, sizeof when, "%02u.%02u.%04u %02u:%02u", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
  std::string url = "file:///" + privateDir;
  for (char& c : url)
    if (c == '\\') c = '/';
  return std::string(kLockOwnerName) + "," + lockField(utf8Of(user)) + "," + lockField(utf8Of(host)) + "," + when +
         "," + lockField(url) + ";";
}

struct HeldTarget {
  std::wstring folder;
  std::string name;
  OwnedFd hold;  // the target, open against writers
  windows::FileFacts found;
};

std::mutex& heldMutex() {
  static std::mutex m;
  return m;
}

std::map<long, HeldTarget>& heldTargets() {
  static std::map<long, HeldTarget> targets;
  return targets;
}

long lastHeldId = 0;

enum class Found { Nothing, Ours, Live, Foreign };

// The start of an open lock file; nullopt when it cannot be read.
std::optional<std::string> headOf(const OwnedFd& fd) {
  char head[64];
  const int n = fd ? ::_read(fd.get(), head, sizeof head) : -1;
  if (n < 0) return std::nullopt;
  return std::string(head, static_cast<size_t>(n));
}

// The start of the lock file under `path`, read without taking it.
std::optional<std::string> headAt(const std::wstring& path) {
  return headOf(descriptorOf(::CreateFileW(path.c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                             0));
}

bool ofThisProgram(const std::optional<std::string>& head) {
  return head && (head->empty() || head->substr(0, head->find(',')) == kLockOwnerName);
}

// Whether the lock file under `path` is a live job's, another program's, or
// a dead job's of this program, which is then removed. A job makes and
// holds its lock file in one call, so one that nobody holds is a dead job's
// even while empty.
Found examineLock(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Found::Nothing;
    if (error == ERROR_SHARING_VIOLATION && ofThisProgram(headAt(path))) return Found::Live;
    return Found::Foreign;
  }
  const OwnedFd fd = descriptorOf(file, 0);
  if (!ofThisProgram(headOf(fd))) return Found::Foreign;
  removeOpenFile(file);
  return Found::Ours;
}

// A 64-bit FNV-1a digest of the name's UTF-16 units, in hex.
std::string digestOf(const std::wstring& name) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (wchar_t unit : name) {
    h = (h ^ (unit & 0xFF)) * 0x100000001b3ull;
    h = (h ^ (unit >> 8)) * 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

}  // namespace

std::string lockFileName(const std::string& targetName) {
  const std::wstring name = wideOf(targetName);
  if (name.size() + 8 <= kLongestName) return ".~lock." + targetName + "#";
  // The head of the name, not cut inside a surrogate pair, and a digest of
  // all of it.
  const std::string tail = "~" + digestOf(name) + "#";
  size_t keep = kLongestName - 7 - tail.size();
  if (name[keep] >= 0xDC00 && name[keep] <= 0xDFFF) --keep;
  return ".~lock." + utf8Of(name.substr(0, keep)) + tail;
}

bool lockedTargetFacts(const std::wstring& folder, const std::string& name, windows::FileFacts& facts) {
  std::lock_guard lock(heldMutex());
  for (const auto& [id, t] : heldTargets())
    if (t.folder == folder && t.name == name) {
      facts = t.found;
      return true;
    }
  return false;
}

void releaseTargetHold(const std::wstring& folder, const std::string& name) {
  std::lock_guard lock(heldMutex());
  for (auto& [id, t] : heldTargets())
    if (t.folder == folder && t.name == name) t.hold.reset();
}

TargetLock::TargetLock(const std::string& target, const std::string& shownPath, const std::string& privateDir) {
  std::string name;
  folderFd_ = openFolderOf(target, name);
  if (!folderFd_) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  const std::wstring folder = finalPathOf(handleOf(folderFd_.get()));
  if (windows::factsAt(inFolder(folder, "~$" + name), true))
    throw EngineError(Failure::Locked, shownPath, "Excel's owner file beside it");
  const std::string lockName = lockFileName(name);
  int error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    file_ = std::make_unique<OutsideFile>(folderFd_.get(), lockName, 0644, privateDir);
    error = file_->error();
    if (file_->fd() >= 0) {
      if (writeAll(file_->fd(), lockEntry(privateDir))) break;
      error = errno;
      file_.reset();
      break;
    }
    file_.reset();
    if (error != EEXIST) break;
    const Found found = examineLock(inFolder(folder, lockName));
    if (found == Found::Live) throw EngineError(Failure::InUse, shownPath, "lock file beside it");
    if (found == Found::Foreign) throw EngineError(Failure::Locked, shownPath, "lock file beside it");
  }
  if (!file_) {
    if (error == EEXIST) throw EngineError(Failure::InUse, shownPath, "lock file beside it");
    throw EngineError(error == ENOSPC ? Failure::DiskFull : Failure::ReadOnly, shownPath,
                      std::string("lock file: ") + std::strerror(error));
  }
  // The target held against writers for the job: a program that has it
  // open for writing refuses this, and none can open it so meanwhile.
  HANDLE held = ::CreateFileW(inFolder(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION)
      throw EngineError(Failure::Locked, shownPath, "open for writing in another program");
    throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errnoOfLastError()));
  }
  const auto found = windows::factsOf(held);
  std::lock_guard lock(heldMutex());
  id_ = ++lastHeldId;
  heldTargets()[id_] = {folder, name, descriptorOf(held, 0), found.value_or(windows::FileFacts{})};
}

// The hold and the lock file go before the folder's descriptor.
TargetLock::~TargetLock() {
  std::lock_guard lock(heldMutex());
  heldTargets().erase(id_);
}

}  // namespace velumar::files
