// The lock of a target for the length of a job, in the desktop office's own
// format (".~lock.<name>#" beside it), which that office's users see as the
// file being in use; Excel's owner file ("~$<name>") is honoured as well. A
// name too long for that lock file's name gets a shortened one that only
// this program knows. The job holds an flock on its lock file for its whole
// life, from before the file can be seen under its name where the file
// system allows: a lock file of this program that nobody holds is a dead
// job's, whatever machine, pid namespace or temporary folder that job had,
// and is taken over. Who holds the target is settled by one step, the
// making of the lock file under a free name; a lock file that someone holds
// is never removed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job_files.h"
#include "owned_fd.h"
#ifdef _WIN32
#include "file_ids.h"
#endif

namespace velumar::files {

// A folder as the system knows it, whatever path reaches it: its device and
// inode on Linux, its volume's serial number and file index on Windows.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  bool operator==(const FolderId&) const = default;
};

class TargetLock {
 public:
  // `privateDir` is the job's private folder, named in the lock and where
  // the lock file is recorded. Throws EngineError naming `shownPath`: InUse
  // when another job of this program holds the target, Locked when another
  // program's lock file stands beside it (named in the error, with whom it
  // names), DiskFull when the target's file system has no room for the lock
  // file, ReadOnly when it cannot be made for another reason.
  TargetLock(const std::string& target, const std::string& shownPath, const std::string& privateDir);
  ~TargetLock();  // removes the lock file
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

  // What a lock holds, handed from one owner to the next (KeptTargetLocks).
  struct Held {
    OwnedFd folderFd;
    std::unique_ptr<OutsideFile> file;
    long id = 0;  // of the target as found, in lockedTarget's registry
    FolderId folder;
    std::string lockName;
    ~Held();  // forgets the state; the lock file goes before the folder's descriptor
  };

 private:
  // Takes this thread's job's lock of `lockName` in the folder, kept since
  // an engine let it go, recording it in `privateDir`'s record from now on;
  // false where none is kept. (locked_targets.cpp)
  bool takeKept(const FolderId& folder, const std::string& lockName, const std::string& privateDir);

  std::unique_ptr<Held> held_;
};

// The targets of a job that starts again on another engine: while one of
// these lives on a thread, a lock that a session on that thread lets go is
// kept, and the next lock of the same target taken on that thread is that
// one, so that the target stays locked, with its state as first found,
// from the job's first engine to its next. Kept locks go with it.
class KeptTargetLocks {
 public:
  KeptTargetLocks();
  ~KeptTargetLocks();
  KeptTargetLocks(const KeptTargetLocks&) = delete;
  KeptTargetLocks& operator=(const KeptTargetLocks&) = delete;

 private:
  friend class TargetLock;
  std::vector<std::unique_ptr<TargetLock::Held>> kept_;
  KeptTargetLocks* outer_;
};

// The lock file's name for a target's file name.
std::string lockFileName(const std::string& targetName);

// A target as a job found it: its state (device, inode, size, times; on
// Windows its file id, size, time of writing and attributes) and a digest
// of its bytes, which tells a change that put its size and times back.
struct TargetAsFound {
#ifdef _WIN32
  windows::FileFacts state;
#else
  struct stat state {};
#endif
  std::uint64_t digest = 0;
};
// The target in the open folder as found, through `fd`, open on it; false
// when it cannot be read.
bool findTarget(int fd, TargetAsFound& found);

// The target as this process found it when it locked it, for a target in
// the open folder; false when it holds no lock on it.
bool lockedTarget(int folderFd, const std::string& targetName, TargetAsFound& found);

// The name in a lock file that marks a job of this program.
inline constexpr char kLockOwnerName[] = "Velumar";

}  // namespace velumar::files
