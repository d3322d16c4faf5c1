// A copied sheet's cells whose dates move into a target that counts its
// days from another year (CopyMaps::dayShift): each date keeps its day, and
// where a shifted date no longer fits its RK the cell becomes a NUMBER
// record, the sheet's DBCELL offsets and INDEX positions following.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "sheet_copy.h"

namespace velumar::xls {

class DateShift {
 public:
  explicit DateShift(const CopyMaps& maps) : maps_(maps) {}
  bool active() const { return maps_.dayShift != 0 && maps_.isDate; }
  // The dates of the cell record at `index`, shifted before its format is
  // renumbered (isDate asks about the source's XF).
  void shift(Records& records, std::size_t index);
  // Puts the NUMBER records in, and brings the sheet's DBCELL offsets and
  // INDEX positions up to where the records now stand.
  void lengthen(Records& records) const;

 private:
  void shiftNumber(std::span<std::uint8_t> d, std::size_t at) const;
  std::optional<double> shiftRk(std::span<std::uint8_t> d, std::size_t at) const;

  const CopyMaps& maps_;
  // Cells whose shifted dates no RK of their kind holds, by their record:
  // the value for each cell of it, or none where the cell stays RK.
  std::map<std::size_t, std::vector<std::optional<double>>> numbers_;
};

}  // namespace velumar::xls
