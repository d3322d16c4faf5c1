// The spreadsheet application as the gather job sees it: a small slice of
// Excel's object model (Application, Workbooks, Workbook, Sheets, Worksheet)
// plus the binding of a file path to the workbook that serves it.
//
// The job is written against these classes only, so any engine that provides
// them can stand behind it: the LibreOffice implementation in office/, an
// in-memory double in the tests, Excel's automation server on Windows.
//
// Strings are UTF-8. Positions are counted from 1, as in Excel. Every
// operation either does what it promises or throws EngineError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velumar::sheets {

class Worksheet;
class Workbook;

// Why an operation failed; the job turns this into the user's message.
enum class Failure {
  EngineUnavailable,  // the application cannot be started or reached
  EngineMissing,      // the job needs an application that is not installed
  EngineLost,         // it died or stopped answering during the job
  FileMissing,        // no such file
  FileUnreadable,     // exists but cannot be read (rights, a folder, ...)
  NotSpreadsheet,     // read, but it is not a spreadsheet of a known kind
  CannotOpen,         // a spreadsheet that does not open: protected or damaged
  ReadOnly,           // the target cannot be written in place
  ReadOnlyRecommended,  // the target asks to be opened for reading only
  Locked,             // the target is open in another program
  NotWorksheet,       // a sheet of a source is not a worksheet
  CopyFailed,         // a sheet could not be copied into the target
  SaveFailed,         // the target could not be written
  InUse,              // the target is held by another job of this program
  TooManyRows,        // a CSV source has rows beyond an .xls sheet's last
  TooManyColumns,     // a CSV source has columns beyond an .xls sheet's last
  CellTooLong,        // a CSV source has a cell longer than an .xls cell holds
  NoTempSpace,        // the application cannot start: the temporary folder is full
  UnsafeTempFolder,   // others could swap what the job keeps in the temporary folder
  TargetChanged,      // the target was changed by someone else during the job
  SourceChanged,      // a source read more than once was changed by someone else between the reads
  DiskFull,           // the target's file system has no room for the job's files
  DrawingsFull,       // the target cannot number the drawings of more sheets (4,094 at most)
  FileTooLarge,       // larger than any file a job reads (file_checks.h)
  WouldLoseTargetParts,  // the job needs another application, whose save would lose parts of the target
};

// Parts of a target that another application's save would not keep
// (Failure::WouldLoseTargetParts), as bits.
enum TargetPart : unsigned {
  kMacros = 1u << 0,        // a VBA project, macro or dialog sheets
  kOtherStreams = 1u << 1,  // streams and storages beside the workbook (a revision log, embedded objects)
  kDrawings = 1u << 2,      // shapes, pictures, charts, notes
  kBuiltInNames = 1u << 3,  // print areas and titles, filter ranges
};

// Another program's lock file beside a file, and whom it names, as far as
// it tells (empty where it does not).
struct LockFileOwner {
  std::string file;         // its name, in the file's folder
  std::string user = {};
  std::string host = {};
  std::string time = {};  // when it was made, as the lock file gives it
  bool operator==(const LockFileOwner&) const = default;
};

class EngineError : public std::runtime_error {
 public:
  EngineError(Failure failure, std::string path, const std::string& detail = {})
      : std::runtime_error(detail), failure_(failure), path_(std::move(path)) {}
  Failure failure() const { return failure_; }
  // The file concerned, if any, as the caller named it.
  const std::string& path() const { return path_; }
  // Whether that file is a source, whatever the job was working on when the
  // engine found out (an engine may do work of a source later).
  bool ofSource() const { return ofSource_; }
  EngineError& markOfSource() {
    ofSource_ = true;
    return *this;
  }
  // Whether the engine does not take this job (a file it does not read, a
  // record it does not copy, tables that cannot take a copy) where another
  // engine may: the job may start again there.
  bool notTaken() const { return notTaken_; }
  EngineError& markNotTaken() {
    notTaken_ = true;
    return *this;
  }
  // For WouldLoseTargetParts: the TargetPart bits that would be lost.
  unsigned targetParts() const { return targetParts_; }
  EngineError& withTargetParts(unsigned parts) {
    targetParts_ = parts;
    return *this;
  }
  // For Failure::Locked: the lock file that holds the file, where it is
  // another program's.
  const std::optional<LockFileOwner>& lockFile() const { return lockFile_; }
  EngineError& withLockFile(LockFileOwner owner) {
    lockFile_ = std::move(owner);
    return *this;
  }

 private:
  Failure failure_;
  std::string path_;
  bool ofSource_ = false;
  bool notTaken_ = false;
  unsigned targetParts_ = 0;
  std::optional<LockFileOwner> lockFile_;
};

// A sheet of any kind: a worksheet, or a chart sheet that can only serve as
// the anchor of a copy.
class Sheet {
 public:
  virtual ~Sheet() = default;
  virtual std::string name() const = 0;
  // This sheet as a worksheet, or nullptr for a sheet of another kind.
  virtual Worksheet* asWorksheet() = 0;
};

class Worksheet : public Sheet {
 public:
  // The sheet bears the new name in its own workbook. On a source that is
  // open read-only this changes the open workbook only, never its file.
  virtual void setName(const std::string& name) = 0;
  // A copy of this sheet, bearing its name, goes directly in front of or
  // behind the anchor, in the anchor's workbook. When that workbook already
  // holds a sheet of the name, the copy is named as Excel names it
  // ("Name (2)", see sheet_names.h).
  virtual void copyBefore(Sheet& anchor) = 0;
  virtual void copyAfter(Sheet& anchor) = 0;
};

// All sheets of a workbook, of every kind, in their order.
class Sheets {
 public:
  virtual ~Sheets() = default;
  virtual std::int32_t count() = 0;
  virtual std::unique_ptr<Sheet> item(std::int32_t position) = 0;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // The file name with its extension, as Excel gives it.
  virtual std::string name() = 0;
  virtual std::unique_ptr<Sheets> sheets() = 0;
  // Closes without saving: changes made in this instance are discarded.
  virtual void close() = 0;
  // Writes the workbook to its own file, in its own format.
  virtual void save() = 0;
};

// The workbooks open in one application instance.
class Workbooks {
 public:
  virtual ~Workbooks() = default;
  // Opens a workbook for writing; it is then reachable by item(file name).
  virtual std::shared_ptr<Workbook> open(const std::string& path) = 0;
  // The open workbook of that file name (as Excel, ignoring case).
  virtual std::shared_ptr<Workbook> item(const std::string& name) = 0;
  // Closes every open workbook without saving. Used when a job fails.
  virtual void closeAll() = 0;
};

class Application {
 public:
  // Destroying an application that has not quit ends it all the same.
  virtual ~Application() = default;
  virtual void setDisplayAlerts(bool on) = 0;
  virtual std::unique_ptr<Workbooks> workbooks() = 0;
  // The file-moniker binding: the workbook that serves this path, opened in
  // this instance for reading only. Its file is never written.
  virtual std::shared_ptr<Workbook> bind(const std::string& path) = 0;
  virtual void quit() = 0;
};

// Starts a new instance of an application of the job's own.
using ApplicationStarter = std::function<std::unique_ptr<Application>()>;

}  // namespace velumar::sheets
