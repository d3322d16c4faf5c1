#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "owned_fd.h"
#include "paths.h"

namespace velumar::files {

OwnedFd openForReading(const std::string& path) {
  // Without blocking: a FIFO put under a workbook's name never holds a job up.
  return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

std::int64_t readUpTo(int fd, void* out, std::size_t size, std::uint64_t offset) {
  ssize_t n;
  while ((n = ::pread(fd, out, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
  }
  return n;
}

OwnedFd openFolderOf(const std::string& path, std::string& name) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return OwnedFd();
  name = fileName(resolved);
  return OwnedFd(::open(folderOf(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace velumar::files
