// What the workbook file's reading, its copies' insertion and its writing
// share: its tables, the maps kept from one copy to the next, and walks
// over a sheet's records. Internal to the workbook layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "biff_ids.h"
#include "biff_records.h"
#include "cell_values.h"
#include "drawing_group.h"
#include "link_table.h"
#include "shared_strings.h"
#include "style_tables.h"
#include "workbook_file.h"

namespace velumar::xls {

struct WorkbookFile::Tables {
  StyleTables styles;
  SharedStringTable strings;
  std::size_t sstBegin = 0, sstEnd = 0;  // SST, its CONTINUEs and EXTSST; empty where it goes
  std::uint64_t sstReadAt = 0;           // its stream position as read
  LinkTable links;
  DrawingGroup drawings;
  std::size_t drawingsBegin = 0, drawingsEnd = 0;
};

struct WorkbookFile::CopyState {
  StyleMerger styles;
  std::vector<std::uint32_t> strings;  // target index + 1 of each source string, 0 until used
  std::map<std::size_t, CellValues> values;  // of the source's sheets by position, as references reach them
  std::vector<std::string> sourceNames;      // its sheets' names as its file has them, in order
};

namespace workbook_detail {

// Applies `f` to each record of the sheet itself, not of a chart embedded in it.
template <class F>
void forOwnRecords(const Records& records, F&& f) {
  int depth = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].id == rid::kBof) ++depth;
    if (depth == 1) f(records[i], i);
    if (records[i].id == rid::kEof) --depth;
  }
}

// The same over a sheet's stream: `f(id, data, offset)`, offset that of the
// record's header.
template <class Byte, class F>
void forOwnRecords(std::span<Byte> stream, F&& f) {
  int depth = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint16_t id = u16(stream, at);
    const std::uint16_t size = u16(stream, at + 2);
    need(stream, at + 4, size);
    if (id == rid::kBof) ++depth;
    if (depth == 1) f(id, stream.subspan(at + 4, size), at);
    if (id == rid::kEof) --depth;
    at += 4 + size;
  }
}

// Offsets of a sheet's records as read, from the offsets where they stand
// now: `next(size)` takes the records in order (their sizes as read),
// stepping over those left out.
class ReadOffsets {
 public:
  explicit ReadOffsets(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut) : leftOut_(leftOut) {}
  std::uint64_t next(std::uint64_t size) {
    while (gap_ < leftOut_.size() && leftOut_[gap_].first <= now_ + shift_) shift_ += leftOut_[gap_++].second;
    const std::uint64_t read = now_ + shift_;
    now_ += size;
    return read;
  }

 private:
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut_;
  std::size_t gap_ = 0;
  std::uint64_t now_ = 0, shift_ = 0;
};

}  // namespace workbook_detail

}  // namespace velumar::xls
