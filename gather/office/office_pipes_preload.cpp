// Loaded into a private office (LD_PRELOAD) so that its pipes go into its
// profile: the office puts them in /tmp, or /var/tmp, whenever it may write
// there, and takes the folder its OSL_SOCKET_PATH names only when it may
// write in neither. Here it may not, as far as that check of its goes;
// every other access() is the system's, and so is every file under those
// folders. Built without sanitizers: it runs in a process that has none.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int access(const char* path, int mode) noexcept {
  if ((mode & W_OK) != 0 && (std::strcmp(path, "/tmp") == 0 || std::strcmp(path, "/var/tmp") == 0)) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_faccessat, AT_FDCWD, path, mode));
}
