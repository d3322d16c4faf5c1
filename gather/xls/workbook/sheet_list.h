// A workbook's sheets in memory, in their order, each found by its id as
// fast as by its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "biff_records.h"
#include "link_table.h"
#include "sheet_maker.h"

namespace velumar::xls {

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
  // Or, `stream` empty, what makes its records as the workbook is written.
  std::shared_ptr<const SheetMaker> maker;
  // Where the records stood in the stream they were read from, to carry the
  // absolute positions INDEX holds over to where they stand now: from
  // readAt on, as in `stream`, but for records left out since (each as its
  // offset from readAt as read and its size in the stream, in order).
  std::uint64_t readAt = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> leftOut;

  Records records() const;
  std::uint64_t size() const { return maker ? maker->size() : stream.size(); }
};

// The sheets in order, with a gap where the last one was put in: a job puts
// its copies one after another at one place (in front of the first sheet,
// or behind the last), so each copy moves no sheet but the gap's
// neighbours, and the place of a sheet of a given id is known without a
// search. The ids are those a workbook hands out, from 1 upwards, each
// once.
class SheetList {
 public:
  template <class Sheet, class List>
  class Iterator {
   public:
    Iterator(List* list, std::size_t at) : list_(list), at_(at) {}
    Sheet& operator*() const { return (*list_)[at_]; }
    Sheet* operator->() const { return &(*list_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    List* list_;
    std::size_t at_;
  };
  using iterator = Iterator<WorkbookSheet, SheetList>;
  using const_iterator = Iterator<const WorkbookSheet, const SheetList>;

  std::size_t size() const { return slots_.size() - gapSize(); }
  bool empty() const { return size() == 0; }
  const WorkbookSheet& operator[](std::size_t i) const { return *slots_[slot(i)]; }
  WorkbookSheet& operator[](std::size_t i) { return *slots_[slot(i)]; }
  const WorkbookSheet& at(std::size_t i) const { return (*this)[checked(i)]; }
  WorkbookSheet& at(std::size_t i) { return (*this)[checked(i)]; }
  const WorkbookSheet& front() const { return (*this)[0]; }
  const WorkbookSheet& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size()); }

  // The place of the sheet of this id; nullopt when there is none.
  std::optional<std::size_t> indexOf(SheetId id) const;

  void push_back(WorkbookSheet&& sheet) { insert(size(), std::move(sheet)); }
  void insert(std::size_t position, WorkbookSheet&& sheet);

 private:
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  std::size_t gapSize() const { return gapEnd_ - gapBegin_; }
  std::size_t slot(std::size_t i) const { return i < gapBegin_ ? i : i + gapSize(); }
  std::size_t checked(std::size_t i) const;
  void moveGapTo(std::size_t position);
  void widenGap();
  void placed(std::size_t slot);

  // The sheets, with empty slots [gapBegin_, gapEnd_) amid them.
  std::vector<std::unique_ptr<WorkbookSheet>> slots_;
  std::size_t gapBegin_ = 0, gapEnd_ = 0;
  std::vector<std::size_t> slotOf_;  // by sheet id
};

}  // namespace velumar::xls
