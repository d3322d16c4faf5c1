// A new file beside a target, to be renamed over it once complete. The
// target's folder and permissions are found through symbolic links once, at
// the start; from then on the folder is reached through a descriptor and
// every change goes through descriptors, so a name someone else swaps in
// that folder redirects nothing.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "job_files.h"
#include "owned_fd.h"
#include "target_lock.h"

namespace velumar::files {

class ReplacementFile {
 public:
  // `privateDir` is the job's private folder, where the file is recorded
  // for the cleanup of an interrupted job. Throws EngineError(SaveFailed)
  // naming `shownPath`.
  ReplacementFile(const std::string& target, const std::string& shownPath, const std::string& privateDir);
  ~ReplacementFile();  // removes the new file unless it was committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The new file's name in the target's folder.
  const std::string& name() const;
  // The new file, open for reading and writing.
  int fd() const;
  // Makes the new file a copy of the open file `from`, read from its start.
  void fill(int from);
  // Writing the new file failed (`why`, errno perhaps lost on the way):
  // throws EngineError, DiskFull when the file system holding the target
  // has no room left, SaveFailed otherwise.
  [[noreturn]] void writeFailed(const std::string& why) const;
  // Flushes the new file to disk, gives it the target's permissions (and
  // owner, where allowed), renames it over the target and flushes the
  // folder. Throws EngineError, the target then untouched: TargetChanged
  // when it is no longer as the job found it (as its lock found it, or as
  // it was when this replacement was made), DiskFull when its file system
  // has no room, SaveFailed otherwise. What it holds is compared, not only
  // its size and times, which another program may put back. Where another
  // file took the target's place right after the rename, it throws
  // std::runtime_error: the save may or may not be what the target holds.
  void commit();

 private:
  OwnedFd openTarget() const;

  std::string shown_;
  std::string targetName_;
  OwnedFd folderFd_;
  TargetAsFound original_;
  std::unique_ptr<OutsideFile> file_;
};

}  // namespace velumar::files
