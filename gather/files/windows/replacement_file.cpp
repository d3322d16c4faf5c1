// A new file beside a target on Windows, moved over it once complete and
// flushed (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH): the target is the old file or the new one,
// never half of either.
#include "replacement_file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "file_digest.h"
#include "locked_targets.h"
#include "spreadsheet.h"
#include "system_files.h"
#include "target_lock.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;
using windows::utf8Of;
using windows::wideOf;

namespace {

// Attributes a replaced file keeps; read-only it cannot be.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether `error` (an errno value) or the thread's last Windows error is
// one of a full disk.
bool diskFull(int error) {
  const DWORD last = ::GetLastError();
  return error == ENOSPC || last == ERROR_DISK_FULL || last == ERROR_HANDLE_DISK_FULL;
}

Failure writeFailure(int error) { return diskFull(error) ? Failure::DiskFull : Failure::SaveFailed; }

std::wstring folderOfFd(int folderFd) { return finalPathOf(handleOf(folderFd)); }

// Whether the volume of the folder has less room left for this user than a
// write is sure to need: a failed write there was one of room.
bool noRoomLeft(const std::wstring& folder) {
  constexpr unsigned long long kLeastRoom = 64 << 10;
  ULARGE_INTEGER free{};
  return ::GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) && free.QuadPart < kLeastRoom;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const std::string& shownPath,
                                 const std::string& privateDir)
    : shown_(shownPath) {
  folderFd_ = openFolderOf(target, targetName_);
  if (!folderFd_) throw EngineError(Failure::SaveFailed, shown_, std::strerror(errno));
  if (!lockedTarget(folderFd_.get(), targetName_, original_)) {
    const OwnedFd fd = openTarget();
    if (!fd || !findTarget(fd.get(), original_) ||
        (original_.state.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      throw EngineError(Failure::SaveFailed, shown_, "the target is not a readable regular file");
  }
  // Unique within the folder, and within the 255 UTF-16 units of a name: a
  // long target name is shortened, never inside a surrogate pair.
  std::wstring head = wideOf(targetName_);
  if (head.size() > 200) head.resize(head[199] >= 0xD800 && head[199] <= 0xDBFF ? 199 : 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + utf8Of(head) + ".velumar-" + randomLetters();
    file_ = std::make_unique<OutsideFile>(folderFd_.get(), name, 0600, privateDir);
    if (file_->error() != EEXIST) break;
  }
  if (file_->fd() < 0) throw EngineError(Failure::SaveFailed, shown_, std::strerror(file_->error()));
}

OwnedFd ReplacementFile::openTarget() const {
  const std::wstring folder = folderOfFd(folderFd_.get());
  if (folder.empty()) return OwnedFd();
  // Shared with everyone, the lock's hold on the target too.
  return descriptorOf(::CreateFileW(inFolder(folder, targetName_).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                      _O_RDONLY);
}

ReplacementFile::~ReplacementFile() = default;

const std::string& ReplacementFile::name() const { return file_->name(); }

int ReplacementFile::fd() const { return file_->fd(); }

void ReplacementFile::fill(int from) {
  const int fd = file_->fd();
  bool ok = ::_chsize_s(fd, 0) == 0 && ::_lseeki64(fd, 0, SEEK_SET) == 0 && ::_lseeki64(from, 0, SEEK_SET) == 0;
  char buffer[1 << 16];
  for (int n; ok && (n = ::_read(from, buffer, sizeof buffer)) != 0;)
    ok = n > 0 && writeAll(fd, std::string_view(buffer, static_cast<size_t>(n)));
  if (!ok) throw EngineError(writeFailure(errno), shown_, std::string("new file: ") + std::strerror(errno));
}

void ReplacementFile::writeFailed(const std::string& why) const {
  const bool full = diskFull(errno) || noRoomLeft(folderOfFd(folderFd_.get()));
  throw EngineError(full ? Failure::DiskFull : Failure::SaveFailed, shown_, why);
}

void ReplacementFile::commit() {
  const auto fail = [&](const char* what, int error) {
    throw EngineError(writeFailure(error), shown_, std::string(what) + ": " + std::strerror(error));
  };
  const auto changed = [&] { throw EngineError(Failure::TargetChanged, shown_, "the target was changed during the job"); };
  // The target must still be the file the job read, as it was: not another
  // put in its place, nor rewritten, cut or touched, nor rewritten with its
  // size and time put back.
  const std::wstring folder = folderOfFd(folderFd_.get());
  const windows::FileFacts& was = original_.state;
  const auto now = windows::factsAt(inFolder(folder, targetName_), true);
  if (!now) fail("target", errnoOfLastError());
  if (now->id != was.id || now->size != was.size || now->writeTime != was.writeTime) changed();
  {
    const OwnedFd targetFd = openTarget();
    const auto digest = targetFd ? digestOfFile(targetFd.get()) : std::nullopt;
    if (!digest) fail("target", errnoOfLastError());
    if (*digest != original_.digest) changed();
  }
  HANDLE file = handleOf(file_->fd());
  const auto written = windows::factsOf(file);
  if (!written || written->size == 0) fail("new file", EIO);
  if (!::FlushFileBuffers(file)) fail("new file", errnoOfLastError());
  FILE_BASIC_INFO basic{};
  // No attributes at all would leave the new file's as they are.
  basic.FileAttributes = (now->attributes & kKeptAttributes) ? (now->attributes & kKeptAttributes) : FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  // The lock's hold on the target would refuse its replacement.
  releaseTargetHold(folderFd_.get(), targetName_);
  const OutsideFile::Renamed renamed = file_->renameOver(targetName_);
  if (renamed == OutsideFile::Renamed::NotDone) fail("rename", errno);
  // Not a failure that left the target as it was: the job cannot tell
  // whether its save is what the target holds.
  if (renamed == OutsideFile::Renamed::Unsure)
    throw std::runtime_error("another file took the target's place right after the save");
}

}  // namespace velumar::files
