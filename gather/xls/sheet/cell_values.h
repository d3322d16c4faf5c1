// The values a worksheet's cell records hold, as a reference from another
// workbook sees them: numbers, texts, booleans, errors, formula results.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "biff_records.h"
#include "link_table.h"
#include "shared_strings.h"

namespace velumar::xls {

class CellValues {
 public:
  // The cells of a sheet's own records (not of charts embedded in it); texts
  // of LABELSST from `strings`. Throws FormatError for a cell record that
  // does not parse.
  static CellValues read(const Records& sheet, const SharedStringTable& strings);
  // An empty value for a cell that holds none.
  CachedValue at(std::uint16_t row, std::uint16_t col) const;
  // The cells of an area that hold a value, row by row: as many steps as the
  // sheet has cells there, however large the area.
  void forEachIn(std::uint16_t rowFirst, std::uint16_t rowLast, std::uint16_t colFirst, std::uint16_t colLast,
                 const std::function<void(std::uint16_t row, std::uint16_t col, const CachedValue&)>& f) const;

 private:
  std::map<std::pair<std::uint16_t, std::uint16_t>, CachedValue> cells_;
};

// The text of a stored shared string.
std::string textOf(const SharedString& s);

}  // namespace velumar::xls
