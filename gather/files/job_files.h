// What a job leaves outside its private folder, and how all it made goes
// away however the process ends: by the job itself, by the signal handling
// (signal_cleanup.h), or by the next job when this process was killed
// outright. Every file a job makes beside a target is in one registry of
// this process.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "owned_fd.h"
#ifdef _WIN32
#include "file_ids.h"
#endif

namespace velumar::files {

// The private folder's record file: what the job made elsewhere (Unix
// sockets of its helper processes, files beside targets), so that a later
// job can undo what a dead one left. The live job holds an flock on it for
// the folder's whole life, which tells a live job from a dead one across
// pid namespaces and machines' reboots alike; the record appears under its
// name only once locked.
//
// Makes the record in a new private folder and registers the folder's path
// for the records below; the record stays locked until the descriptor is
// closed. Not open (errno set) when it cannot be made.
OwnedFd startRecord(int folderFd, const std::string& privateDir);
// No more records for the folder.
void endRecord(const std::string& privateDir);
void recordSockets(const std::string& privateDir, const std::vector<std::string>& sockets);

// A file the job creates beside a target. It is made relative to a
// descriptor of its folder, never through a link, and registered and
// recorded at once, so that no ending of the process can come between its
// making and its registration. The job holds an flock on it while it has it
// open (on Windows: holds it open against writers): a later job removes a
// dead job's file only when nobody holds it.
// Everything is done through the descriptors: a name that someone else
// swaps for a symbolic link never redirects a write, a chmod or a chown.
class OutsideFile {
 public:
  // An empty file, made with O_CREAT|O_EXCL. On failure fd() is negative and
  // error() tells why (an errno value).
  OutsideFile(int folderFd, std::string name, mode_t mode, const std::string& privateDir);

  // A lock file: it appears under `name` only if the name is free (EEXIST
  // otherwise), already locked and holding `contents`, where the file
  // system makes unnamed files (on Windows: made under a name of its own
  // and moved to `name`); elsewhere it is made under the name, locked and
  // filled at once, and kept only if the name still holds it then (ESTALE
  // otherwise: another job took it for a dead one's in the meantime).
  // Recorded with its contents: a later job removes it only while nobody
  // holds it and it holds them still, never another job's lock that has
  // taken its name and inode number since.
  struct Lock {
    std::string contents;
  };
  OutsideFile(int folderFd, std::string name, mode_t mode, const std::string& privateDir, const Lock& lock);
  // Removes the file unless it was renamed over another.
  ~OutsideFile();
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  int fd() const { return fd_.get(); }
  int error() const { return error_; }
  const std::string& name() const { return name_; }
  // Renames the file over `target` in the same folder, provided its name
  // still holds this very file, and checks afterwards that `target` does.
  // NotDone with errno set (EEXIST: the name was swapped) leaves the target
  // as it was; Unsure means that a file was renamed over it, but `target`
  // does not hold this one now.
  enum class Renamed { Done, NotDone, Unsure };
  Renamed renameOver(const std::string& target);
  // Unlinks the name if it still holds this file; closes the descriptor.
  void remove();
  // Records the file in another private folder's record too (a lock with
  // its contents): that of the job's session that holds it from now on.
  bool recordIn(const std::string& privateDir);

 private:
  bool record(const std::string& privateDir) const;
#ifdef _WIN32
  void registerMade(const std::wstring& path, const windows::FileFacts& facts);
#else
  void registerMade(const struct stat& st);
#endif
  void forget();

  OwnedFd folderFd_;
  std::string name_;
  OwnedFd fd_;
  int error_ = 0;
  std::string lockContents_;  // a lock file's, recorded with it
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  long id_ = 0;  // in the process's registry
};

// A job begins: a target that an earlier job of this process replaced is
// not this job's save.
void startJobFiles();

// For an exit that cannot wait (a signal): takes the registry for good, so
// that no job makes, renames or removes a file after this call.
void holdJobFilesForExit();
// Then removes every file of the registry that is still the one made, and
// every private folder of this process with all it holds.
struct JobFilesAtExit {
  bool filesMade = false;       // some file was still registered
  bool targetReplaced = false;  // the job in work has saved its target
};
JobFilesAtExit removeJobFilesForExit();

// The start of the name of every job's private folder, whatever its kind.
inline constexpr char kJobFolderFamily[] = "velumar-";

// Removes what dead jobs of every kind left behind in `tempDir`: their
// private folders, their sockets and the files they made beside targets.
// A folder named `prefix`* that has had no record for long is a dead job's
// too; one of another kind counts only by its record. A folder whose record
// a live job holds, of another user, or in a temporary folder others may
// swap entries of, is never touched; a record that cannot be read holds
// nothing.
void sweepDeadJobs(const std::string& tempDir, const std::string& prefix);

}  // namespace velumar::files
