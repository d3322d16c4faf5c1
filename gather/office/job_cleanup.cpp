#include "job_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "gather_messages.h"
#include "office_process.h"

namespace velumar::office::cleanup {

namespace {

constexpr char kRecordName[] = "velumar-job";

// Guards the registry of outside files; the signal cleanup takes it for good.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

struct Registered {
  int folderFd;
  std::string name;
  dev_t dev;
  ino_t ino;
};

std::map<long, Registered>& registry() {
  static std::map<long, Registered> files;
  return files;
}

long lastId = 0;
// Whether a target was replaced since the job in work made its first file:
// an interruption then comes after the save.
bool targetReplaced = false;

bool sameFile(int folderFd, const std::string& name, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) return false;
  }
  return true;
}

// One record: its fields, each ended by a NUL (no path holds one), and a
// line feed, appended in one write.
bool appendRecord(const std::string& privateDir, const std::vector<std::string>& fields) {
  std::string bytes;
  for (const auto& f : fields) bytes += f + '\0';
  bytes += '\n';
  const int fd = ::open((privateDir + "/" + kRecordName).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, bytes);
  ::close(fd);
  return ok;
}

std::vector<std::vector<std::string>> readRecords(int dirFd) {
  std::vector<std::vector<std::string>> records;
  const int fd = ::openat(dirFd, kRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return records;
  const std::string text = readAll(fd);
  ::close(fd);
  std::vector<std::string> fields;
  std::string field;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (text[i] == '\n' && field.empty()) {
      records.push_back(std::move(fields));
      fields.clear();
    } else {
      field += text[i];
    }
  }
  return records;
}

std::string folderPathOf(int folderFd) {
  char path[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(folderFd)).c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Undoes one file record of a dead job: the folder and the file must both
// still be the very ones it made.
void removeRecordedFile(const std::vector<std::string>& r) {
  // file, folder, folder dev, folder inode, name, dev, inode
  if (r.size() != 7) return;
  const int folder = ::open(r[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  struct stat st {};
  if (::fstat(folder, &st) == 0 && std::to_string(st.st_dev) == r[2] && std::to_string(st.st_ino) == r[3]) {
    struct stat file {};
    if (::fstatat(folder, r[4].c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && std::to_string(file.st_dev) == r[5] &&
        std::to_string(file.st_ino) == r[6])
      ::unlinkat(folder, r[4].c_str(), 0);
  }
  ::close(folder);
}

void removeSocket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

[[noreturn]] void endEverything(int signo) {
  // Held until the exit: no job makes, renames or removes a file after this.
  registryMutex().lock();
  const bool officesEnded = OfficeProcess::endAllForExit() > 0;
  const bool filesMade = !registry().empty();
  for (const auto& [id, file] : registry())
    if (sameFile(file.folderFd, file.name, file.dev, file.ino)) ::unlinkat(file.folderFd, file.name.c_str(), 0);
  if (officesEnded || filesMade || targetReplaced) {
    std::string text = messages::kErrorTitle + ": " + messages::interrupted(targetReplaced) + "\n";
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    (void)writeAll(STDERR_FILENO, text);
  }
  ::_exit(128 + signo);
}

}  // namespace

unsigned long long processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // From the state (field 3) to the start time (field 22).
  std::istringstream rest(stat.substr(close + 1));
  std::string skipped;
  for (int i = 3; i < 22; ++i) rest >> skipped;
  unsigned long long start = 0;
  rest >> start;
  return rest ? start : 0;
}

bool processAlive(pid_t pid, unsigned long long startTime) {
  return pid > 0 && startTime != 0 && processStartTime(pid) == startTime;
}

bool recordOwner(const std::string& privateDir) {
  const pid_t self = ::getpid();
  return appendRecord(privateDir, {"owner", std::to_string(self), std::to_string(processStartTime(self))});
}

void recordSockets(const std::string& privateDir, const std::vector<std::string>& sockets) {
  for (const auto& s : sockets) appendRecord(privateDir, {"socket", s});
}

OutsideFile::OutsideFile(int folderFd, std::string name, mode_t mode, const std::string& privateDir)
    : name_(std::move(name)) {
  std::lock_guard lock(registryMutex());
  error_ = EBADF;
  folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  struct stat folder {};
  if (folderFd_ < 0 || ::fstat(folderFd_, &folder) != 0) return;
  // Recorded with its inode, so that a later job removes this very file
  // and never another that took the name since.
  fd_ = ::openat(folderFd_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 ||
      !appendRecord(privateDir, {"file", folderPathOf(folderFd_), std::to_string(folder.st_dev),
                                 std::to_string(folder.st_ino), name_, std::to_string(st.st_dev),
                                 std::to_string(st.st_ino)})) {
    error_ = errno ? errno : EIO;
    ::unlinkat(folderFd_, name_.c_str(), 0);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  error_ = 0;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  id_ = ++lastId;
  registry()[id_] = {folderFd_, name_, dev_, ino_};
  targetReplaced = false;
}

OutsideFile::~OutsideFile() {
  remove();
  if (folderFd_ >= 0) ::close(folderFd_);
}

void OutsideFile::forget() {
  registry().erase(id_);
  id_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void OutsideFile::remove() {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) return;
  if (sameFile(folderFd_, name_, dev_, ino_)) ::unlinkat(folderFd_, name_.c_str(), 0);
  forget();
}

bool OutsideFile::renameOver(const std::string& target) {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) {
    errno = EBADF;
    return false;
  }
  // In a folder that others may write, the name could have been swapped
  // for a link in the meantime: that is never moved over the target.
  if (!sameFile(folderFd_, name_, dev_, ino_)) {
    errno = EEXIST;
    return false;
  }
  if (::renameat(folderFd_, name_.c_str(), folderFd_, target.c_str()) != 0) return false;
  forget();
  targetReplaced = true;
  if (!sameFile(folderFd_, target, dev_, ino_)) {
    errno = EEXIST;
    return false;
  }
  return true;
}

void sweepDeadJobs(const std::string& tempDir, const std::string& prefix) {
  if (prefix.empty()) return;
  DIR* temp = ::opendir(tempDir.c_str());
  if (!temp) return;
  const uid_t self = ::geteuid();
  while (dirent* entry = ::readdir(temp)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    const int dir = ::openat(::dirfd(temp), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    struct stat st {};
    const bool ours = ::fstat(dir, &st) == 0 && st.st_uid == self && (st.st_mode & 077) == 0;
    const auto records = ours ? readRecords(dir) : decltype(readRecords(dir)){};
    ::close(dir);
    bool dead = false;
    for (const auto& r : records)
      if (r.size() == 3 && r[0] == "owner")
        dead = !processAlive(static_cast<pid_t>(std::stol(r[1])), std::stoull(r[2]));
    // A folder without an owner is still being made by a live job.
    if (!dead) continue;
    for (const auto& r : records) {
      if (r.size() == 2 && r[0] == "socket") removeSocket(r[1]);
      if (!r.empty() && r[0] == "file") removeRecordedFile(r);
    }
    std::error_code ec;
    std::filesystem::remove_all(tempDir + "/" + name, ec);
  }
  ::closedir(temp);
}

void endJobsOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);  // a closed output is reported by write(), and the job goes on
    sigset_t ending;
    ::sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&ending, s);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending] {
      int signo = 0;
      while (::sigwait(&ending, &signo) != 0) {
      }
      endEverything(signo);
    }).detach();
  });
}

}  // namespace velumar::office::cleanup
