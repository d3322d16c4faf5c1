#include "conditional_format_layout.h"

#include "biff_ids.h"

namespace velumar::xls {
namespace {

// One rule's record walked from its start; `format` says whether the
// insides of a sized differential format are wanted too (only the copy's
// palette needs them, its formulas do not).
class Walker {
 public:
  Walker(std::span<const std::uint8_t> data, bool format) : d_(data), format_(format) {}

  // CF: ct, cp, cce1, cce2, the differential format, rgce1, rgce2.
  ConditionalFormatLayout cf() {
    const std::size_t cce1 = read16(2), cce2 = read16(4);
    const std::size_t first = differentialFormat(6, d_.size());
    within(d_.size(), first, cce1 + cce2, "a conditional format's formulas run beyond its record");
    formula(first, cce1, first + cce1);
    formula(first + cce1, cce2, first + cce1 + cce2);
    return std::move(out_);
  }

  // CF12: a future record header, ct, cp, cce1, cce2, the sized differential
  // format, rgce1, rgce2, the formula that says when the rule applies (cce,
  // rgce), fixed fields and the template's parameters; then, by ct, a colour
  // scale, a data bar or an icon set, whose values may be formulas.
  ConditionalFormatLayout cf12() {
    const std::uint8_t type = read8(12);
    const std::size_t cce1 = read16(14), cce2 = read16(16);
    const std::size_t formatBytes = read32(18);
    sizedDifferentialFormat(18);
    // An empty format keeps two reserved bytes in its place.
    const std::size_t first = 22 + (formatBytes == 0 ? 2 : formatBytes);
    within(d_.size(), 22, first - 22, "a conditional format runs beyond its record");
    within(d_.size(), first, cce1 + cce2, "a conditional format's formulas run beyond its record");
    formula(first, cce1, first + cce1);
    formula(first + cce1, cce2, first + cce1 + cce2);
    const std::size_t activeAt = first + cce1 + cce2;
    const std::size_t active = read16(activeAt);
    formula(activeAt + 2, active, activeAt + 2 + active);

    const std::size_t parametersAt = activeAt + 2 + active + 5;
    std::size_t at = parametersAt + 1 + read8(parametersAt);
    within(d_.size(), 0, at, "a conditional format's parameters run beyond its record");
    switch (type) {
      case 3: {  // colour scale: its points' values and positions, then (position, colour) per colour
        const std::size_t points = read8(at + 3), colours = read8(at + 4);
        at += 6;
        for (std::size_t i = 0; i < points; ++i) at = scaleValue(at) + 8;
        within(d_.size(), 0, at + 24 * colours, "a colour scale runs beyond its record");
        for (std::size_t i = 0; i < colours; ++i) cfColour(at + 24 * i + 8);
        break;
      }
      case 4:  // data bar: flags, its colour, the values of its shortest and longest bar
        cfColour(at + 6);
        at += 6 + 16;
        at = scaleValue(at);
        scaleValue(at);
        break;
      case 6: {  // icon set: each icon's value, whether it includes equal values, reserved bytes
        const std::size_t icons = read8(at + 3);
        at += 6;
        for (std::size_t i = 0; i < icons; ++i) at = scaleValue(at) + 5;
        within(d_.size(), 0, at, "an icon set runs beyond its record");
        break;
      }
      default:
        break;
    }
    return std::move(out_);
  }

  // CFEX: only the extension of a CF rule holds a format of its own
  // (fIsCF12 at 12, fHasDXF at 25).
  ConditionalFormatLayout cfEx() {
    if (read32(12) == 0 && read8(25) != 0) sizedDifferentialFormat(26);
    return std::move(out_);
  }

 private:
  static void within(std::size_t end, std::size_t at, std::size_t size, const char* what) {
    if (at > end || size > end - at) throw FormatError(what);
  }
  std::uint8_t read8(std::size_t at, std::size_t end) const {
    within(end, at, 1, "a conditional format's field runs beyond its record");
    return d_[at];
  }
  std::uint16_t read16(std::size_t at, std::size_t end) const {
    within(end, at, 2, "a conditional format's field runs beyond its record");
    return u16(d_, at);
  }
  std::uint32_t read32(std::size_t at, std::size_t end) const {
    within(end, at, 4, "a conditional format's field runs beyond its record");
    return u32(d_, at);
  }
  std::uint8_t read8(std::size_t at) const { return read8(at, d_.size()); }
  std::uint16_t read16(std::size_t at) const { return read16(at, d_.size()); }
  std::uint32_t read32(std::size_t at) const { return read32(at, d_.size()); }

  // A token array from `at` of `size` bytes, its extra data to `extraEnd`.
  void formula(std::size_t at, std::size_t size, std::size_t extraEnd) {
    within(d_.size(), at, size, "a formula runs beyond its record");
    if (size != 0) out_.formulas.push_back({at, size, at + size, extraEnd - (at + size)});
  }

  void colour(std::size_t at, std::uint8_t bytes, std::uint8_t shift, std::uint8_t bits) {
    out_.colours.push_back({at, bytes, shift, bits});
  }
  // A 4-byte palette index within `end`.
  void colour32(std::size_t at, std::size_t end) {
    read32(at, end);
    colour(at, 4, 0, 32);
  }
  // CFColor: xclrType (4), xclrValue (4), numTint (8): an index where xclrType is 1.
  void cfColour(std::size_t at) {
    if (read32(at) == 1) colour32(at + 4, d_.size());
  }
  // FullColorExt: xclrType (2), nTintShade (2), xclrValue (4): an index where xclrType is 1.
  void fullColour(std::size_t at, std::size_t end) {
    if (read16(at, end) == 1) colour32(at + 4, end);
  }

  // A DXFN at `at` within `end`: flags, then the parts they name. Returns
  // where it ends.
  std::size_t differentialFormat(std::size_t at, std::size_t end) {
    const std::uint32_t flags = read32(at, end);
    const bool userFormat = read16(at + 4, end) & 0x0001;
    std::size_t p = at + 6;
    if (flags & (1u << 25)) {  // number format: a string that counts its own bytes, or an index
      if (userFormat) {
        const std::size_t bytes = read16(p, end);
        if (bytes < 2) throw FormatError("a conditional number format has no length");
        p += bytes;
      } else {
        read8(p + 1, end);
        out_.numberFormat = p + 1;
        p += 2;
      }
    }
    if (flags & (1u << 26)) {  // font: its colour, not a font index
      within(end, p, 118, "a conditional format's font runs beyond its record");
      if (read32(p + 80, end) != 0xFFFFFFFF) colour(p + 80, 4, 0, 32);
      p += 118;
    }
    if (flags & (1u << 27)) p += 8;  // alignment
    if (flags & (1u << 28)) {        // border: icvLeft, icvRight, then icvTop, icvBottom, icvDiag
      read32(p, end);
      read32(p + 4, end);
      colour(p, 4, 16, 7);
      colour(p, 4, 23, 7);
      colour(p + 4, 4, 0, 7);
      colour(p + 4, 4, 7, 7);
      colour(p + 4, 4, 14, 7);
      p += 8;
    }
    if (flags & (1u << 29)) {  // pattern: icvForeground, icvBackground
      read16(p + 2, end);
      colour(p + 2, 2, 0, 7);
      colour(p + 2, 2, 7, 7);
      p += 4;
    }
    if (flags & (1u << 30)) p += 2;  // protection
    within(end, at, p - at, "a conditional format runs beyond its record");
    return p;
  }

  // DXFN12 whose cbdxf is at `at`: a DXFN and an XFExtNoFRT in its cbdxf bytes.
  void sizedDifferentialFormat(std::size_t at) {
    const std::size_t size = read32(at);
    if (size == 0) return;
    within(d_.size(), at + 4, size, "a conditional format runs beyond its record");
    if (!format_) return;
    const std::size_t end = at + 4 + size;
    const std::size_t p = differentialFormat(at + 4, end);
    if (p < end) extensions(p, end);
  }

  // XFExtNoFRT: 3 reserved words, cexts, then ExtProp (type, cb, data).
  void extensions(std::size_t at, std::size_t end) {
    const std::size_t count = read16(at + 6, end);
    std::size_t p = at + 8;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t type = read16(p, end);
      const std::size_t size = read16(p + 2, end);
      if (size < 4) throw FormatError("a format extension shorter than its header");
      within(end, p, size, "a format extension runs beyond its record");
      const std::size_t prop = p + 4, propEnd = p + size;
      switch (type) {
        case 0x04:
        case 0x05:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0D:
          fullColour(prop, propEnd);
          break;
        case 0x06: {  // gradient: 44 bytes, cGradStops, stops of (xclrType 2, xclrValue 4, 16 more)
          const std::size_t stops = read32(prop + 44, propEnd);
          for (std::size_t s = 0; s < stops; ++s) {
            const std::size_t stop = prop + 48 + 22 * s;
            if (read16(stop, propEnd) == 1) colour32(stop + 2, propEnd);
          }
          break;
        }
        default:
          break;
      }
      p += size;
    }
  }

  // A value of a colour scale, data bar or icon set: its type, then cce and
  // rgce; a number follows where there is no formula and the type is no
  // minimum (2) or maximum (3).
  std::size_t scaleValue(std::size_t at) {
    const std::uint8_t type = read8(at);
    const std::size_t cce = read16(at + 1);
    formula(at + 3, cce, at + 3 + cce);
    std::size_t end = at + 3 + cce;
    if (cce == 0 && type != 2 && type != 3) end += 8;
    within(d_.size(), at, end - at, "a conditional format's value runs beyond its record");
    return end;
  }

  std::span<const std::uint8_t> d_;
  bool format_;
  ConditionalFormatLayout out_;
};

ConditionalFormatLayout walk(std::uint16_t recordId, std::span<const std::uint8_t> data, bool format) {
  Walker walker(data, format);
  switch (recordId) {
    case rid::kCf:
      return walker.cf();
    case rid::kCf12:
      return walker.cf12();
    case rid::kCfEx:
      return walker.cfEx();
    default:
      return {};
  }
}

}  // namespace

ConditionalFormatLayout conditionalFormatLayout(std::uint16_t recordId, std::span<const std::uint8_t> data) {
  return walk(recordId, data, true);
}

std::vector<FormulaPlace> conditionalFormatFormulas(std::uint16_t recordId, std::span<const std::uint8_t> data) {
  return walk(recordId, data, false).formulas;
}

}  // namespace velumar::xls
