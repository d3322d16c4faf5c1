// How the fields of a copied sheet's records go through its CopyMaps: one
// field at a time, and each kind of record that the record catalogue has
// renumbered on its own data (joined with its CONTINUE records where it has
// any). The catalogue names the record functions; the sheet's copy calls
// them through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "conditional_format_layout.h"
#include "sheet_copy.h"

namespace velumar::xls::renumber {

using Span = std::span<std::uint8_t>;

template <typename T>
T mapped(const std::function<T(T)>& map, T value) {
  return map ? map(value) : value;
}

// Each field is read before it is mapped, so that a record too short for it
// is refused with or without a map.
inline void xfAt(const CopyMaps& maps, Span d, std::size_t at) {
  const std::uint16_t value = u16(d, at);
  if (maps.xf) put16(d, at, maps.xf(value));
}
inline void fontAt(const CopyMaps& maps, Span d, std::size_t at) {
  const std::uint16_t value = u16(d, at);
  if (maps.font) put16(d, at, maps.font(value));
}
inline void numberFormatAt(const CopyMaps& maps, Span d, std::size_t at) {
  const std::uint16_t value = u16(d, at);
  if (maps.numberFormat) put16(d, at, maps.numberFormat(value));
}
inline void colourAt(const CopyMaps& maps, Span d, std::size_t at) {
  const std::uint16_t value = u16(d, at);
  if (maps.colour) put16(d, at, maps.colour(value));
}
// A palette index in a 32-bit field.
void colourAt32(const CopyMaps& maps, Span d, std::size_t at);
// A 7-bit palette index at bit `shift` of the little-endian word of `width`
// bytes at `at`.
void colourBits(const CopyMaps& maps, Span d, std::size_t at, std::size_t width, unsigned shift);
void palette(const CopyMaps& maps, Span d, const PaletteField& field);
// CFColor: xclrType (4), xclrValue (4), numTint (8): an index where xclrType is 1.
void cfColour(const CopyMaps& maps, Span d, std::size_t at);

// The token arrays of a record of this id, and nothing else.
template <std::uint16_t Id>
void formulas(const CopyMaps& maps, Span d) {
  remapRecordFormulas(Id, d, maps.tokens);
}

// cell_records.cpp: cells, rows and columns.
void cellXf(const CopyMaps& maps, Span d);  // BLANK, NUMBER, LABEL, BOOLERR, RK
void labelSst(const CopyMaps& maps, Span d);
void mulRk(const CopyMaps& maps, Span d);
void mulBlank(const CopyMaps& maps, Span d);
void rString(const CopyMaps& maps, Span d);
void formula(const CopyMaps& maps, Span d);
void row(const CopyMaps& maps, Span d);
void colInfo(const CopyMaps& maps, Span d);

// sheet_settings.cpp: the sheet's window, tab, custom views, phonetic text.
void window2(const CopyMaps& maps, Span d);
void sheetExt(const CopyMaps& maps, Span d);
void userSViewBegin(const CopyMaps& maps, Span d);
void phoneticInfo(const CopyMaps& maps, Span d);

// conditional_formats.cpp: rules of conditional formats.
void cf(const CopyMaps& maps, Span d);
void cf12(const CopyMaps& maps, Span d);
void cfEx(const CopyMaps& maps, Span d);

// chart_records.cpp: records of charts.
void fontX(const CopyMaps& maps, Span d);
void fbi(const CopyMaps& maps, Span d);  // FBI and FBI2
void iFmt(const CopyMaps& maps, Span d);
void brai(const CopyMaps& maps, Span d);
void alRuns(const CopyMaps& maps, Span d);
void frtFontList(const CopyMaps& maps, Span d);
void lineFormat(const CopyMaps& maps, Span d);
void areaFormat(const CopyMaps& maps, Span d);  // AREAFORMAT and MARKERFORMAT
void textColour(const CopyMaps& maps, Span d);  // TEXT and TICK

}  // namespace velumar::xls::renumber
