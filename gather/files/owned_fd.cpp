#include "owned_fd.h"

#include <algorithm>
#include <cerrno>

namespace velumar::files {

bool writeAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // At most 1 GiB a call: Windows' write() takes its count as an int.
    const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1u << 30));
    if (n > 0) done += static_cast<size_t>(n);
    else if (n == 0) {
      errno = EIO;
      return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) return false;
  }
}

bool readAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(out);
  for (std::size_t done = 0; done < size;) {
    const std::int64_t n = readUpTo(fd, bytes + done, size - done, offset + done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace velumar::files
