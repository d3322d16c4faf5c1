// What the target locks of every system share (target_lock.cpp,
// windows/target_lock.cpp): the registry of the targets this process holds
// locked, each as its lock found it, and the entry a lock file holds. The
// locks that a job keeps from one engine to the next (KeptTargetLocks) are
// in the same file.
#pragma once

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

// The entry of a lock file of this program, in the desktop office's form:
// this program's name, `user`, `host`, the local time and
// `privateFolderUrl`, each escaped as the office reads it.
std::string lockEntry(const std::string& user, const std::string& host, const std::string& privateFolderUrl);

}  // namespace velumar::files
