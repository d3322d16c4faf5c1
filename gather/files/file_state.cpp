// A file's state and rights as Linux gives them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "file_checks.h"
#include "owned_fd.h"
#include "paths.h"
#include "spreadsheet.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;

namespace {

[[noreturn]] void failedOn(const std::string& shownPath) {
  const bool missing = errno == ENOENT || errno == ENOTDIR;
  throw EngineError(missing ? Failure::FileMissing : Failure::FileUnreadable, shownPath, std::strerror(errno));
}

FileState checkedState(const struct stat& st, const std::string& shownPath) {
  if (!S_ISREG(st.st_mode)) throw EngineError(Failure::FileUnreadable, shownPath, "not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMostFileSize)
    throw EngineError(Failure::FileTooLarge, shownPath, std::to_string(st.st_size) + " bytes");
  return {static_cast<std::uintmax_t>(st.st_size), (st.st_mode & 0222) == 0};
}

template <class Buffer>
void readWhole(const std::string& path, const std::string& shownPath, Buffer& out) {
  FileState state;
  const OwnedFd fd = openReadableFile(path, shownPath, state);
  out.clear();
  // One byte more than it holds, to find its end in one read.
  out.resize(static_cast<std::size_t>(state.size) + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (out.size() > kMostFileSize) throw EngineError(Failure::FileTooLarge, shownPath, "it grew while read");
      out.resize(std::min<std::size_t>(out.size() * 2, kMostFileSize + 1));
    }
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
}

}  // namespace

// Checked through the descriptor, so that what is checked is what is read.
// A device or FIFO is never opened (opening some has effects of their own);
// one put under the name meanwhile is opened without blocking and refused.
OwnedFd openReadableFile(const std::string& path, const std::string& shownPath, FileState& state) {
  if (path.empty()) throw EngineError(Failure::FileMissing, shownPath, "empty path");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) failedOn(shownPath);
  checkedState(st, shownPath);
  OwnedFd fd = openForReading(path);
  if (!fd) failedOn(shownPath);
  if (::fstat(fd.get(), &st) != 0) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  state = checkedState(st, shownPath);
  return fd;
}

FileState readableFile(const std::string& path) {
  if (path.empty()) throw EngineError(Failure::FileMissing, path, "empty path");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) failedOn(path);
  const FileState state = checkedState(st, path);
  // Not opened: that is the reader's, once, and some files change when opened.
  if (::access(path.c_str(), R_OK) != 0) failedOn(path);
  return state;
}

void readWholeFile(const std::string& path, const std::string& shownPath, std::string& out) {
  readWhole(path, shownPath, out);
}

void readWholeFile(const std::string& path, const std::string& shownPath, std::vector<std::uint8_t>& out) {
  readWhole(path, shownPath, out);
}

bool replaceableInPlace(const std::string& absolutePath, const FileState& state) {
  if (state.readOnly || ::access(absolutePath.c_str(), W_OK) != 0) return false;
  char resolved[PATH_MAX];
  const std::string real = ::realpath(absolutePath.c_str(), resolved) ? std::string(resolved) : absolutePath;
  const std::string folder = folderOf(real);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace velumar::files
