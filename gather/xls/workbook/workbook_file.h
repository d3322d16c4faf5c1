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

struct WorkbookSheet {
  SheetId id = 0;
  std::string name;       // UTF-8, as it stands now
  std::string fileName;   // as the file it was read from has it
  Bytes storedName;       // fileName as BOUNDSHEET stored it, written back while the name is that
  std::uint8_t visibility = 0;  // BOUNDSHEET hsState: 0 visible, 1 hidden, 2 very hidden
  std::uint8_t kind = 0;        // BOUNDSHEET dt: 0 worksheet or dialog, 1 macro sheet, 2 chart
  bool worksheet = false;       // a worksheet proper (no dialog, chart or macro sheet)
  // Its records, BOF ... EOF, as the workbook stream holds them: a part of
  // the stream it was read from, which the sheets read with it share, or a
  // copy's block of its own; never a record apiece, as a job may gather
  // thousands of sheets.
  std::span<const std::uint8_t> stream;
  std::shared_ptr<const Bytes> streamBytes;  // what `stream` lies in
  // Where the records stood in the stream they were read from, to carry the
  // absolute positions INDEX holds over to where they stand now: from
  // readAt on, as in `stream`, but for records left out since (each as its
  // offset from readAt as read and its size in the stream, in order).
  std::uint64_t readAt = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> leftOut;

  Records records() const { return readRecords(stream); }
};

// A workbook's sheets in their order. Each is held apart, so that a copy
// put in front of thousands of others moves none of them.
class SheetList {
 public:
  template <class Sheet, class Base>
  class Iterator {
   public:
    explicit Iterator(Base at) : at_(at) {}
    Sheet& operator*() const { return **at_; }
    Sheet* operator->() const { return at_->get(); }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    Base at_;
  };
  using Items = std::vector<std::unique_ptr<WorkbookSheet>>;
  using iterator = Iterator<WorkbookSheet, Items::const_iterator>;
  using const_iterator = Iterator<const WorkbookSheet, Items::const_iterator>;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const WorkbookSheet& operator[](std::size_t i) const { return *items_[i]; }
  WorkbookSheet& operator[](std::size_t i) { return *items_[i]; }
  const WorkbookSheet& at(std::size_t i) const { return *items_.at(i); }
  WorkbookSheet& at(std::size_t i) { return *items_.at(i); }
  const WorkbookSheet& front() const { return *items_.front(); }
  const WorkbookSheet& back() const { return *items_.back(); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }
  iterator begin() { return iterator(items_.begin()); }
  iterator end() { return iterator(items_.end()); }

  void push_back(WorkbookSheet&& sheet) { items_.push_back(std::make_unique<WorkbookSheet>(std::move(sheet))); }
  void insert(std::size_t position, WorkbookSheet&& sheet) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position),
                  std::make_unique<WorkbookSheet>(std::move(sheet)));
  }

 private:
  Items items_;
};

class CompoundFile;

class WorkbookFile {
 public:
  // Throws NotBiff8Error, EncryptedError or FormatError.
  static WorkbookFile read(std::span<const std::uint8_t> file);
  static WorkbookFile read(Bytes&& file);  // keeps the bytes it is given
  // A workbook made in memory, from its workbook stream alone; written, it
  // becomes a compound file of that one stream.
  static WorkbookFile readStream(Bytes&& stream);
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

  // Whether anything changed since read.
  bool changed() const { return changed_; }
  // The file with the workbook stream written afresh; the original bytes
  // when nothing changed.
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
  static WorkbookFile fromStream(std::shared_ptr<Bytes> stream, std::string streamName);
  // The compound file to write the workbook stream into.
  CompoundFile container() const;

  CopyState& copyStateInto(WorkbookFile& target);
  // The globals as written; where `asRead[i]` is set, record i is that
  // record of the globals as read, its data not copied.
  Records writeGlobals(const std::vector<std::uint64_t>& sheetSizes, std::vector<const Record*>& asRead) const;

  Bytes original_;              // the file as read; empty for one made from its stream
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
  bool coloursKept_ = false;           // the palette slots and drawing ids its own sheets use are known
  bool changed_ = false;
};

}  // namespace velumar::xls
