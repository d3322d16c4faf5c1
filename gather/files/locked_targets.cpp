#include "locked_targets.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "local_time.h"
#include "lock_owners.h"
#include "spreadsheet.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;

namespace {

constexpr auto kLookAgain = std::chrono::milliseconds(5);
// How long taking the lock may take in all before the target counts as in
// use: lock files that keep coming and going are live jobs'.
constexpr auto kMostTaking = std::chrono::seconds(5);

// Where the system has these errors: ESTALE, a lock file taken for a dead
// job's and removed as it was made (OutsideFile::Lock); EDQUOT, the user's
// quota used up.
bool nameNotFree(int error) {
#ifdef ESTALE
  if (error == ESTALE) return true;
#endif
  return error == EEXIST;
}

bool noRoom(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

struct LockedTarget {
  FolderId folder;
  std::string name;
  TargetAsFound found;
  OwnedFd hold;
};

std::mutex& lockedMutex() {
  static std::mutex m;
  return m;
}

std::map<long, LockedTarget>& lockedTargets() {
  static std::map<long, LockedTarget> targets;
  return targets;
}

long lastLockedId = 0;

// The keepers of this thread's job, innermost first.
thread_local KeptTargetLocks* keptHere = nullptr;

// A field of a lock file: the office reads a backslash, comma or semicolon
// after a backslash as itself.
std::string lockField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == ';' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void registerLockedTarget(TargetLock::Held& held, const std::string& name, const TargetAsFound& found,
                          OwnedFd hold) {
  std::lock_guard lock(lockedMutex());
  held.id = ++lastLockedId;
  lockedTargets()[held.id] = {held.folder, name, found, std::move(hold)};
}

bool lockedTarget(int folderFd, const std::string& targetName, TargetAsFound& found) {
  FolderId folder;
  if (!folderIdOf(folderFd, folder)) return false;
  std::lock_guard lock(lockedMutex());
  for (const auto& [id, t] : lockedTargets())
    if (t.folder == folder && t.name == targetName) {
      found = t.found;
      return true;
    }
  return false;
}

void releaseTargetHold(int folderFd, const std::string& name) {
  FolderId folder;
  if (!folderIdOf(folderFd, folder)) return;
  std::lock_guard lock(lockedMutex());
  for (auto& [id, t] : lockedTargets())
    if (t.folder == folder && t.name == name) t.hold.reset();
}

TargetLock::Held::~Held() {
  // The target let go before its lock file goes: the next job to take the
  // lock must find the target free.
  std::lock_guard lock(lockedMutex());
  lockedTargets().erase(id);
}

void takeLockFile(TargetLock::Held& held, const std::string& entry, const std::string& shownPath,
                  const std::string& privateDir,
                  const std::function<FoundLock(int error, std::string& text)>& examine) {
  const auto giveUp = std::chrono::steady_clock::now() + kMostTaking;
  for (;;) {
    held.file = std::make_unique<OutsideFile>(held.folderFd.get(), held.lockName, 0644, privateDir,
                                              OutsideFile::Lock{entry});
    if (held.file->fd() >= 0) return;
    const int error = held.file->error();
    held.file.reset();
    if (!nameNotFree(error))
      throw EngineError(noRoom(error) ? Failure::DiskFull : Failure::ReadOnly, shownPath,
                        std::string("lock file: ") + std::strerror(error));
    std::string text;
    const FoundLock found = examine(error, text);
    if (found == FoundLock::Live) throw EngineError(Failure::InUse, shownPath, "lock file beside it");
    if (found == FoundLock::Foreign)
      throw EngineError(Failure::Locked, shownPath, "another program's lock file beside it")
          .withLockFile(officeLockOwner(held.lockName, text));
    if (std::chrono::steady_clock::now() > giveUp)
      throw EngineError(Failure::InUse, shownPath, "lock files beside it that come and go");
    if (found == FoundLock::Waiting) std::this_thread::sleep_for(kLookAgain);
  }
}

std::string lockEntry(const std::string& user, const std::string& host, const std::string& privateFolderUrl) {
  const std::tm local = localTime(std::time(nullptr));
  char when[32] = {};
  std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &local);
  return std::string(kLockOwnerName) + "," + lockField(user) + "," + lockField(host) + "," + when + "," +
         lockField(privateFolderUrl) + ";";
}

KeptTargetLocks::KeptTargetLocks() : outer_(keptHere) { keptHere = this; }

KeptTargetLocks::~KeptTargetLocks() {
  keptHere = outer_;
  kept_.clear();
}

bool TargetLock::takeKept(const FolderId& folder, const std::string& lockName, const std::string& privateDir) {
  for (KeptTargetLocks* keeper = keptHere; keeper; keeper = keeper->outer_)
    for (auto it = keeper->kept_.begin(); it != keeper->kept_.end(); ++it)
      if ((*it)->folder == folder && (*it)->lockName == lockName) {
        held_ = std::move(*it);
        keeper->kept_.erase(it);
        held_->file->recordIn(privateDir);
        return true;
      }
  return false;
}

TargetLock::~TargetLock() {
  // Kept for the job's next engine while the job lasts.
  if (keptHere && held_ && held_->file) keptHere->kept_.push_back(std::move(held_));
}

}  // namespace velumar::files
