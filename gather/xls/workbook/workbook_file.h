// One Excel 97-2003 (BIFF8) workbook file in memory: its globals' records,
// its tables, its sheets as record runs, and the file written back with
// sheets copied in from other workbooks. A copy is its source's records with
// their indices renumbered into this workbook's tables; the workbook's own
// sheets go back record for record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "biff_records.h"
#include "link_table.h"
#include "sheet_list.h"

namespace velumar::xls {

// The file is a workbook, but not one of Excel 97-2003 (an older BIFF, a
// compound file without a workbook stream).
class NotBiff8Error : public FormatError {
 public:
  using FormatError::FormatError;
};
// The workbook is encrypted (FILEPASS).
class EncryptedError : public FormatError {
 public:
  using FormatError::FormatError;
};

class CompoundFile;
class SharedStringTable;

class WorkbookFile {
 public:
  // Throws NotBiff8Error, EncryptedError or FormatError.
  static WorkbookFile read(std::span<const std::uint8_t> file);
  // Takes the bytes it is given: they are let go once the workbook
  // stream is out of them, whether or not the stream then reads.
  static WorkbookFile read(Bytes&& file);
  // A workbook made in memory, from its workbook stream alone; written, it
  // becomes a compound file of that one stream.
  static WorkbookFile readStream(Bytes&& stream);
  // The same of globals that hold no shared strings, with the table their
  // one sheet's cells refer to, that sheet made by `sheet` (a CSV file's).
  static WorkbookFile readStream(Bytes&& globals, SharedStringTable&& strings, std::shared_ptr<const SheetMaker> sheet);
  WorkbookFile(WorkbookFile&&) noexcept;
  WorkbookFile& operator=(WorkbookFile&&) noexcept;
  ~WorkbookFile();

  const SheetList& sheets() const { return sheets_; }
  // Renames a sheet in memory; the caller checks the name.
  void rename(std::size_t index, const std::string& name);

  bool readOnlyRecommended() const;  // FILESHARING's fReadOnlyRec
  bool writeReserved() const;        // a password is needed to write it
  bool structureProtected() const;   // PROTECT of the workbook's structure
  bool date1904() const;             // DATEMODE

  // Why a sheet of this workbook cannot be copied by this engine, or nullopt.
  std::optional<std::string> uncopyable(std::size_t index) const;

  // A copy of sheet `index` of `source` (the file at `sourcePath`) inserted
  // at `position` (from 0) under `name`; it becomes the active sheet.
  // Throws LimitError when this workbook's tables cannot take it in,
  // FormatError when the source's records do not parse. After a failure
  // this workbook is not to be saved.
  void insertCopy(WorkbookFile& source, std::size_t index, std::size_t position, const std::string& name,
                  const std::string& sourcePath);

  // The workbook is let go after its copies, never written (a CSV
  // source): its first copy's target takes in its shared strings at once,
  // and the records they were read from go.
  void letGoAfterCopies() { letGoAfterCopies_ = true; }

  // Whether anything changed since read.
  bool changed() const { return changed_; }
  // The file with the workbook stream written afresh, the rest of the
  // compound file as read.
  Bytes write() const;
  // The same file written to `fd` from its start, the workbook stream
  // sheet by sheet as it is made. Throws std::system_error when the file
  // cannot be written.
  void write(int fd) const;
  // The workbook stream alone; the second hands it to `put` piece by piece
  // as it is made.
  Bytes writeStream() const;
  void writeStream(const std::function<void(std::span<const std::uint8_t>)>& put) const;

 private:
  struct Tables;
  struct CopyState;
  WorkbookFile();
  static WorkbookFile fromStream(std::shared_ptr<Bytes> stream, std::string streamName,
                                 const std::shared_ptr<const SheetMaker>& madeSheet = {});
  // The compound file to write the workbook stream into.
  CompoundFile container() const;

  CopyState& copyStateInto(WorkbookFile& target);
  // The globals as written, for sheets of these sizes.
  struct WrittenGlobals;
  WrittenGlobals writeGlobals(const std::vector<std::uint64_t>& sheetSizes) const;

  // The compound file as read but for the workbook stream's bytes; none
  // for a workbook made from its stream.
  std::unique_ptr<CompoundFile> container_;
  std::string streamName_;      // of the workbook stream in the compound file
  Records globals_;             // BOF ... EOF
  SheetList sheets_;
  std::vector<SheetId> readOrder_;  // the sheets' ids as read, in order
  std::unique_ptr<Tables> tables_;
  // Maps of this workbook's tables into the workbook its sheets are copied
  // into, kept from one copy to the next.
  std::unique_ptr<CopyState> copyState_;
  const WorkbookFile* copyTarget_ = nullptr;
  SheetId nextId_ = 1;
  std::optional<SheetId> activeCopy_;  // the last copy made
  bool letGoAfterCopies_ = false;
  bool coloursKept_ = false;           // the palette slots and drawing ids its own sheets use are known
  bool changed_ = false;
};

}  // namespace velumar::xls
