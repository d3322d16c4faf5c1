#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "owned_fd.h"
#include "paths.h"

namespace velumar::files {

OwnedFd openForReading(const std::string& path) {
  return OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
}

bool readAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

OwnedFd openFolderOf(const std::string& path, std::string& name) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return OwnedFd();
  name = fileName(resolved);
  return OwnedFd(::open(folderOf(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace velumar::files
