#include "record_renumbering.h"

namespace velumar::xls::renumber {

void colourAt32(const CopyMaps& maps, Span d, std::size_t at) {
  const std::uint32_t value = u32(d, at);
  if (!maps.colour) return;
  if (value > 0xFFFF) throw FormatError("a palette index beyond 16 bits");
  put32(d, at, maps.colour(static_cast<std::uint16_t>(value)));
}

void colourBits(const CopyMaps& maps, Span d, std::size_t at, std::size_t width, unsigned shift) {
  std::uint32_t word = width == 2 ? u16(d, at) : u32(d, at);
  if (!maps.colour) return;
  const std::uint16_t colour = maps.colour(static_cast<std::uint16_t>((word >> shift) & 0x7F));
  if (colour > 0x7F) throw LimitError("a palette index beyond the 7 bits of its field");
  word = (word & ~(0x7Fu << shift)) | (static_cast<std::uint32_t>(colour) << shift);
  if (width == 2)
    put16(d, at, static_cast<std::uint16_t>(word));
  else
    put32(d, at, word);
}

void palette(const CopyMaps& maps, Span d, const PaletteField& field) {
  if (field.bits == 32)
    colourAt32(maps, d, field.at);
  else
    colourBits(maps, d, field.at, field.bytes, field.shift);
}

void cfColour(const CopyMaps& maps, Span d, std::size_t at) {
  if (u32(d, at) == 1) colourAt32(maps, d, at + 4);
}

}  // namespace velumar::xls::renumber
