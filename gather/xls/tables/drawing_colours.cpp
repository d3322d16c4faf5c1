#include "drawing_colours.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "biff_records.h"

namespace velumar::xls {
namespace {

// Properties whose value is an OfficeArtCOLORREF ([MS-ODRAW] 2.2.2): the
// five line styles (the shape's outline and a table cell's four borders)
// each hold theirs at the same places behind their first property.
constexpr std::array<std::uint16_t, 5> kLineStyles = {0x01C0, 0x0540, 0x0580, 0x05C0, 0x0600};
constexpr std::array<std::uint16_t, 9> kLineColours = {0, 2, 3, 25, 26, 29, 30, 33, 34};
constexpr std::array<std::uint16_t, 38> kColours = {
    0x0107, 0x010C, 0x010D, 0x010E, 0x0115, 0x0116, 0x0119, 0x011A, 0x011B, 0x011C, 0x011F,  // picture
    0x0181, 0x0183, 0x0185, 0x019E, 0x019F, 0x01A2, 0x01A3, 0x01A6, 0x01A7,                  // fill
    0x0201, 0x0202, 0x0203, 0x0212, 0x0213, 0x0216, 0x0217, 0x021A, 0x021B,                  // shadow
    0x0287, 0x0288, 0x0289, 0x028A, 0x028D,                                                  // 3-D
    0x039B, 0x039C, 0x039D, 0x039E,                                                          // picture borders
};
// fillShadeColors: an array of (colour, position) stops in the complex data.
constexpr std::uint16_t kShadeColours = 0x0197;
constexpr std::size_t kShadeStopSize = 8;
constexpr std::size_t kArrayHeaderSize = 6;

constexpr std::uint16_t kPropertyIdMask = 0x3FFF;
constexpr std::uint16_t kPictureFlag = 0x4000;
constexpr std::uint16_t kComplexFlag = 0x8000;
constexpr std::size_t kPropertySize = 6;

constexpr std::uint32_t kPaletteIndex = 0x01000000;
constexpr std::uint32_t kSchemeIndex = 0x08000000;
constexpr std::uint32_t kSystemIndex = 0x10000000;
constexpr std::uint32_t kIgnored = 0xFF000000;

bool isColour(std::uint16_t property) {
  if (std::find(kColours.begin(), kColours.end(), property) != kColours.end()) return true;
  for (std::uint16_t style : kLineStyles) {
    const auto offset = static_cast<std::uint16_t>(property - style);
    if (property >= style && std::find(kLineColours.begin(), kLineColours.end(), offset) != kLineColours.end())
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::size_t> colourFields(std::span<const std::uint8_t> table, std::size_t count) {
  need(table, 0, count * kPropertySize);
  std::vector<std::size_t> fields;
  std::size_t complexAt = count * kPropertySize;
  bool complexFits = true;
  std::optional<std::pair<std::size_t, std::size_t>> shades;  // offset and size of the stops' array
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = i * kPropertySize;
    const std::uint16_t opid = u16(table, entry);
    const std::uint32_t value = u32(table, entry + 2);
    const std::uint16_t property = opid & kPropertyIdMask;
    if (opid & kComplexFlag) {
      if (value > table.size() - complexAt) {
        complexFits = false;
        continue;
      }
      if (property == kShadeColours) shades.emplace(complexAt, value);
      complexAt += value;
    } else if (!(opid & kPictureFlag) && isColour(property)) {
      fields.push_back(entry + 2);
    }
  }
  // The stops only where the complex data adds up: some writers count an
  // array's data without its header, and its place is then a guess.
  if (shades && complexFits && complexAt == table.size() && shades->second >= kArrayHeaderSize) {
    const auto [at, size] = *shades;
    const std::size_t stops = u16(table, at);
    if (u16(table, at + 4) == kShadeStopSize && kArrayHeaderSize + stops * kShadeStopSize == size)
      for (std::size_t k = 0; k < stops; ++k) fields.push_back(at + kArrayHeaderSize + k * kShadeStopSize);
  }
  return fields;
}

std::uint32_t renumberedColour(std::uint32_t colour, const ColourMap& map) {
  if ((colour & kIgnored) == kIgnored || (colour & kSystemIndex)) return colour;
  if (colour & kSchemeIndex) {
    const std::uint16_t mapped = map(static_cast<std::uint16_t>(colour & 0xFF));
    if (mapped > 0xFF) throw LimitError("a drawing's palette index beyond its byte");
    return (colour & ~0xFFu) | mapped;
  }
  if (colour & kPaletteIndex) return (colour & ~0xFFFFu) | map(static_cast<std::uint16_t>(colour & 0xFFFF));
  return colour;
}

}  // namespace velumar::xls
