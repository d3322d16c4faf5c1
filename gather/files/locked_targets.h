// What the target locks of every system share (target_lock.cpp,
// windows/target_lock.cpp): the registry of the targets this process holds
// locked, each as its lock found it, and the entry a lock file holds. The
// locks that a job keeps from one engine to the next (KeptTargetLocks) are
// in the same file.
#pragma once

#include <functional>
#include <string>

#include "owned_fd.h"
#include "target_lock.h"

namespace velumar::files {

// The open folder as the system knows it; false when it does not tell.
// (Each system's target_lock.cpp.)
bool folderIdOf(int folderFd, FolderId& id);

// Registers the target `name` under `held`'s lock as found, for
// lockedTarget, with `hold` (on Windows the target itself, open against
// writers), kept until the lock goes or releaseTargetHold.
void registerLockedTarget(TargetLock::Held& held, const std::string& name, const TargetAsFound& found,
                          OwnedFd hold = OwnedFd());

// Lets go of the hold kept with the locked target `name` in the open
// folder: on Windows a file held open cannot be replaced.
void releaseTargetHold(int folderFd, const std::string& name);

// What stands under a lock file's name that is not free.
enum class FoundLock {
  Gone,     // nothing any more, or a dead job's lock, removed: try again
  Waiting,  // one to look at again in a moment
  Live,     // a live job's
  Foreign,  // another program's, or no lock file of this program
};

// Makes the lock file `held.lockName` in `held.folderFd`, holding `entry`,
// as `held.file`: one step decides who holds the lock, the file's
// appearing under its name where that is free (OutsideFile::Lock). Where it
// is not (the errno value `error`), `examine` tells what stands there and
// gets the start of what it holds, until it is gone or known. Throws
// EngineError naming `shownPath`: InUse for a live job's lock, or lock
// files that keep coming and going; Locked for another program's, named in
// the error with whom it names (never removed: only its user can tell
// whether it is left over); DiskFull or ReadOnly when it cannot be made.
void takeLockFile(TargetLock::Held& held, const std::string& entry, const std::string& shownPath,
                  const std::string& privateDir,
                  const std::function<FoundLock(int error, std::string& text)>& examine);

// The entry of a lock file of this program, in the desktop office's form:
// this program's name, `user`, `host`, the local time and
// `privateFolderUrl`, each escaped as the office reads it.
std::string lockEntry(const std::string& user, const std::string& host, const std::string& privateFolderUrl);

}  // namespace velumar::files
