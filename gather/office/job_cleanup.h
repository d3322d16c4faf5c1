// What a job leaves outside its private folder, and how all it made goes
// away however the process ends: by the job itself, by the signal handling
// below, or by the next job when this process was killed outright. No UNO.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace velumar::office::cleanup {

// The private folder's record file: who owns the folder (pid and start
// time) and what the job made elsewhere, so that a later job can tell a dead
// job's folder from a live one and undo it.
bool recordOwner(const std::string& privateDir);
void recordSockets(const std::string& privateDir, const std::vector<std::string>& sockets);

// A file the job creates beside a target. It is made with
// O_CREAT|O_EXCL|O_NOFOLLOW relative to a descriptor of its folder, and
// registered and recorded at once, so that no ending of the process can come
// between its making and its registration. Everything is done through the
// descriptors: a name that someone else swaps for a symbolic link never
// redirects a write, a chmod or a chown.
class OutsideFile {
 public:
  // On failure fd() is negative and error() tells why (an errno value).
  OutsideFile(int folderFd, std::string name, mode_t mode, const std::string& privateDir);
  // Removes the file unless it was renamed over another.
  ~OutsideFile();
  OutsideFile(const OutsideFile&) = delete;
  OutsideFile& operator=(const OutsideFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }
  const std::string& name() const { return name_; }
  // Renames the file over `target` in the same folder, provided its name
  // still holds this very file, and checks afterwards that `target` does.
  // false with errno set otherwise (EEXIST: the name was swapped).
  bool renameOver(const std::string& target);
  // Unlinks the name if it still holds this file; closes the descriptor.
  void remove();

 private:
  void forget();

  int folderFd_ = -1;
  std::string name_;
  int fd_ = -1;
  int error_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  long id_ = 0;  // in the process's registry
};

// Removes what jobs whose process is gone left behind: their private folders
// named `prefix`* in `tempDir`, their pipe sockets and the files they made
// beside targets. A folder of a live process, of another user or without a
// record is never touched.
void sweepDeadJobs(const std::string& tempDir, const std::string& prefix);

// SIGINT, SIGTERM and SIGHUP end every office of this process, remove every
// file its jobs made and exit with 128 + the signal's number, with the
// interruption message on standard error; SIGPIPE is ignored. Call first
// thing in main, before any thread exists: the signals are blocked in the
// calling thread, whose mask every later thread inherits, and taken by a
// thread of their own, so the cleanup runs outside signal context.
void endJobsOnSignals();

// Whether the process (by pid and start time) is the one recorded.
bool processAlive(pid_t pid, unsigned long long startTime);
unsigned long long processStartTime(pid_t pid);

}  // namespace velumar::office::cleanup
