// The drawing records of a copied substream (a worksheet's, or an embedded
// chart's of its own): the drawing itself, carried by its MSODRAWING records
// and the CONTINUE records behind them, handed whole to CopyMaps::drawing at
// the substream's end; the text objects between its records; and the shape
// selection, whose shape ids follow the drawing's.
#pragma once

#include <cstddef>
#include <vector>

#include "sheet_copy.h"
#include "sheet_records.h"

namespace velumar::xls {

class SheetDrawing {
 public:
  // The record at `at` carries the drawing on (an MSODRAWING, or a CONTINUE
  // record straight behind one of its records).
  void add(const SheetRecords& sheet, std::size_t at);
  // Whether the drawing's last container goes on beyond its data so far:
  // then CONTINUE records behind an OBJ or a TXO carry it on too.
  bool incomplete() const { return headerBytes_ > 0 || nextContainer_ > size_; }
  // The record at `at` is an MSODRAWINGSELECTION of this substream.
  void select(std::size_t at) { selections_.push_back(at); }
  // At the substream's EOF: each drawing container through maps.drawing and
  // back into its records, then the selection's shape ids renumbered as the
  // drawing's were (0 for an id that names none of its shapes). Throws
  // FormatError for a drawing or a selection that does not parse.
  void finish(const SheetRecords& sheet, const CopyMaps& maps);

  bool mayGoOn = false;  // a CONTINUE record here would be the drawing's

 private:
  // Each drawing container of `data` (the whole drawing) through maps.drawing.
  void adopt(std::span<std::uint8_t> data, const CopyMaps& maps);

  // The records the drawing lies in, brought together only at the end and
  // only where it lies in more than one.
  std::vector<std::size_t> records_;
  std::size_t size_ = 0;            // bytes of their data
  std::size_t nextContainer_ = 0;   // where the next top-level container begins in it
  std::uint8_t header_[8] = {};     // that container's header, as far as it has come
  std::size_t headerBytes_ = 0;     // of it, where it is cut by the end of the data so far
  std::vector<std::size_t> selections_;
  std::vector<ShapeIdMap> shapes_;  // how each container's shape ids were renumbered
};

// The TXO at `at`: its link's formula, the font of an empty text in the
// record, the fonts of its runs in the CONTINUE records behind it. Returns
// the position of its last record.
std::size_t copyTextObject(const SheetRecords& sheet, std::size_t at, const CopyMaps& maps);

}  // namespace velumar::xls
