#include "file_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
  return {static_cast<std::uintmax_t>(st.st_size), st.st_mode, st.st_uid, st.st_gid};
}

// The file under `path`, opened for reading and checked through its
// descriptor, so that what is checked is what is read. A device or FIFO is
// never opened (opening some has effects of their own); one put under the
// name meanwhile is opened without blocking and refused.
OwnedFd openRegularFile(const std::string& path, const std::string& shownPath, FileState& state) {
  if (path.empty()) throw EngineError(Failure::FileMissing, shownPath, "empty path");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) failedOn(shownPath);
  checkedState(st, shownPath);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) failedOn(shownPath);
  if (::fstat(fd.get(), &st) != 0) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  state = checkedState(st, shownPath);
  return fd;
}

template <class Buffer>
void readWhole(const std::string& path, const std::string& shownPath, Buffer& out) {
  FileState state;
  const OwnedFd fd = openRegularFile(path, shownPath, state);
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
  if ((state.mode & 0222) == 0 || ::access(absolutePath.c_str(), W_OK) != 0) return false;
  char resolved[PATH_MAX];
  const std::string real = ::realpath(absolutePath.c_str(), resolved) ? std::string(resolved) : absolutePath;
  const std::string folder = folderOf(real);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

FileState writableTarget(const std::string& absolutePath, const std::string& shownPath) {
  const FileState state = readableFile(absolutePath);
  if (state.size == 0) throw EngineError(Failure::NotSpreadsheet, shownPath, "empty file");
  if (!replaceableInPlace(absolutePath, state)) throw EngineError(Failure::ReadOnly, shownPath, "not writable");
  return state;
}

namespace {

constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }

bool readAt(int fd, unsigned char* out, size_t size, off_t offset) {
  return ::pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

bool plainWorkbookStream(int fd) {
  unsigned char header[512];
  if (!readAt(fd, header, sizeof header, 0)) return false;
  if (std::memcmp(header, kCompoundFileMagic.data(), kCompoundFileMagic.size()) != 0 || u16(header + 28) != 0xFFFE)
    return false;
  const unsigned shift = u16(header + 30);
  if (shift != 9 && shift != 12) return false;
  const std::uint32_t sectorSize = 1u << shift;
  const std::uint32_t miniCutoff = u32(header + 56);
  const std::uint32_t directory = u32(header + 48);
  if (directory >= 0xFFFFFFFAu) return false;

  unsigned char entries[4096];
  if (!readAt(fd, entries, sectorSize, static_cast<off_t>(directory + 1) << shift)) return false;
  for (std::uint32_t at = 0; at + 128 <= sectorSize; at += 128) {
    const unsigned char* entry = entries + at;
    static const char16_t kName[] = u"Workbook";
    const std::uint16_t nameBytes = u16(entry + 64);
    if (entry[66] != 2 || nameBytes != sizeof kName) continue;
    bool same = true;
    for (size_t i = 0; i < 8; ++i)
      if (u16(entry + 2 * i) != kName[i]) same = false;
    if (!same) continue;
    const std::uint32_t start = u32(entry + 116);
    const std::uint32_t size = u32(entry + 120);
    // A small stream lives in the mini stream: not plain enough.
    if (size < miniCutoff || size < 8 || start >= 0xFFFFFFFAu) return false;
    unsigned char bof[8];
    if (!readAt(fd, bof, sizeof bof, static_cast<off_t>(start + 1) << shift)) return false;
    // BOF, BIFF8, workbook globals
    return u16(bof) == 0x0809 && u16(bof + 2) >= 8 && u16(bof + 4) == 0x0600 && u16(bof + 6) == 0x0005;
  }
  return false;
}

}  // namespace

bool workbookContainer(const std::string& path) {
  char head[8] = {};
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return false;
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  const std::string_view bytes(head, n > 0 ? static_cast<size_t>(n) : 0);
  return bytes == kCompoundFileMagic || bytes.substr(0, 4) == "PK\x03\x04";
}

bool plainExcelWorkbook(const std::string& path) {
  if (!hasExtension(path, "xls")) return false;
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return fd && plainWorkbookStream(fd.get());
}

}  // namespace velumar::files
