// A worksheet whose records are not held but made as its workbook is
// written: a CSV file's sheet, made again from its file, so that a job
// never holds the records of a sheet of millions of cells.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "sheet_copy.h"

namespace velumar::xls {

class SheetMaker {
 public:
  using Put = std::function<void(std::span<const std::uint8_t>)>;
  virtual ~SheetMaker() = default;
  // The size of its records in the stream, BOF to EOF.
  virtual std::uint64_t size() const = 0;
  // Hands its records, BOF to EOF, to `put` in pieces of whole records.
  // Throws where they come out other than counted (the file changed).
  virtual void make(const Put& put) const = 0;
  // The same put behind `out`, for a walk that needs them whole.
  void appendTo(Bytes& out) const {
    out.reserve(out.size() + size());
    make([&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  }
  // The maker of a copy of the sheet, its indices renumbered through
  // `maps` as a copy of its records would be (each map called as that copy
  // calls it, so that the target's tables grow alike); nullptr where this
  // maker cannot renumber what `maps` asks (the copy is then made of its
  // records).
  virtual std::shared_ptr<const SheetMaker> copied(const CopyMaps& maps) const = 0;
};

}  // namespace velumar::xls
