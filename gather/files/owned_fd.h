// One owner for each file descriptor: closed when its owner goes, however
// the owner's scope ends. No descriptor of a job is closed by hand.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velumar::files {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A file opened for reading only, sharing it with every other reader and
// writer (on Windows: a source Excel holds open is read all the same). Not
// open (errno set) when it cannot be opened.
OwnedFd openForReading(const std::string& path);

// Writes all of `bytes`, retrying after interruptions; false with errno set
// otherwise.
bool writeAll(int fd, std::string_view bytes);
// Reads up to the end of the file into `out`; false with errno set on a read
// error, `out` then holding what was read before it.
bool readAll(int fd, std::string& out);
// Reads up to `size` bytes at `offset`, leaving the file position alone:
// how many were read, 0 at the end of the file, -1 with errno set when the
// read fails. (file_opening.cpp, windows/file_opening.cpp)
std::int64_t readUpTo(int fd, void* out, std::size_t size, std::uint64_t offset);
// Reads `size` bytes at `offset`, leaving the file position alone; false
// when fewer are there or the read fails.
bool readAt(int fd, void* out, std::size_t size, std::uint64_t offset);
// The folder of a file, through its links, open as a descriptor; `name`
// gets the file's own name in it. Not open (errno set) when the path cannot
// be resolved.
OwnedFd openFolderOf(const std::string& path, std::string& name);

}  // namespace velumar::files
