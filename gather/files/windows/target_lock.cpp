// The lock of a target on Windows: the desktop office's lock file beside it
// (".~lock.<name>#"), held open against writers for the job's whole life,
// which tells a live job's lock from a dead one's; Excel's owner file
// ("~$<name>") honoured; and the target itself held open against writers,
// which Excel or any other program that has it open for writing refuses.
// The lock file appears under its name already held and filled, moved
// there only where the name is free (job_files.cpp): that one step settles
// who holds the target.
#include "target_lock.h"

#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>
#include <lmcons.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "file_digest.h"
#include "locked_targets.h"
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

// This user's entry, naming the job's private folder.
std::string lockEntryOf(const std::string& privateDir) {
  wchar_t user[UNLEN + 1] = {};
  DWORD userSize = UNLEN + 1;
  ::GetUserNameW(user, &userSize);
  wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD hostSize = MAX_COMPUTERNAME_LENGTH + 1;
  ::GetComputerNameW(host, &hostSize);
  std::string url = "file:///" + privateDir;
  for (char& c : url)
    if (c == '\\') c = '/';
  return lockEntry(utf8Of(user), utf8Of(host), url);
}

// The start of an open lock file, as much as an entry takes; nullopt when
// it cannot be read.
std::optional<std::string> headOf(const OwnedFd& fd) {
  char head[1024];
  const std::int64_t n = fd ? readUpTo(fd.get(), head, sizeof head, 0) : -1;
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

// An empty lock file counts as this program's: a job on another system,
// where a lock file may get its name before it is filled, leaves it so
// when it dies at that moment.
bool ofThisProgram(const std::string& head) {
  return head.empty() || head.substr(0, head.find(',')) == kLockOwnerName;
}

// Whether the lock file under `path` is a live job's, another program's, or
// a dead job's of this program, which is then removed; `text` gets the
// start of what it holds. A job holds its lock file open for writing from
// before it has its name, so one that opens for writing, sharing nothing
// but reading, is nobody's; it is removed only while held so.
FoundLock examineLock(const std::wstring& path, std::string& text) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return FoundLock::Gone;
    const auto head = headAt(path);
    if (head) {
      text = *head;
      return error == ERROR_SHARING_VIOLATION && ofThisProgram(text) ? FoundLock::Live : FoundLock::Foreign;
    }
    // Neither opens: a file being removed refuses every open until it is
    // gone; one that is still there otherwise is not this program's.
    return windows::factsAt(path, true) ? FoundLock::Foreign : FoundLock::Waiting;
  }
  const OwnedFd fd = descriptorOf(file, 0);
  const auto head = headOf(fd);
  text = head.value_or(std::string());
  if (!head || !ofThisProgram(text)) return FoundLock::Foreign;
  removeOpenFile(file);
  return FoundLock::Gone;
}

}  // namespace

std::string lockFileName(const std::string& targetName) {
  const std::wstring name = wideOf(targetName);
  if (name.size() + 8 <= kLongestName) return ".~lock." + targetName + "#";
  // The head of the name, not cut inside a surrogate pair, and a digest of
  // all of it.
  const std::string tail = "~" + hexDigestOf(targetName) + "#";
  size_t keep = kLongestName - 7 - tail.size();
  if (name[keep] >= 0xDC00 && name[keep] <= 0xDFFF) --keep;
  return ".~lock." + utf8Of(name.substr(0, keep)) + tail;
}

bool findTarget(int fd, TargetAsFound& found) {
  const auto facts = windows::factsOf(handleOf(fd));
  if (!facts) return false;
  found.state = *facts;
  const auto digest = digestOfFile(fd);
  found.digest = digest.value_or(0);
  return digest.has_value();
}

bool folderIdOf(int folderFd, FolderId& id) {
  const auto facts = windows::factsOf(handleOf(folderFd));
  if (!facts) return false;
  id = {facts->id.volume, facts->id.index};
  return true;
}

TargetLock::TargetLock(const std::string& target, const std::string& shownPath, const std::string& privateDir)
    : held_(std::make_unique<Held>()) {
  std::string name;
  held_->folderFd = openFolderOf(target, name);
  if (!held_->folderFd) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  const int folderFd = held_->folderFd.get();
  const std::wstring folder = finalPathOf(handleOf(folderFd));
  FolderId folderId;
  if (folder.empty() || !folderIdOf(folderFd, folderId))
    throw EngineError(Failure::FileUnreadable, shownPath, "the folder's path is not known");
  const std::string lockName = lockFileName(name);
  // This job's lock, let go by its engine before: taken over as it stands.
  if (takeKept(folderId, lockName, privateDir)) return;
  held_->folder = folderId;
  held_->lockName = lockName;
  if (windows::factsAt(inFolder(folder, "~$" + name), true))
    throw EngineError(Failure::Locked, shownPath, "Excel's owner file beside it")
        .withLockFile(sheets::LockFileOwner{"~$" + name});
  // What stands under the name is looked at until it is gone or known.
  takeLockFile(*held_, lockEntryOf(privateDir), shownPath, privateDir,
               [&](int, std::string& text) { return examineLock(inFolder(folder, lockName), text); });
  // The target held against writers for the job: a program that has it
  // open for writing refuses this, and none can open it so meanwhile. As
  // found now, it is what a save must find before it replaces it.
  OwnedFd hold = descriptorOf(::CreateFileW(inFolder(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                              _O_RDONLY);
  if (!hold) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION)
      throw EngineError(Failure::Locked, shownPath, "open for writing in another program");
    throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errnoOfLastError()));
  }
  TargetAsFound found;
  if (!findTarget(hold.get(), found)) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  registerLockedTarget(*held_, name, found, std::move(hold));
}

}  // namespace velumar::files
