// The palette: the colours indices 0-63 show, PALETTE read and written, and
// the slot that a colour from another workbook takes.
#include "style_tables.h"

#include <algorithm>

#include "biff_ids.h"
#include "style_records.h"

namespace velumar::xls {
namespace style_records {

const std::array<std::uint32_t, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

}  // namespace style_records

namespace {

// Indices 0-7 never change: black, white, red, green, blue, yellow, magenta, cyan.
constexpr std::array<std::uint32_t, 8> kFixedColours = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                                        0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
  std::uint32_t d = 0;
  for (int s = 0; s < 24; s += 8) {
    const int x = static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF);
    d += static_cast<std::uint32_t>(x * x);
  }
  return d;
}

}  // namespace

std::uint32_t StyleTables::rgb(std::uint16_t icv) const {
  if (icv < 8) return kFixedColours[icv];
  if (icv < 64) return palette_[icv - 8u];
  throw FormatError("a colour index beyond the palette");
}

void StyleTables::keepColour(std::uint16_t icv) { markUsed(icv); }

void StyleTables::readPalette(const Bytes& d) {
  const std::uint16_t n = std::min<std::uint16_t>(u16(d, 0), 56);
  for (std::size_t c = 0; c < n; ++c)
    palette_[c] = (std::uint32_t{u8(d, 2 + 4 * c)} << 16) | (std::uint32_t{u8(d, 3 + 4 * c)} << 8) | u8(d, 4 + 4 * c);
  hasPalette_ = true;
}

Record StyleTables::paletteRecord() const {
  Bytes d;
  push16(d, 56);
  for (std::uint32_t c : palette_) push32(d, ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16));
  return {rid::kPalette, std::move(d)};
}

void StyleTables::markUsed(std::uint16_t icv) {
  if (icv >= 8 && icv < 64) colourTaken_.set(icv);
}

std::uint16_t StyleTables::placeColour(std::uint32_t colour) {
  for (std::uint16_t i = 8; i < 64; ++i)
    if (palette_[i - 8u] == colour) return i;
  for (std::uint16_t i = 0; i < 8; ++i)
    if (kFixedColours[i] == colour) return i;
  // A free slot: first one whose colour another index also shows (the
  // default palette holds ten such twins), then any, from the top down,
  // away from the basic colours at 8-15.
  auto twinned = [&](std::uint16_t i) {
    for (std::uint16_t j = 8; j < 64; ++j)
      if (j != i && palette_[j - 8u] == palette_[i - 8u]) return true;
    return false;
  };
  for (const bool needTwin : {true, false}) {
    for (std::uint16_t i = 63; i >= 8; --i) {
      if (colourTaken_.test(i) || (needTwin && !twinned(i))) continue;
      palette_[i - 8u] = colour;
      hasPalette_ = paletteChanged_ = true;
      return i;
    }
  }
  std::uint16_t best = 8;
  for (std::uint16_t i = 9; i < 64; ++i)
    if (distance(palette_[i - 8u], colour) < distance(palette_[best - 8u], colour)) best = i;
  return best;
}

}  // namespace velumar::xls
