#include "locked_targets.h"

#include <ctime>
#include <map>
#include <mutex>

namespace velumar::files {

namespace {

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

std::string lockEntry(const std::string& user, const std::string& host, const std::string& privateFolderUrl) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &now);
#else
  ::localtime_r(&now, &local);
#endif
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
