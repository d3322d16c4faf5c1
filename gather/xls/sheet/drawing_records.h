// The drawing records of a copied substream (a worksheet's, or an embedded
// chart's of its own): the drawing itself, carried by its MSODRAWING records
// and the CONTINUE records behind them, handed whole to CopyMaps::drawing at
// the substream's end; the text objects between its records; and the shape
// selection, whose shape ids follow the drawing's.
#pragma once

#include <cstddef>
#include <vector>

#include "sheet_copy.h"

namespace velumar::xls {

class SheetDrawing {
 public:
  // Record `index` carries the drawing on (an MSODRAWING, or a CONTINUE
  // record straight behind one of its records).
  void add(const Records& records, std::size_t index);
  // Whether the drawing's last container goes on beyond its data so far:
  // then CONTINUE records behind an OBJ or a TXO carry it on too.
  bool incomplete() const;
  // Record `index` is an MSODRAWINGSELECTION of this substream.
  void select(std::size_t index) { selections_.push_back(index); }
  // At the substream's EOF: each drawing container through maps.drawing and
  // back into its records, then the selection's shape ids renumbered as the
  // drawing's were (0 for an id that names none of its shapes). Throws
  // FormatError for a drawing or a selection that does not parse.
  void finish(Records& records, const CopyMaps& maps);

  bool mayGoOn = false;  // a CONTINUE record here would be the drawing's

 private:
  std::vector<std::size_t> records_;  // the records the drawing lies in
  Bytes data_;                        // their data, joined
  std::vector<std::size_t> selections_;
};

// The TXO at `index`: its link's formula, the font of an empty text in the
// record, the fonts of its runs in the CONTINUE records behind it. Returns
// the index of its last record.
std::size_t copyTextObject(Records& records, std::size_t index, const CopyMaps& maps);

}  // namespace velumar::xls
