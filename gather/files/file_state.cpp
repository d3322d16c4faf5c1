// A file's state and rights as Linux gives them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FileState readableFile(const std::string& path) {
  struct stat st {};
  if (path.empty()) throw EngineError(Failure::FileMissing, path, "empty path");
  if (::stat(path.c_str(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    throw EngineError(missing ? Failure::FileMissing : Failure::FileUnreadable, path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw EngineError(Failure::FileUnreadable, path, "not a regular file");
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw EngineError(Failure::FileUnreadable, path, std::strerror(errno));
  return {static_cast<std::uintmax_t>(st.st_size), (st.st_mode & 0222) == 0};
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
