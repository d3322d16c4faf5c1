// The fields of the formatting records (FONT, XF, XFEXT) that reading the
// style tables, adding to them and merging one workbook's into another's all
// look at; internal to the tables' own files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "biff_records.h"

namespace velumar::xls::style_records {

// The format's limits of the tables, and the size of an XF record.
constexpr std::size_t kMaxXfs = 4050;
constexpr std::size_t kMaxFonts = 510;
constexpr std::uint16_t kFirstUserFormat = 164;
constexpr std::uint16_t kLastUserFormat = 382;
constexpr std::size_t kXfSize = 20;

// Excel's colours for palette indices 8-63 where a workbook has no PALETTE
// (in style_palette.cpp).
extern const std::array<std::uint32_t, 56> kDefaultPalette;

// A string's characters for comparing; some writers store fewer characters
// than they count, and those that are there are taken.
inline std::u16string xlString(std::span<const std::uint8_t> d, std::size_t at, std::size_t cch) {
  // Some writers leave out the flags byte of an empty string.
  if (cch == 0) return {};
  const bool high = u8(d, at) & 1;
  ++at;
  cch = std::min(cch, (d.size() - at) / (high ? 2 : 1));
  std::u16string s;
  for (std::size_t i = 0; i < cch; ++i) s.push_back(high ? static_cast<char16_t>(u16(d, at + 2 * i)) : d[at + i]);
  return s;
}

// Font index 4 does not exist: index 5 is the fifth FONT record.
inline std::size_t fontPosition(std::uint16_t index) { return index < 4 ? index : index - 1u; }
inline std::uint16_t fontIndexAt(std::size_t position) { return static_cast<std::uint16_t>(position < 4 ? position : position + 1); }

inline std::string fontKey(const Bytes& f) {
  std::string key(f.begin(), f.begin() + 13);
  for (char16_t c : xlString(f, 15, u8(f, 14))) {
    key.push_back(static_cast<char>(c));
    key.push_back(static_cast<char>(c >> 8));
  }
  return key;
}

inline std::string xfKey(const Bytes& xf, const std::optional<Bytes>& ext) {
  std::string key(xf.begin(), xf.end());
  if (ext) {
    Bytes e = *ext;
    put16(e, 14, 0);
    key.append(e.begin(), e.end());
  }
  return key;
}

// The seven colour fields of an XF: (byte offset of a 32-bit word, shift).
constexpr std::array<std::pair<std::size_t, int>, 7> kXfColours = {{{10, 16}, {10, 23}, {14, 0}, {14, 7}, {14, 14}, {18, 0}, {18, 7}}};

inline std::uint16_t xfColour(const Bytes& xf, std::pair<std::size_t, int> field) {
  const std::uint32_t word = field.first == 18 ? u16(xf, 18) : u32(xf, field.first);
  return static_cast<std::uint16_t>((word >> field.second) & 0x7F);
}
inline void setXfColour(Bytes& xf, std::pair<std::size_t, int> field, std::uint16_t icv) {
  const std::uint32_t mask = 0x7Fu << field.second;
  if (field.first == 18) {
    put16(xf, 18, static_cast<std::uint16_t>((u16(xf, 18) & ~mask) | ((icv & 0x7Fu) << field.second)));
  } else {
    put32(xf, field.first, (u32(xf, field.first) & ~mask) | ((icv & 0x7Fu) << field.second));
  }
}

// The indexed colours of an XFEXT's properties: (offset of the colour's
// value) for each full colour whose type is "indexed".
template <typename F>
void forEachIndexedColour(const Bytes& ext, F&& f) {
  const std::size_t count = u16(ext, 18);
  std::size_t at = 20;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t type = u16(ext, at);
    const std::uint16_t size = u16(ext, at + 2);
    if (size < 4) throw FormatError("an XFEXT property shorter than its header");
    need(ext, at, size);
    const bool fullColour = type == 4 || type == 5 || (type >= 7 && type <= 0x0B) || type == 0x0D;
    if (fullColour && size >= 4 + 8 && u16(ext, at + 4) == 1) f(at + 8);
    at += size;
  }
}

}  // namespace velumar::xls::style_records
