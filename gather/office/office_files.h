// What the office engine checks and does on the file system itself, before
// and after the office touches a file. No UNO here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velumar::office::files {

// The path made absolute against the current folder.
std::string absolute(const std::string& path);
// The part behind the last "/"; the folder part, "/" for the root.
std::string fileName(const std::string& path);
std::string folderOf(const std::string& absolutePath);
// Whether the file name ends in ".<ext>", ignoring ASCII case.
bool hasExtension(const std::string& path, std::string_view ext);
// The file name without its last extension.
std::string stem(const std::string& path);

struct FileState {
  std::uintmax_t size = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// The state of a regular file that can be opened for reading; throws
// EngineError FileMissing or FileUnreadable (also for a folder) naming `path`.
FileState readableFile(const std::string& path);

// Whether another program has the file open: LibreOffice's ".~lock.<name>#"
// or Excel's "~$<name>" beside it.
bool lockedByOther(const std::string& absolutePath);

// Whether the file can be replaced in place: the file is writable and so is
// its folder (the new version is written beside it first). A file or folder
// without any write permission bit counts as read-only even where the
// permissions would let the user write it anyway (root), as Excel honours
// the read-only attribute.
bool replaceableInPlace(const std::string& absolutePath, const FileState& state);

// Whether the file starts like a workbook's container (an OLE2 compound
// file, as .xls, or a ZIP archive, as .xlsx): one the office reads as
// anything else is damaged.
bool workbookContainer(const std::string& path);

// The encoding of a text file as Excel would read it on a Japanese system,
// except that UTF-8 is recognised also without a byte order mark.
enum class TextEncoding { Utf8, ShiftJis };
TextEncoding textEncoding(std::string_view bytes);
bool validUtf8(std::string_view bytes);

// A new file beside a target, to be renamed over it once complete. The
// target's folder and permissions are found through symbolic links.
class ReplacementFile {
 public:
  // Throws EngineError(SaveFailed) naming `shownPath`.
  ReplacementFile(const std::string& target, const std::string& shownPath);
  // Removes the new file unless it was committed.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& path() const { return path_; }
  // Makes the new file a copy of another one.
  void fill(const std::string& from);
  // Flushes the new file to disk, gives it the target's permissions (and
  // owner, where allowed), renames it over the target and flushes the
  // folder. Throws EngineError(SaveFailed); the target is then untouched.
  void commit();

 private:
  std::string target_;  // resolved
  std::string shown_;
  std::string path_;
  int fd_ = -1;  // the new file, open since it was made
  bool committed_ = false;
};

}  // namespace velumar::office::files
