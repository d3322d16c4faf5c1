#include "job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

#include "private_folder.h"

namespace velumar::files {

namespace {

constexpr char kRecordName[] = "velumar-job";
// The record while it is being made, on a file system without unnamed
// files.
constexpr char kNewRecordName[] = ".velumar-job-new";

// Guards the registry of outside files; an exit on a signal takes it for
// good.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

struct Registered {
  int folderFd;  // owned by the file's OutsideFile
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

// This process's private folders by path: each folder's descriptor (its
// PrivateFolder's) and its record, open, appended to and locked.
std::mutex& recordsMutex() {
  static std::mutex m;
  return m;
}

struct OpenRecord {
  int folderFd;
  int recordFd;
  pid_t maker;  // a forked child's exit leaves its parent's folders alone
};

std::map<std::string, OpenRecord>& openRecords() {
  static std::map<std::string, OpenRecord> records;
  return records;
}

// One record: its fields, each ended by a NUL (no path holds one), and a
// line feed, appended in one write.
bool appendRecordTo(int fd, const std::vector<std::string>& fields) {
  std::string bytes;
  for (const auto& f : fields) bytes += f + '\0';
  bytes += '\n';
  return writeAll(fd, bytes);
}

bool appendRecord(const std::string& privateDir, const std::vector<std::string>& fields) {
  std::lock_guard lock(recordsMutex());
  const auto record = openRecords().find(privateDir);
  if (record == openRecords().end()) {
    errno = ENOENT;
    return false;
  }
  return appendRecordTo(record->second.recordFd, fields);
}

// Whatever the file holds: a record cut short or garbage is dropped, and
// an oversized file read only in part.
std::vector<std::vector<std::string>> readRecords(int fd) {
  constexpr size_t kMostRead = 1 << 20;
  std::vector<std::vector<std::string>> records;
  std::string text;
  char buffer[1 << 16];
  while (text.size() < kMostRead) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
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

// Up to `most` bytes of an open file, from its start.
std::string headOf(int fd, size_t most) {
  std::string text(most, '\0');
  ssize_t n;
  while ((n = ::pread(fd, text.data(), most, 0)) < 0 && errno == EINTR) {
  }
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// Undoes one record of a file a dead job made beside a target. The folder
// and the file must still be the very ones it made, and nobody may hold
// the file; a lock must still hold the dead job's own entry, as the next
// file made may get a freed inode number at once.
void removeRecordedFile(const std::vector<std::string>& r) {
  // file or lock, folder, folder dev, folder inode, name, dev, inode; the
  // lock's contents
  const bool lock = r[0] == "lock";
  if (r.size() != (lock ? 8u : 7u)) return;
  const OwnedFd folder(::open(r[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!folder || ::fstat(folder.get(), &st) != 0 || std::to_string(st.st_dev) != r[2] ||
      std::to_string(st.st_ino) != r[3])
    return;
  const OwnedFd file(::openat(folder.get(), r[4].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::to_string(st.st_dev) != r[5] ||
      std::to_string(st.st_ino) != r[6])
    return;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (lock && headOf(file.get(), r[7].size() + 1) != r[7]) return;
  // Held until it is gone.
  if (sameFile(folder.get(), r[4], st.st_dev, st.st_ino)) ::unlinkat(folder.get(), r[4].c_str(), 0);
}

void removeSocket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

}  // namespace

namespace {

// The record, locked and holding its first entry before it gets its name:
// made without one and linked in where the file system can, else renamed
// from a name of its own.
OwnedFd lockedRecord(int folderFd, const std::vector<std::string>& first) {
  OwnedFd fd(::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600));
  if (fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && appendRecordTo(fd.get(), first) &&
        ::linkat(AT_FDCWD, self.c_str(), folderFd, kRecordName, AT_SYMLINK_FOLLOW) == 0)
      return fd;
    if (errno == EEXIST || errno == ENOSPC || errno == EDQUOT) return OwnedFd();
  }
  fd.reset(::openat(folderFd, kNewRecordName, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && appendRecordTo(fd.get(), first) &&
      ::renameat(folderFd, kNewRecordName, folderFd, kRecordName) == 0)
    return fd;
  const int error = errno;
  ::unlinkat(folderFd, kNewRecordName, 0);
  errno = error;
  return OwnedFd();
}

}  // namespace

OwnedFd startRecord(int folderFd, const std::string& privateDir) {
  // The owner's pid, for a person looking: it means nothing in another pid
  // namespace, and nothing reads it.
  OwnedFd fd = lockedRecord(folderFd, {"owner", std::to_string(::getpid())});
  if (!fd) return fd;
  std::lock_guard lock(recordsMutex());
  openRecords()[privateDir] = {folderFd, fd.get(), ::getpid()};
  return fd;
}

void endRecord(const std::string& privateDir) {
  std::lock_guard lock(recordsMutex());
  openRecords().erase(privateDir);
}

void recordSockets(const std::string& privateDir, const std::vector<std::string>& sockets) {
  for (const auto& s : sockets) appendRecord(privateDir, {"socket", s});
}

namespace {

// The record of a file made beside a target: with its folder's and its own
// inode, so that a later job removes this very file and never another that
// took the name since.
std::vector<std::string> fileRecord(const char* kind, int folderFd, const struct stat& folder,
                                    const std::string& name, const struct stat& file) {
  return {kind, folderPathOf(folderFd), std::to_string(folder.st_dev), std::to_string(folder.st_ino),
          name, std::to_string(file.st_dev), std::to_string(file.st_ino)};
}

// A lock's record holds its contents too.
std::vector<std::string> lockOrFileRecord(int folderFd, const struct stat& folder, const std::string& name,
                                          const struct stat& file, const std::string& lockContents) {
  if (lockContents.empty()) return fileRecord("file", folderFd, folder, name, file);
  auto r = fileRecord("lock", folderFd, folder, name, file);
  r.push_back(lockContents);
  return r;
}

// Unlinks the name if it still holds the open file.
void unlinkIfSame(int folderFd, const std::string& name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && sameFile(folderFd, name, st.st_dev, st.st_ino)) ::unlinkat(folderFd, name.c_str(), 0);
}

// How long a lock file made under its name may wait for the flock of a job
// that looks at it for a moment.
constexpr int kLockTries = 200;
constexpr useconds_t kLockRetry = 1000;

}  // namespace

OutsideFile::OutsideFile(int folderFd, std::string name, mode_t mode, const std::string& privateDir)
    : name_(std::move(name)) {
  std::lock_guard lock(registryMutex());
  error_ = EBADF;
  folderFd_.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  struct stat folder {};
  if (!folderFd_ || ::fstat(folderFd_.get(), &folder) != 0) return;
  fd_.reset(::openat(folderFd_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd_) {
    error_ = errno;
    return;
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 ||
      !appendRecord(privateDir, fileRecord("file", folderFd_.get(), folder, name_, st))) {
    error_ = errno ? errno : EIO;
    ::unlinkat(folderFd_.get(), name_.c_str(), 0);
    fd_.reset();
    return;
  }
  // Nobody else has a reason to hold a file of so random a name.
  (void)::flock(fd_.get(), LOCK_EX | LOCK_NB);
  registerMade(st);
}

namespace {

// Makes a lock file (OutsideFile::Lock) in the open folder: 0 with `fd`
// open, locked and filled, and `st` its state, or an errno value. `record`
// records it before it can be seen.
int makeLockFile(int dir, const std::string& name, mode_t mode, const std::string& contents,
                 const std::function<bool(const struct stat&)>& record, OwnedFd& fd, struct stat& st) {
  const auto error = [] { return errno ? errno : EIO; };
  // Unnamed, locked, filled and recorded first, then linked in: the name
  // never shows a lock that nobody holds or that holds nothing yet.
  fd.reset(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (fd) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !writeAll(fd.get(), contents) || ::fstat(fd.get(), &st) != 0 ||
        !record(st))
      return error();
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, made under its name as below.
    if (errno != ENOENT) return error();
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return error();
  }
  // Under its name at once: for a moment it holds nothing and nobody holds
  // it, which a job that finds it so gives time (target_lock.cpp).
  fd.reset(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return error();
  const auto undo = [&] {
    const int e = error();
    unlinkIfSame(dir, name, fd.get());
    return e;
  };
  if (::fstat(fd.get(), &st) != 0 || !record(st)) return undo();
  // Another job may hold it for a moment to see whether it is held; a file
  // that stays held is not ours to remove.
  bool held = false;
  for (int attempt = 0; attempt < kLockTries && !(held = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0); ++attempt)
    ::usleep(kLockRetry);
  if (!held) return EEXIST;
  if (!writeAll(fd.get(), contents)) return undo();
  // Taken for a dead job's and removed before it was locked: not the lock.
  return sameFile(dir, name, st.st_dev, st.st_ino) ? 0 : ESTALE;
}

}  // namespace

OutsideFile::OutsideFile(int folderFd, std::string name, mode_t mode, const std::string& privateDir,
                         const Lock& lock)
    : name_(std::move(name)), lockContents_(lock.contents) {
  std::lock_guard guard(registryMutex());
  error_ = EBADF;
  folderFd_.reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  struct stat folder {}, st {};
  if (!folderFd_ || ::fstat(folderFd_.get(), &folder) != 0) return;
  const auto record = [&](const struct stat& file) {
    return appendRecord(privateDir, lockOrFileRecord(folderFd_.get(), folder, name_, file, lockContents_));
  };
  error_ = makeLockFile(folderFd_.get(), name_, mode, lock.contents, record, fd_, st);
  if (error_ == 0)
    registerMade(st);
  else
    fd_.reset();
}

void OutsideFile::registerMade(const struct stat& st) {
  error_ = 0;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  id_ = ++lastId;
  registry()[id_] = {folderFd_.get(), name_, dev_, ino_};
  targetReplaced = false;
}

bool OutsideFile::record(const std::string& privateDir) const {
  struct stat folder {}, file {};
  if (::fstat(folderFd_.get(), &folder) != 0 || ::fstat(fd_.get(), &file) != 0) return false;
  return appendRecord(privateDir, lockOrFileRecord(folderFd_.get(), folder, name_, file, lockContents_));
}

bool OutsideFile::recordIn(const std::string& privateDir) {
  std::lock_guard lock(registryMutex());
  return id_ != 0 && record(privateDir);
}

OutsideFile::~OutsideFile() { remove(); }

void OutsideFile::forget() {
  registry().erase(id_);
  id_ = 0;
  fd_.reset();
}

void OutsideFile::remove() {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) return;
  if (sameFile(folderFd_.get(), name_, dev_, ino_)) ::unlinkat(folderFd_.get(), name_.c_str(), 0);
  forget();
}

OutsideFile::Renamed OutsideFile::renameOver(const std::string& target) {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) {
    errno = EBADF;
    return Renamed::NotDone;
  }
  // In a folder that others may write, the name could have been swapped
  // for a link in the meantime: that is never moved over the target.
  if (!sameFile(folderFd_.get(), name_, dev_, ino_)) {
    errno = EEXIST;
    return Renamed::NotDone;
  }
  if (::renameat(folderFd_.get(), name_.c_str(), folderFd_.get(), target.c_str()) != 0) return Renamed::NotDone;
  forget();
  targetReplaced = true;
  return sameFile(folderFd_.get(), target, dev_, ino_) ? Renamed::Done : Renamed::Unsure;
}

void startJobFiles() {
  std::lock_guard lock(registryMutex());
  targetReplaced = false;
}

void holdJobFilesForExit() { registryMutex().lock(); }

JobFilesAtExit removeJobFilesForExit() {
  JobFilesAtExit left{!registry().empty(), targetReplaced};
  for (const auto& [id, file] : registry())
    if (sameFile(file.folderFd, file.name, file.dev, file.ino)) ::unlinkat(file.folderFd, file.name.c_str(), 0);
  // The private folders go as well, through their descriptors; no new one
  // is made after this.
  recordsMutex().lock();
  for (const auto& [path, record] : openRecords()) {
    if (record.maker != ::getpid()) continue;
    removeContents(record.folderFd);
    struct stat held {};
    std::string name;
    const OwnedFd parent = openFolderOf(path, name);
    if (parent && ::fstat(record.folderFd, &held) == 0 && sameFile(parent.get(), name, held.st_dev, held.st_ino))
      ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
  }
  return left;
}

namespace {

// How long a job takes at most from making its folder to naming its record.
constexpr time_t kFolderMaking = 60;

// The record of a folder whose job is gone, locked by this process; not
// open while its job lives or is still making the folder. A folder left
// without a record for long is a dead job's too, where `recordless` says
// so: `dead` tells.
OwnedFd deadJobsRecord(int dirFd, const struct stat& folder, bool recordless, bool& dead) {
  OwnedFd fd(::openat(dirFd, kRecordName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    dead = recordless && errno == ENOENT && std::time(nullptr) - folder.st_mtime > kFolderMaking;
    return fd;
  }
  struct stat st {};
  dead = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  if (!dead) fd.reset();
  return fd;
}

}  // namespace

void sweepDeadJobs(const std::string& tempDir, const std::string& prefix) {
  if (prefix.empty()) return;
  const OwnedFd tempFd(::open(tempDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tempFd || !safeForPrivateFolders(tempFd.get())) return;
  DIR* temp = ::fdopendir(::fcntl(tempFd.get(), F_DUPFD_CLOEXEC, 0));
  if (!temp) return;
  const uid_t self = ::geteuid();
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(temp))
    if (std::string_view(entry->d_name).starts_with(kJobFolderFamily) ||
        std::string_view(entry->d_name).starts_with(prefix))
      names.emplace_back(entry->d_name);
  ::closedir(temp);
  for (const auto& name : names) {
    const OwnedFd dir(::openat(tempFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != self || (st.st_mode & 077) != 0) continue;
    // Held until the folder is gone, so that no other job sweeps it at once.
    bool dead = false;
    const OwnedFd record = deadJobsRecord(dir.get(), st, name.starts_with(prefix), dead);
    if (!dead) continue;
    for (const auto& r : record ? readRecords(record.get()) : std::vector<std::vector<std::string>>{}) {
      if (r.size() == 2 && r[0] == "socket") removeSocket(r[1]);
      if (!r.empty() && (r[0] == "file" || r[0] == "lock")) removeRecordedFile(r);
    }
    removeContents(dir.get());
    ::unlinkat(tempFd.get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace velumar::files
