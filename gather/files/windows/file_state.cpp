// A file's state and rights as Windows gives them: the read-only attribute,
// and what its access control lets this user do.
#include <cstring>

#include "file_checks.h"
#include "owned_fd.h"
#include "spreadsheet.h"
#include "system_files.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;
using windows::systemPath;

namespace {

// Whether the path opens with `access`; a sharing violation counts as yes,
// as someone else's open is the lock's concern, not a lack of rights.
bool opensFor(const std::wstring& path, DWORD access, DWORD flags = 0) {
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(file);
  return true;
}

}  // namespace

FileState readableFile(const std::string& path) {
  if (path.empty()) throw EngineError(Failure::FileMissing, path, "empty path");
  const std::wstring system = systemPath(path);
  if (system.empty()) throw EngineError(Failure::FileUnreadable, path, "a device, not a file");
  HANDLE file = ::CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int error = errnoOfLastError();
    throw EngineError(error == ENOENT ? Failure::FileMissing : Failure::FileUnreadable, path, std::strerror(error));
  }
  const bool disk = ::GetFileType(file) == FILE_TYPE_DISK;
  const auto facts = windows::factsOf(file);
  ::CloseHandle(file);
  if (!disk || !facts || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw EngineError(Failure::FileUnreadable, path, "not a regular file");
  if (facts->size > kMostFileSize) throw EngineError(Failure::FileTooLarge, path, std::to_string(facts->size) + " bytes");
  return {facts->size, (facts->attributes & FILE_ATTRIBUTE_READONLY) != 0};
}

OwnedFd openReadableFile(const std::string& path, const std::string& shownPath, FileState& state) {
  try {
    state = readableFile(path);
  } catch (EngineError& e) {
    throw EngineError(e.failure(), shownPath, e.what());
  }
  OwnedFd fd = openForReading(path);
  if (!fd) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errnoOfLastError()));
  return fd;
}

namespace {

template <class Buffer>
void readWhole(const std::string& path, const std::string& shownPath, Buffer& out) {
  FileState state;
  const OwnedFd fd = openReadableFile(path, shownPath, state);
  out.assign(static_cast<std::size_t>(state.size), 0);
  if (!readAt(fd.get(), out.data(), out.size(), 0))
    throw EngineError(Failure::FileUnreadable, shownPath, "it changed while read");
  // A file that grew meanwhile is read no further than checked.
  unsigned char more;
  if (readAt(fd.get(), &more, 1, state.size)) throw EngineError(Failure::FileUnreadable, shownPath, "it grew while read");
}

}  // namespace

void readWholeFile(const std::string& path, const std::string& shownPath, std::string& out) {
  readWhole(path, shownPath, out);
}

void readWholeFile(const std::string& path, const std::string& shownPath, std::vector<std::uint8_t>& out) {
  readWhole(path, shownPath, out);
}

bool replaceableInPlace(const std::string& absolutePath, const FileState& state) {
  // A folder's read-only attribute asks nothing of its files on Windows.
  if (state.readOnly) return false;
  std::string name;
  const OwnedFd folder = openFolderOf(absolutePath, name);
  if (!folder) return false;
  const std::wstring folderPath = finalPathOf(handleOf(folder.get()));
  return opensFor(inFolder(folderPath, name), GENERIC_WRITE | DELETE) &&
         opensFor(folderPath, FILE_ADD_FILE, FILE_FLAG_BACKUP_SEMANTICS);
}

}  // namespace velumar::files
