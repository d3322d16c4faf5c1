// A job's private folder on Windows: made fresh in the user's temporary
// folder, held open against renaming and removal and marked live by its
// record (job_files.cpp) for the job's whole life, and removed with all it
// holds when the job is done.
#include "private_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "job_files.h"
#include "spreadsheet.h"
#include "system_files.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;
using windows::systemPath;
using windows::utf8Of;

namespace {

HANDLE openFolder(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The path of `relative` inside the folder: names without "." or "..",
// separated by "/" or "\"; empty otherwise.
std::wstring inside(const std::string& folder, const std::string& relative) {
  std::string path = folder;
  size_t at = 0;
  for (;;) {
    const size_t end = relative.find_first_of("\\/", at);
    const std::string name = relative.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (name.empty() || name == "." || name == "..") return {};
    path += "\\" + name;
    if (end == std::string::npos) return systemPath(path);
    at = end + 1;
  }
}

DWORD creationOf(int flags) {
  if ((flags & O_CREAT) && (flags & O_EXCL)) return CREATE_NEW;
  if ((flags & O_CREAT) && (flags & O_TRUNC)) return CREATE_ALWAYS;
  if (flags & O_CREAT) return OPEN_ALWAYS;
  return flags & O_TRUNC ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

}  // namespace

std::string temporaryFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring path(temp, n);
  if (path.size() > 3 && path.ends_with(L'\\')) path.pop_back();
  return utf8Of(path);
}

void removeContents(int folderFd) {
  const std::wstring folder = finalPathOf(handleOf(folderFd));
  if (!folder.empty()) removeTree(folder, false);
}

PrivateFolder::PrivateFolder(const std::string& prefix) {
  const std::string temp = temporaryFolder();
  const auto fail = [&](int error) {
    throw EngineError(error == ENOSPC ? Failure::NoTempSpace : Failure::EngineUnavailable, {},
                      std::string("cannot make the private folder: ") + std::strerror(error));
  };
  // What jobs of this kind killed outright left behind goes first.
  sweepDeadJobs(temp, prefix);
  std::string name;
  for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
    name = prefix + randomLetters();
    if (::CreateDirectoryW(systemPath(temp + "\\" + name).c_str(), nullptr)) break;
    if (errnoOfLastError() != EEXIST) fail(errno);
    name.clear();
  }
  if (name.empty()) fail(EEXIST);
  path_ = temp + "\\" + name;
  fd_ = descriptorOf(openFolder(systemPath(path_)), _O_RDONLY);
  if (fd_) record_ = startRecord(fd_.get(), path_);
  if (!record_) {
    const int error = fd_ ? errno : errnoOfLastError();
    fd_.reset();
    ::RemoveDirectoryW(systemPath(path_).c_str());
    fail(error);
  }
}

PrivateFolder::~PrivateFolder() {
  endRecord(path_);
  const std::wstring folder = finalPathOf(handleOf(fd_.get()));
  // Let go first: a file or folder held open cannot be removed.
  record_.reset();
  fd_.reset();
  if (!folder.empty()) removeTree(folder);
}

bool PrivateFolder::intact() const {
  const auto held = windows::factsOf(handleOf(fd_.get()));
  const auto named = windows::factsAt(systemPath(path_), true);
  return held && named && held->id == named->id && (named->attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(named->attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

OwnedFd PrivateFolder::open(const std::string& relative, int flags, mode_t) const {
  const std::wstring path = inside(path_, relative);
  if (path.empty()) {
    errno = EINVAL;
    return OwnedFd();
  }
  const int mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const DWORD access = mode == O_RDWR ? GENERIC_READ | GENERIC_WRITE : mode == O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
  HANDLE file = ::CreateFileW(path.c_str(), access | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, creationOf(flags), FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errnoOfLastError();
    return OwnedFd();
  }
  return descriptorOf(file, flags & (O_RDONLY | O_WRONLY | O_RDWR | O_APPEND));
}

bool PrivateFolder::makeFolder(const std::string& relative) const {
  const std::wstring path = inside(path_, relative);
  if (!path.empty() && ::CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (path.empty()) errno = EINVAL;
  else errnoOfLastError();
  return false;
}

void PrivateFolder::remove(const std::string& relative) const {
  const std::wstring path = inside(path_, relative);
  if (!path.empty()) ::DeleteFileW(path.c_str());
}

}  // namespace velumar::files
