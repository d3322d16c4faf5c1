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
#include <string_view>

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

Failure writeFailure(int error) { return error == ENOSPC ? Failure::DiskFull : Failure::SaveFailed; }

std::wstring folderOfFd(int folderFd) { return finalPathOf(handleOf(folderFd)); }

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const std::string& shownPath,
                                 const std::string& privateDir)
    : shown_(shownPath) {
  folderFd_ = openFolderOf(target, targetName_);
  if (!folderFd_) throw EngineError(Failure::SaveFailed, shown_, std::strerror(errno));
  const std::wstring folder = folderOfFd(folderFd_.get());
  const auto found = windows::factsAt(inFolder(folder, targetName_), true);
  if (!found || (found->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    throw EngineError(Failure::SaveFailed, shown_, "the target is not a regular file");
  found_ = *found;
  lockedTargetFacts(folder, targetName_, found_);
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

void ReplacementFile::commit() {
  const auto fail = [&](const char* what, int error) {
    throw EngineError(writeFailure(error), shown_, std::string(what) + ": " + std::strerror(error));
  };
  // The target must still be the file the job read, as it was.
  const std::wstring folder = folderOfFd(folderFd_.get());
  const auto now = windows::factsAt(inFolder(folder, targetName_), true);
  if (!now) fail("target", errnoOfLastError());
  if (now->id != found_.id || now->size != found_.size || now->writeTime != found_.writeTime)
    throw EngineError(Failure::TargetChanged, shown_, "the target was changed during the job");
  HANDLE file = handleOf(file_->fd());
  const auto written = windows::factsOf(file);
  if (!written || written->size == 0) fail("new file", EIO);
  if (!::FlushFileBuffers(file)) fail("new file", errnoOfLastError());
  FILE_BASIC_INFO basic{};
  // No attributes at all would leave the new file's as they are.
  basic.FileAttributes = (now->attributes & kKeptAttributes) ? (now->attributes & kKeptAttributes) : FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  // The lock's hold on the target would refuse its replacement.
  releaseTargetHold(folder, targetName_);
  if (!file_->renameOver(targetName_)) fail("rename", errno);
}

}  // namespace velumar::files
