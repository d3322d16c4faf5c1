#include "office_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "spreadsheet.h"

namespace velumar::office::files {

using sheets::EngineError;
using sheets::Failure;

std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // The folder through its links, as the system follows them ("link/.."
  // is not the folder that holds the link); the file's own name as given.
  const auto folder = std::filesystem::weakly_canonical(whole.parent_path(), ec);
  return ec ? whole.lexically_normal().string() : (folder / whole.filename()).string();
}

std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& absolutePath) {
  const auto slash = absolutePath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : absolutePath.substr(0, slash);
}

bool hasExtension(const std::string& path, std::string_view ext) {
  const std::string name = fileName(path);
  if (name.size() <= ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = name[name.size() - ext.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

std::string stem(const std::string& path) {
  const std::string name = fileName(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

FileState readableFile(const std::string& path) {
  struct stat st {};
  if (path.empty()) throw EngineError(Failure::FileMissing, path, "empty path");
  if (::stat(path.c_str(), &st) != 0) {
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    throw EngineError(missing ? Failure::FileMissing : Failure::FileUnreadable, path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw EngineError(Failure::FileUnreadable, path, "not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EngineError(Failure::FileUnreadable, path, std::strerror(errno));
  ::close(fd);
  return {static_cast<std::uintmax_t>(st.st_size), st.st_mode, st.st_uid, st.st_gid};
}

bool lockedByOther(const std::string& absolutePath) {
  const std::string folder = folderOf(absolutePath);
  const std::string name = fileName(absolutePath);
  struct stat st {};
  return ::lstat((folder + "/.~lock." + name + "#").c_str(), &st) == 0 ||
         ::lstat((folder + "/~$" + name).c_str(), &st) == 0;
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

bool workbookContainer(const std::string& path) {
  char head[8] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  const std::string_view bytes(head, n > 0 ? static_cast<size_t>(n) : 0);
  return bytes == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) || bytes.substr(0, 4) == "PK\x03\x04";
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(len) > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, no surrogates, nothing beyond Unicode.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

TextEncoding textEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return TextEncoding::Utf8;
  return validUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

ReplacementFile::ReplacementFile(const std::string& target, const std::string& shownPath) : shown_(shownPath) {
  char resolved[PATH_MAX];
  if (!::realpath(target.c_str(), resolved)) throw EngineError(Failure::SaveFailed, shown_, std::strerror(errno));
  target_ = resolved;
  // Hidden, and unique within the folder. A name may take up to 255 bytes:
  // a long one is shortened, at a character's start, to leave room for the
  // rest.
  const std::string name = fileName(target_);
  size_t keep = std::min<size_t>(name.size(), 200);
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string pattern = folderOf(target_) + "/." + name.substr(0, keep) + ".velumar-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw EngineError(Failure::SaveFailed, shown_, std::strerror(errno));
  path_ = pattern;
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

void ReplacementFile::fill(const std::string& from) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw EngineError(Failure::SaveFailed, shown_, std::string("written file: ") + std::strerror(errno));
  bool ok = ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  char buffer[1 << 16];
  for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(fd_, buffer + done, static_cast<size_t>(n - done));
      if (w > 0) done += w;
      else ok = w < 0 && errno == EINTR;
    }
  }
  const int saved = errno;
  ::close(in);
  if (!ok) throw EngineError(Failure::SaveFailed, shown_, std::string("new file: ") + std::strerror(saved));
}

void ReplacementFile::commit() {
  const auto fail = [&](const char* what) {
    const std::string detail = std::string(what) + ": " + std::strerror(errno);
    throw EngineError(Failure::SaveFailed, shown_, detail);
  };
  struct stat original {};
  if (::stat(target_.c_str(), &original) != 0) fail("target");
  const int fd = fd_;
  fd_ = -1;
  struct stat written {};
  if (::fstat(fd, &written) != 0 || written.st_size == 0 || ::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved ? saved : EIO;
    fail("new file");
  }
  // Keeping the owner takes privileges; without them the file becomes ours.
  if (written.st_uid != original.st_uid || written.st_gid != original.st_gid)
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
  if (::fchmod(fd, original.st_mode & 07777) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail("permissions");
  }
  ::close(fd);
  if (::rename(path_.c_str(), target_.c_str()) != 0) fail("rename");
  committed_ = true;
  const int dir = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace velumar::office::files
