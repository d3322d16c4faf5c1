/*
 * Answers questions about the files the office works on, and locks and replaces a target beside
 * which it puts its own files. textEncoding picks the encoding with which checkCsvFitsSheet then
 * steps through the same bytes. TargetLock and ReplacementFile both start from openFolderOf, which
 * resolves links once, and then work through the folder's descriptor. A ReplacementFile is
 * constructed, filled and committed in that order; until the rename in commit the target keeps its
 * content. Yes-or-no questions return false on failure, while the checks, the lock and the
 * replacement throw EngineError with the path to show.
 */
#include "office_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "spreadsheet.h"

namespace velumar::office::files {

using sheets::EngineError;
using sheets::Failure;

std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(path, ec);
  // An empty path and one that cannot be made absolute come back unchanged, so the caller's own
  // file check reports them.
  if (ec) return path;
  // The folder through its links, as the system follows them ("link/.."
  // is not the folder that holds the link); the file's own name as given.
  const auto folder = std::filesystem::weakly_canonical(whole.parent_path(), ec);
  // Only the folder is resolved: a file that is itself a link keeps the link's name here.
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
  // The name needs at least one character before the dot: ".csv" has 4 bytes, not more than 3 + 1,
  // and so has no extension "csv".
  if (name.size() <= ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = name[name.size() - ext.size() + i];
    // Only the name is lowered, so `ext` must be passed in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

std::string stem(const std::string& path) {
  const std::string name = fileName(path);
  const auto dot = name.rfind('.');
  // A dot at the start marks a hidden file, not an extension: ".profile" stays whole, while
  // "a.b.csv" gives "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

FileState readableFile(const std::string& path) {
  struct stat st {};
  if (path.empty()) throw EngineError(Failure::FileMissing, path, "empty path");
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path is a file, so nothing can exist below it: missing, not
    // unreadable.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    throw EngineError(missing ? Failure::FileMissing : Failure::FileUnreadable, path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) throw EngineError(Failure::FileUnreadable, path, "not a regular file");
  // Opening is the real test of read access. O_NONBLOCK keeps the call from hanging should a pipe
  // have taken the name since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw EngineError(Failure::FileUnreadable, path, std::strerror(errno));
  ::close(fd);
  return {static_cast<std::uintmax_t>(st.st_size), st.st_mode, st.st_uid, st.st_gid};
}

bool replaceableInPlace(const std::string& absolutePath, const FileState& state) {
  if ((state.mode & 0222) == 0 || ::access(absolutePath.c_str(), W_OK) != 0) return false;
  char resolved[PATH_MAX];
  // The new version is renamed into the folder of the real file, so for a link it is that folder,
  // not the link's, which must be writable.
  const std::string real = ::realpath(absolutePath.c_str(), resolved) ? std::string(resolved) : absolutePath;
  const std::string folder = folderOf(real);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
  // Creating a name in a folder takes search permission as well as write permission.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool workbookContainer(const std::string& path) {
  char head[8] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A failed read or an empty file gives an empty view, which matches neither signature.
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
    // The lead byte's high bits give the length and its low bits start the code point. E3 81 82
    // starts with 3, becomes 0xC1 and then 0x3042. A stray continuation byte matches no case and
    // is refused.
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
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
    // the view.
    if (i + static_cast<size_t>(len) > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, no surrogates, nothing beyond Unicode.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // `least` is indexed by length: C0 AF decodes to 0x2F, below the 0x80 that two bytes must
    // reach, and is refused.
    if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

TextEncoding textEncoding(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") return TextEncoding::Utf16Le;
  if (bytes.substr(0, 2) == "\xFE\xFF") return TextEncoding::Utf16Be;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return TextEncoding::Utf8;
  // Plain ASCII is valid UTF-8 and so never reaches the Shift_JIS fallback.
  return validUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

namespace {

// Reads a text one character at a time: the character where it is ASCII
// (all that CSV syntax uses), and how many UTF-16 units it takes, as the
// office counts a cell's length.
class TextReader {
 public:
  TextReader(std::string_view bytes, TextEncoding encoding) : bytes_(bytes), encoding_(encoding) {
    // UTF-16 is taken to begin with its mark, as textEncoding reports it only then; without one
    // the first character would be skipped.
    if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) at_ = 2;
    else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
  }
  // A character cut off at the end moves the position past the size, hence not a test for
  // equality.
  bool done() const { return at_ >= bytes_.size(); }
  // The next character; 0x100 stands for any that is not ASCII.
  unsigned next(int& units) {
    // Bytes beyond the end read as 0, so a truncated last character stays within bounds.
    const auto byte = [&](size_t i) { return i < bytes_.size() ? static_cast<unsigned char>(bytes_[i]) : 0u; };
    const unsigned c = byte(at_);
    units = 1;
    switch (encoding_) {
      case TextEncoding::Utf16Le:
      case TextEncoding::Utf16Be: {
        // Either order gives the same unit: a comma is 2C 00 in little endian and 00 2C in big
        // endian, both 0x2C. A surrogate pair is read as two units in two calls, which adds up to
        // the right length.
        const unsigned unit = encoding_ == TextEncoding::Utf16Le ? c | byte(at_ + 1) << 8 : c << 8 | byte(at_ + 1);
        at_ += 2;
        return unit < 0x80 ? unit : 0x100;
      }
      case TextEncoding::Utf8:
        if (c < 0x80) {
          ++at_;
          return c;
        }
        // Lead bytes tell the length; a four-byte character is two units.
        at_ += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        units = c >= 0xF0 ? 2 : 1;
        return 0x100;
      case TextEncoding::ShiftJis:
        // The two ranges are the lead bytes of two-byte characters. A1 to DF between them are
        // half-width katakana of one byte each.
        at_ += (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        return c < 0x80 ? c : 0x100;
    }
    ++at_;
    return 0x100;
  }
  // Whether the next character is `wanted`, taking it if so.
  bool take(unsigned wanted) {
    if (done()) return false;
    // The position is put back on a mismatch, so the character is still there for the next call.
    const size_t at = at_;
    int units = 0;
    if (next(units) == wanted) return true;
    at_ = at;
    return false;
  }

 private:
  std::string_view bytes_;
  TextEncoding encoding_;
  size_t at_ = 0;
};

}  // namespace

// Walks the text once as a small state machine and checks each field as it ends. `length` counts
// the current field without its enclosing quotes, and `fieldStart` holds until the field has its
// first character.
void checkCsvFitsSheet(std::string_view bytes, TextEncoding encoding, const std::string& shownPath) {
  TextReader text(bytes, encoding);
  long row = 1, column = 1, length = 0;
  bool quoted = false, fieldStart = true;
  const auto endField = [&] {
    // Empty fields never fail, however far out they lie, so trailing commas or blank lines beyond
    // the limits are accepted.
    if (length > 0) {
      if (row > kMaxSheetRows) throw EngineError(Failure::TooManyRows, shownPath, "row " + std::to_string(row));
      if (column > kMaxSheetColumns)
        throw EngineError(Failure::TooManyColumns, shownPath, "column " + std::to_string(column));
      if (length > kMaxCellText)
        throw EngineError(Failure::CellTooLong, shownPath, std::to_string(length) + " characters");
    }
    length = 0;
    fieldStart = true;
  };
  while (!text.done()) {
    int units = 0;
    const unsigned c = text.next(units);
    if (quoted) {
      // Inside quotes commas and line breaks are text and count towards the length. For "a""b" the
      // count goes 1, 2, 3, and the last quote, with none after it, closes the field.
      if (c != '"') length += units;
      else if (text.take('"')) ++length;  // a doubled quote is one
      else quoted = false;
      continue;
    }
    // A quote opens a quoted field only as its first character; later in an unquoted field it
    // falls to the last branch and counts as text.
    if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c == ',') {
      endField();
      ++column;
    } else if (c == '\r' || c == '\n') {
      // CR LF is taken as one line end; otherwise every such line would count as two rows.
      if (c == '\r') text.take('\n');
      endField();
      ++row;
      column = 1;
    } else {
      length += units;
      fieldStart = false;
    }
  }
  // Checks the last field where no line break follows it, or where its quote was never closed.
  endField();
}

namespace {

// The folder of a file, through its links, open as a descriptor, and the
// file's own name in it.
int openFolderOf(const std::string& path, std::string& name) {
  char resolved[PATH_MAX];
  // realpath needs an existing file, so a missing target fails here with errno set for the
  // caller's message. On success the caller owns the descriptor.
  if (!::realpath(path.c_str(), resolved)) return -1;
  name = fileName(resolved);
  return ::open(folderOf(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::string randomSuffix() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char raw[8] = {};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::read(fd, raw, sizeof raw);
    ::close(fd);
  }
  std::string suffix;
  // The array's size includes the closing NUL, so one is taken off to leave the 62 letters and
  // digits.
  for (unsigned char c : raw) suffix += letters[c % (sizeof letters - 1)];
  return suffix;
}

bool writeAll(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    // write may take only part of the bytes, so the loop goes on from where it stopped; an
    // interrupted call is repeated. On false, errno tells why.
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w > 0) done += static_cast<size_t>(w);
    else if (w < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const std::string& shownPath,
                                 const std::string& privateDir)
    : shown_(shownPath) {
  folderFd_ = openFolderOf(target, targetName_);
  if (folderFd_ < 0) throw EngineError(Failure::SaveFailed, shown_, std::strerror(errno));
  // The state kept here serves commit twice: to recognise the target again and to pass on its
  // owner and permissions. The name is already resolved, so a link found under it now is refused.
  if (::fstatat(folderFd_, targetName_.c_str(), &original_, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(original_.st_mode))
    throw EngineError(Failure::SaveFailed, shown_, "the target is not a regular file");
  // Hidden, and unique within the folder. A name may take up to 255 bytes:
  // a long one is shortened, at a character's start, to leave room for the
  // rest.
  size_t keep = std::min<size_t>(targetName_.size(), 200);
  while (keep > 0 && (static_cast<unsigned char>(targetName_[keep]) & 0xC0) == 0x80) --keep;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Even a 255-byte target fits: 1 + 200 + 9 + 8 makes 218 bytes.
    const std::string name = "." + targetName_.substr(0, keep) + ".velumar-" + randomSuffix();
    // Mode 0600 keeps the content from other users until commit sets the target's permissions.
    file_ = std::make_unique<cleanup::OutsideFile>(folderFd_, name, 0600, privateDir);
    // Only a name already taken is worth another suffix; success and every other error end the
    // loop.
    if (file_->error() != EEXIST) break;
  }
  if (file_->fd() < 0) throw EngineError(Failure::SaveFailed, shown_, std::strerror(file_->error()));
}

ReplacementFile::~ReplacementFile() {
  // The file was made with the folder's descriptor, so it goes before that is closed.
  file_.reset();
  if (folderFd_ >= 0) ::close(folderFd_);
}

const std::string& ReplacementFile::name() const { return file_->name(); }

void ReplacementFile::fill(const std::string& from) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw EngineError(Failure::SaveFailed, shown_, std::string("written file: ") + std::strerror(errno));
  const int fd = file_->fd();
  // Emptying and rewinding first lets a second fill replace the first instead of adding to it.
  bool ok = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
  char buffer[1 << 16];
  for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      // An interrupted read leaves `ok` true and is tried again; any other error ends the loop.
      ok = errno == EINTR;
      continue;
    }
    ok = writeAll(fd, std::string_view(buffer, static_cast<size_t>(n)));
  }
  // Kept before the close, which may change errno.
  const int saved = errno;
  ::close(in);
  if (!ok) throw EngineError(Failure::SaveFailed, shown_, std::string("new file: ") + std::strerror(saved));
}

// The steps run from check to flush to owner and permissions, with the rename last, so that the
// target's name only ever leads to a finished file.
void ReplacementFile::commit() {
  const auto fail = [&](const char* what) {
    // The message takes its reason from errno, so a caller without a failed system call sets errno
    // first.
    const std::string detail = std::string(what) + ": " + std::strerror(errno);
    throw EngineError(Failure::SaveFailed, shown_, detail);
  };
  // The target must still be the file that was opened, not something put
  // in its place since.
  struct stat now {};
  if (::fstatat(folderFd_, targetName_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) fail("target");
  // Device and inode together identify a file; the same name alone would not show a swap.
  if (now.st_dev != original_.st_dev || now.st_ino != original_.st_ino) {
    errno = EEXIST;
    fail("the target was replaced during the job");
  }
  const int fd = file_->fd();
  struct stat written {};
  // An empty result counts as a failure. The flush comes before the rename, so that a crash cannot
  // leave the target's name on content not yet on disk.
  if (::fstat(fd, &written) != 0 || written.st_size == 0 || ::fsync(fd) != 0) {
    if (errno == 0) errno = EIO;
    fail("new file");
  }
  // Keeping the owner takes privileges; without them the file becomes ours.
  if (written.st_uid != original_.st_uid || written.st_gid != original_.st_gid)
    if (::fchown(fd, original_.st_uid, original_.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), original_.st_gid);
  // Comes after the change of owner, which can clear the set-user-ID and set-group-ID bits.
  if (::fchmod(fd, original_.st_mode & 07777) != 0) fail("permissions");
  if (!file_->renameOver(targetName_)) fail("rename");
  ::fsync(folderFd_);
}

namespace {

// A field of a lock file, escaped as the office reads it.
std::string lockField(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A comma, semicolon or backslash would otherwise end or alter the field: "a,b" becomes
    // "a\,b".
    if (c == ',' || c == ';' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string lockEntry(const std::string& privateDir) {
  std::string user = std::to_string(::geteuid());
  // A user without an entry in the password database is shown by the numeric ID.
  if (const passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  char when[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%d.%m.%Y %H:%M", &local);
  // The owner name must stay first and unescaped, as lockHolder compares the text before the first
  // comma with it.
  return std::string(kLockOwnerName) + "," + lockField(user) + "," + lockField(host) + "," + when + "," +
         lockField("file://" + privateDir) + ";";
}

// The first field of a lock file: who holds it.
std::string lockHolder(int folderFd, const std::string& name) {
  // The lock file may be anyone's: a link is not followed and a pipe does not block.
  const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  char head[64] = {};
  const ssize_t n = ::read(fd, head, sizeof head - 1);
  ::close(fd);
  // An unreadable or empty file gives an empty holder, which never equals kLockOwnerName, so the
  // target counts as locked by another program.
  const std::string text(head, n > 0 ? static_cast<size_t>(n) : 0);
  return text.substr(0, text.find(','));
}

}  // namespace

TargetLock::TargetLock(const std::string& target, const std::string& shownPath, const std::string& privateDir) {
  std::string name;
  folderFd_ = openFolderOf(target, name);
  if (folderFd_ < 0) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  struct stat st {};
  // Anything under this name counts, whatever its type. The destructor does not run when a
  // constructor throws, so the folder is closed by hand before each throw from here on.
  if (::fstatat(folderFd_, ("~$" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ::close(folderFd_);
    throw EngineError(Failure::Locked, shownPath, "Excel's owner file beside it");
  }
  const std::string lockName = ".~lock." + name + "#";
  // A name too long to take a lock file's additions cannot be locked by
  // the desktop office either; such a target goes without.
  if (lockName.size() > NAME_MAX) return;
  // Creating the file is itself the test for another holder: EEXIST means that the target is
  // taken, with no gap between looking and locking.
  file_ = std::make_unique<cleanup::OutsideFile>(folderFd_, lockName, 0644, privateDir);
  if (file_->fd() < 0 || !writeAll(file_->fd(), lockEntry(privateDir))) {
    // The reason is saved first, since removing the file and closing the folder may change errno.
    const int saved = file_->fd() < 0 ? file_->error() : errno;
    file_.reset();
    // Reads the holder through the folder's descriptor, so it must come before the close.
    const bool ours = saved == EEXIST && lockHolder(folderFd_, lockName) == kLockOwnerName;
    ::close(folderFd_);
    if (saved == EEXIST)
      throw EngineError(ours ? Failure::InUse : Failure::Locked, shownPath, "lock file beside it");
    throw EngineError(Failure::ReadOnly, shownPath, std::string("lock file: ") + std::strerror(saved));
  }
}

TargetLock::~TargetLock() {
  // The lock file goes while the folder's descriptor is still open; after a name too long to lock
  // there is none.
  file_.reset();
  if (folderFd_ >= 0) ::close(folderFd_);
}

}  // namespace velumar::office::files
