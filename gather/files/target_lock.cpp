#include "target_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include "file_digest.h"
#include "locked_targets.h"
#include "spreadsheet.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;

namespace {

// This user's entry, naming the job's private folder.
std::string lockEntryOf(const std::string& privateDir) {
  std::string user = std::to_string(::geteuid());
  if (const passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return lockEntry(user, host, "file://" + privateDir);
}

// One lock file as it has been seen so far, by its inode: how long it has
// been held, or empty and held by nobody. Another file that takes the name
// starts afresh.
struct Watched {
  dev_t dev = 0;
  ino_t ino = 0;
  bool held = false;
  std::chrono::steady_clock::time_point since;
};

// A lock file held for longer than this is a live job's: a job that looks
// at a lock, or sweeps a dead job's, holds it for a moment only.
constexpr auto kHeldMoment = std::chrono::milliseconds(50);
// An empty one held by nobody for longer than this is a dead job's: a job
// that makes its lock under the name locks and fills it at once.
constexpr auto kEmptyMoment = std::chrono::seconds(1);

// Whether the lock file under `name` is a live holder's, another
// program's, or a dead job's of this program, which is then removed; `text`
// gets the start of what it holds. It is never held for longer than a look,
// and removed only while held, by nobody else, still under its name.
FoundLock examineLock(int folderFd, const std::string& name, Watched& watched, std::string& text) {
  text.clear();
  const OwnedFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? FoundLock::Gone : FoundLock::Foreign;
  struct stat held {};
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return FoundLock::Foreign;
  char head[1024];
  const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
  text.assign(head, n > 0 ? static_cast<size_t>(n) : 0);
  if (!text.empty() && text.substr(0, text.find(',')) != kLockOwnerName) return FoundLock::Foreign;
  const bool nobodyHolds = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  if (!nobodyHolds && errno != EWOULDBLOCK) return FoundLock::Foreign;
  const auto now = std::chrono::steady_clock::now();
  const bool sameWatch = watched.dev == held.st_dev && watched.ino == held.st_ino && watched.held == !nobodyHolds;
  if (!sameWatch) watched = {held.st_dev, held.st_ino, !nobodyHolds, now};
  if (!nobodyHolds) return now - watched.since >= kHeldMoment ? FoundLock::Live : FoundLock::Waiting;
  // Nobody holds it: a job that has written its entry is gone; an empty
  // one may be in the making.
  if (text.empty() && now - watched.since < kEmptyMoment) return FoundLock::Waiting;
  struct stat named {};
  if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino)
    ::unlinkat(folderFd, name.c_str(), 0);
  return FoundLock::Gone;
}

}  // namespace

std::string lockFileName(const std::string& targetName) {
  const std::string full = ".~lock." + targetName + "#";
  if (full.size() <= NAME_MAX) return full;
  // The head of the name, cut at a character's start, and a digest of all
  // of it.
  const std::string tail = "~" + hexDigestOf(targetName) + "#";
  size_t keep = NAME_MAX - tail.size() - 7;
  while (keep > 0 && (static_cast<unsigned char>(targetName[keep]) & 0xC0) == 0x80) --keep;
  return ".~lock." + targetName.substr(0, keep) + tail;
}

bool findTarget(int fd, TargetAsFound& found) {
  if (::fstat(fd, &found.state) != 0) return false;
  const auto digest = digestOfFile(fd);
  found.digest = digest.value_or(0);
  return digest.has_value();
}

bool folderIdOf(int folderFd, FolderId& id) {
  struct stat folder {};
  if (::fstat(folderFd, &folder) != 0) return false;
  id = {static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino)};
  return true;
}

TargetLock::TargetLock(const std::string& target, const std::string& shownPath, const std::string& privateDir)
    : held_(std::make_unique<Held>()) {
  std::string name;
  held_->folderFd = openFolderOf(target, name);
  if (!held_->folderFd) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  const int folderFd = held_->folderFd.get();
  FolderId folder;
  if (!folderIdOf(folderFd, folder)) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  const std::string lockName = lockFileName(name);
  // This job's lock, let go by its engine before: taken over as it stands.
  if (takeKept(folder, lockName, privateDir)) return;
  held_->folder = folder;
  held_->lockName = lockName;
  struct stat st {};
  if (::fstatat(folderFd, ("~$" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    throw EngineError(Failure::Locked, shownPath, "Excel's owner file beside it")
        .withLockFile(sheets::LockFileOwner{"~$" + name});
  // What stands under the name is looked at until it is gone or known.
  Watched watched;
  takeLockFile(*held_, lockEntryOf(privateDir), shownPath, privateDir, [&](int error, std::string& text) {
    // ESTALE: taken for a dead job's and removed before it was locked.
    return error == ESTALE ? FoundLock::Gone : examineLock(folderFd, lockName, watched, text);
  });
  // The target as the job finds it, held: a save must not overwrite a
  // change someone else makes during the job.
  TargetAsFound found;
  const OwnedFd targetFd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (targetFd && findTarget(targetFd.get(), found)) registerLockedTarget(*held_, name, found);
}

}  // namespace velumar::files
