#include "replacement_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "file_digest.h"
#include "spreadsheet.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;

namespace {

std::string randomSuffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[8] = {};
  const OwnedFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (fd) (void)!::read(fd.get(), raw, sizeof raw);
  std::string suffix;
  for (unsigned char c : raw) suffix += letters[c % (sizeof letters - 1)];
  return suffix;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const std::string& shownPath,
                                 const std::string& privateDir)
    : shown_(shownPath) {
  folderFd_ = openFolderOf(target, targetName_);
  if (!folderFd_) throw EngineError(Failure::SaveFailed, shown_, std::strerror(errno));
  if (!lockedTarget(folderFd_.get(), targetName_, original_)) {
    const OwnedFd fd = openTarget();
    if (!fd || !findTarget(fd.get(), original_) || !S_ISREG(original_.state.st_mode))
      throw EngineError(Failure::SaveFailed, shown_, "the target is not a readable regular file");
  }
  // Hidden, and unique within the folder. A name may take up to 255 bytes:
  // a long one is shortened, at a character's start, to leave room for the
  // rest.
  size_t keep = std::min<size_t>(targetName_.size(), 200);
  while (keep > 0 && (static_cast<unsigned char>(targetName_[keep]) & 0xC0) == 0x80) --keep;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + targetName_.substr(0, keep) + ".velumar-" + randomSuffix();
    file_ = std::make_unique<OutsideFile>(folderFd_.get(), name, 0600, privateDir);
    if (file_->error() != EEXIST) break;
  }
  if (file_->fd() < 0) throw EngineError(Failure::SaveFailed, shown_, std::strerror(file_->error()));
}

ReplacementFile::~ReplacementFile() = default;

OwnedFd ReplacementFile::openTarget() const {
  return OwnedFd(::openat(folderFd_.get(), targetName_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

const std::string& ReplacementFile::name() const { return file_->name(); }

int ReplacementFile::fd() const { return file_->fd(); }

namespace {

Failure writeFailure(int error) { return error == ENOSPC || error == EDQUOT ? Failure::DiskFull : Failure::SaveFailed; }

// Whether the file system of the open file has less room left for this
// user than a write is sure to need: a failed write there was one of room.
bool noRoomLeft(int fd) {
  constexpr unsigned long long kLeastRoom = 64 << 10;
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return false;
  const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * fs.f_frsize < kLeastRoom;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

void ReplacementFile::fill(int from) {
  const int fd = file_->fd();
  bool ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
  char buffer[1 << 16];
  off_t at = 0;
  for (ssize_t n; ok && (n = ::pread(from, buffer, sizeof buffer, at)) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    at += n;
    ok = writeAll(fd, std::string_view(buffer, static_cast<size_t>(n)));
  }
  if (!ok) throw EngineError(writeFailure(errno), shown_, std::string("new file: ") + std::strerror(errno));
}

void ReplacementFile::writeFailed(const std::string& why) const {
  const int error = errno;
  const bool full = writeFailure(error) == Failure::DiskFull || noRoomLeft(file_->fd());
  throw EngineError(full ? Failure::DiskFull : Failure::SaveFailed, shown_, why);
}

void ReplacementFile::commit() {
  const auto fail = [&](const char* what) {
    const std::string detail = std::string(what) + ": " + std::strerror(errno);
    throw EngineError(writeFailure(errno), shown_, detail);
  };
  // The target must still be the file the job read, as it was: not another
  // put in its place, nor rewritten, cut or touched. (Its rights and other
  // attributes may change: a target made read-only fails as not savable.)
  const struct stat& was = original_.state;
  struct stat now {};
  if (::fstatat(folderFd_.get(), targetName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail("target");
  const auto changed = [&] { throw EngineError(Failure::TargetChanged, shown_, "the target was changed during the job"); };
  if (now.st_dev != was.st_dev || now.st_ino != was.st_ino || now.st_size != was.st_size ||
      !sameTime(now.st_mtim, was.st_mtim))
    changed();
  const OwnedFd targetFd = openTarget();
  const auto digest = targetFd ? digestOfFile(targetFd.get()) : std::nullopt;
  if (!digest) fail("target");
  if (*digest != original_.digest) changed();
  const int fd = file_->fd();
  struct stat written {};
  if (::fstat(fd, &written) != 0 || written.st_size == 0 || ::fsync(fd) != 0) {
    if (errno == 0) errno = EIO;
    fail("new file");
  }
  // Keeping the owner takes privileges; without them the file becomes ours.
  if (written.st_uid != was.st_uid || written.st_gid != was.st_gid)
    if (::fchown(fd, was.st_uid, was.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), was.st_gid);
  if (::fchmod(fd, was.st_mode & 07777) != 0) fail("permissions");
  const OutsideFile::Renamed renamed = file_->renameOver(targetName_);
  if (renamed == OutsideFile::Renamed::NotDone) fail("rename");
  // Not a failure that left the target as it was: the job cannot tell
  // whether its save is what the target holds.
  if (renamed == OutsideFile::Renamed::Unsure)
    throw std::runtime_error("another file took the target's place right after the save");
  ::fsync(folderFd_.get());
}

}  // namespace velumar::files
