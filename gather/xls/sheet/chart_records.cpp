// Records of charts (chart sheets and charts embedded in a worksheet) that
// name the workbook's fonts, number formats and palette. A chart's cell
// records are its cache of series values, not cells: their format field is
// no workbook format, and the catalogue leaves them as they are.
#include "biff_ids.h"
#include "record_renumbering.h"

namespace velumar::xls::renumber {

void fontX(const CopyMaps& maps, Span d) { fontAt(maps, d, 0); }

// FBI and FBI2: sizes, then the font.
void fbi(const CopyMaps& maps, Span d) { fontAt(maps, d, 8); }

void iFmt(const CopyMaps& maps, Span d) { numberFormatAt(maps, d, 0); }

// BRAI: id, rt, flags, ifmt, then its formula.
void brai(const CopyMaps& maps, Span d) {
  numberFormatAt(maps, d, 4);
  remapRecordFormulas(rid::kBrai, d, maps.tokens);
}

// ALRUNS: cRuns, then runs of (ich, ifnt).
void alRuns(const CopyMaps& maps, Span d) {
  const std::size_t runs = u16(d, 0);
  for (std::size_t k = 0; k < runs; ++k) fontAt(maps, d, 2 + 4 * k + 2);
}

// FRTFONTLIST: a future record header, cfont, then (flags, font) per font.
void frtFontList(const CopyMaps& maps, Span d) {
  const std::size_t fonts = u16(d, 6);
  for (std::size_t k = 0; k < fonts; ++k) fontAt(maps, d, 8 + 4 * k + 2);
}

void lineFormat(const CopyMaps& maps, Span d) { colourAt(maps, d, 10); }

// AREAFORMAT and MARKERFORMAT: two RGB colours, two words, then the
// foreground's and the background's palette index.
void areaFormat(const CopyMaps& maps, Span d) {
  colourAt(maps, d, 12);
  colourAt(maps, d, 14);
}

// TEXT and TICK: the text's palette index behind their fixed fields.
void textColour(const CopyMaps& maps, Span d) { colourAt(maps, d, 26); }

}  // namespace velumar::xls::renumber
