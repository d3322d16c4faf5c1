// What the office engine checks and does on the file system itself, before
// and after the office touches a file. No UNO here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "job_cleanup.h"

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

// The encoding of a text file as Excel would read it on a Japanese system:
// UTF-16 and UTF-8 by their byte order marks, Shift_JIS otherwise, except
// that UTF-8 is recognised also without a mark.
enum class TextEncoding { Utf8, ShiftJis, Utf16Le, Utf16Be };
TextEncoding textEncoding(std::string_view bytes);
bool validUtf8(std::string_view bytes);

// An .xls sheet holds 65,536 rows of 256 columns, and at most 32,767
// characters in a cell; the office cuts whatever a CSV file has beyond that
// when it saves. Throws EngineError TooManyRows, TooManyColumns or
// CellTooLong naming `shownPath` for a file with a non-empty cell beyond
// these, counted as the office's CSV import counts: fields quoted with
// double quotes may hold separators and line breaks; CR, LF and CR LF each
// end a line, and the last line needs no ending.
inline constexpr long kMaxSheetRows = 65536;
inline constexpr long kMaxSheetColumns = 256;
inline constexpr long kMaxCellText = 32767;
void checkCsvFitsSheet(std::string_view bytes, TextEncoding encoding, const std::string& shownPath);

// A new file beside a target, to be renamed over it once complete. The
// target's folder and permissions are found through symbolic links once, at
// the start; from then on the folder is reached through a descriptor and
// every change goes through descriptors, so a name someone else swaps in
// that folder redirects nothing. `privateDir` is the job's private folder,
// where the file is recorded for the cleanup of an interrupted job.
class ReplacementFile {
 public:
  // Throws EngineError(SaveFailed) naming `shownPath`.
  ReplacementFile(const std::string& target, const std::string& shownPath, const std::string& privateDir);
  ~ReplacementFile();  // removes the new file unless it was committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The new file's name in the target's folder.
  const std::string& name() const;
  // Makes the new file a copy of another one.
  void fill(const std::string& from);
  // Flushes the new file to disk, gives it the target's permissions (and
  // owner, where allowed), renames it over the target and flushes the
  // folder. Throws EngineError(SaveFailed); the target is then untouched.
  void commit();

 private:
  std::string shown_;
  std::string targetName_;
  int folderFd_ = -1;
  struct stat original_ {};
  std::unique_ptr<cleanup::OutsideFile> file_;
};

// The lock of a target for the length of a job, in the desktop office's own
// format (".~lock.<name>#" beside it), which that office's users see as the
// file being in use; Excel's owner file ("~$<name>") is honoured as well.
// A file name too long for the lock file's name goes without one.
class TargetLock {
 public:
  // Throws EngineError naming `shownPath`: InUse when another job of this
  // program holds the target, Locked when another program does.
  TargetLock(const std::string& target, const std::string& shownPath, const std::string& privateDir);
  ~TargetLock();  // removes the lock file
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  int folderFd_ = -1;
  std::unique_ptr<cleanup::OutsideFile> file_;
};

// The name in a lock file that marks a job of this program.
inline constexpr char kLockOwnerName[] = "Velumar";

}  // namespace velumar::office::files
