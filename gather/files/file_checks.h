// What a job checks of a file before any engine reads or writes it: that it
// is there and readable, that it can be replaced in place, what container
// its first bytes show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "owned_fd.h"

namespace velumar::files {

struct FileState {
  std::uintmax_t size = 0;
  // No write permission bit; on Windows, the read-only attribute.
  bool readOnly = false;
};

// The largest file a job reads: far beyond any real workbook, or any CSV
// file whose cells an .xls sheet takes in, and short of what would exhaust
// memory (a sparse file, a device's endless bytes under a workbook's name).
inline constexpr std::uintmax_t kMostFileSize = std::uintmax_t{1} << 30;

// The state of a regular file of at most kMostFileSize that the user may
// read, looked at without opening it; throws EngineError FileMissing,
// FileUnreadable (also for a folder, a FIFO or a device) or FileTooLarge
// naming `path`.
FileState readableFile(const std::string& path);

// The whole of such a file, read through the one descriptor that was
// checked: opened without blocking (a FIFO under the name never holds the
// job up), and read no further than kMostFileSize should it grow meanwhile.
// Throws as readableFile does, naming `shownPath`; std::bad_alloc when
// memory runs out.
void readWholeFile(const std::string& path, const std::string& shownPath, std::string& out);
void readWholeFile(const std::string& path, const std::string& shownPath, std::vector<std::uint8_t>& out);

// Such a file opened for reading in parts (readUpTo), checked as
// readWholeFile checks it; `state` gets what was checked. Throws as
// readWholeFile does.
OwnedFd openReadableFile(const std::string& path, const std::string& shownPath, FileState& state);

// Whether the file can be replaced in place: the file is writable and so is
// its folder (the new version is written beside it first). A file or folder
// without any write permission bit counts as read-only even where the
// permissions would let the user write it anyway (root), as Excel honours
// the read-only attribute. (file_state.cpp, windows/file_state.cpp)
bool replaceableInPlace(const std::string& absolutePath, const FileState& state);

// The state of a file a job may write as its target, by every engine's
// rules: readable, not empty (saving writes a workbook, and an empty file is
// none) and replaceable in place. Throws EngineError FileMissing,
// FileUnreadable, NotSpreadsheet or ReadOnly, the last two naming
// `shownPath`.
FileState writableTarget(const std::string& absolutePath, const std::string& shownPath);

// Whether the file starts like a workbook's container (an OLE2 compound
// file, as .xls, or a ZIP archive, as .xlsx): one read as anything else is
// damaged.
bool workbookContainer(const std::string& path);

// Whether the file is named .xls and is, plainly, an Excel 97-2003 workbook:
// an OLE2 compound file whose first directory sector holds a large
// "Workbook" stream that starts with the BIFF8 record of a workbook. Read
// from a few sectors, without a type detection that reads much more of the
// file; any file that is not plainly one (a smaller stream, another layout,
// another name) gets false.
bool plainExcelWorkbook(const std::string& path);

}  // namespace velumar::files
