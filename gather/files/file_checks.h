// What a job checks of a file before any engine reads or writes it: that it
// is there and readable, that it can be replaced in place, what container
// its first bytes show.
#pragma once

#include <cstdint>
#include <string>

namespace velumar::files {

struct FileState {
  std::uintmax_t size = 0;
  // No write permission bit; on Windows, the read-only attribute.
  bool readOnly = false;
};

// The state of a regular file that can be opened for reading; throws
// EngineError FileMissing or FileUnreadable (also for a folder) naming `path`.
FileState readableFile(const std::string& path);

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
