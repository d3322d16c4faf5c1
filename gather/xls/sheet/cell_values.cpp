#include "cell_values.h"

#include <bit>
#include <cstring>

#include "biff_ids.h"
#include "text_codec.h"

namespace velumar::xls {

namespace {

double rkValue(std::uint32_t rk) {
  double v;
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    v = std::bit_cast<double>(bits);
  }
  return (rk & 0x01) ? v / 100 : v;
}

CachedValue number(double v) {
  CachedValue c;
  c.kind = CachedValue::Kind::Number;
  c.number = v;
  return c;
}

CachedValue text(std::string s) {
  CachedValue c;
  c.kind = CachedValue::Kind::Text;
  c.text = std::move(s);
  return c;
}

CachedValue coded(bool error, std::uint8_t code) {
  CachedValue c;
  c.kind = error ? CachedValue::Kind::Error : CachedValue::Kind::Boolean;
  c.code = code;
  return c;
}

}  // namespace

std::string textOf(const SharedString& s) {
  const std::span<const std::uint8_t> d(s.stored);
  const std::uint16_t cch = u16(d, 0);
  const std::uint8_t flags = u8(d, 2);
  std::size_t at = 3;
  if (flags & 0x08) at += 2;  // cRun
  if (flags & 0x04) at += 4;  // cbExtRst
  return utf8Of(charactersAt(d, at, cch, flags & 1));
}

CellValues CellValues::read(const Records& sheet, const SharedStringTable& strings) {
  CellValues values;
  int depth = 0;
  for (std::size_t i = 0; i < sheet.size(); ++i) {
    const Record& r = sheet[i];
    if (r.id == rid::kBof) ++depth;
    if (r.id == rid::kEof) --depth;
    if (depth != 1) continue;
    const std::span<const std::uint8_t> d(r.data);
    const auto put = [&](std::uint16_t row, std::uint16_t col, CachedValue v) { values.cells_[{row, col}] = std::move(v); };
    switch (r.id) {
      case rid::kNumber: {
        std::uint64_t bits = 0;
        need(d, 6, 8);
        std::memcpy(&bits, d.data() + 6, 8);
        put(u16(d, 0), u16(d, 2), number(std::bit_cast<double>(bits)));
        break;
      }
      case rid::kRk:
        put(u16(d, 0), u16(d, 2), number(rkValue(u32(d, 6))));
        break;
      case rid::kMulRk: {
        const std::uint16_t row = u16(d, 0), first = u16(d, 2);
        if (d.size() < 6) throw FormatError("MULRK too short");
        const std::size_t n = (d.size() - 6) / 6;
        for (std::size_t k = 0; k < n; ++k)
          put(row, static_cast<std::uint16_t>(first + k), number(rkValue(u32(d, 4 + 6 * k + 2))));
        break;
      }
      case rid::kLabelSst:
        put(u16(d, 0), u16(d, 2), text(textOf(strings.at(u32(d, 6)))));
        break;
      case rid::kLabel:
        put(u16(d, 0), u16(d, 2), text(utf8Of(unicodeStringAt(d, 6))));
        break;
      case rid::kBoolErr:
        put(u16(d, 0), u16(d, 2), coded(u8(d, 7) != 0, u8(d, 6)));
        break;
      case rid::kFormula: {
        need(d, 6, 8);
        const std::uint16_t row = u16(d, 0), col = u16(d, 2);
        if (u16(d, 12) != 0xFFFF) {
          std::uint64_t bits = 0;
          std::memcpy(&bits, d.data() + 6, 8);
          put(row, col, number(std::bit_cast<double>(bits)));
        } else if (d[6] == 0) {
          // The text follows in a STRING record, behind a SHRFMLA or ARRAY.
          for (std::size_t k = i + 1; k < sheet.size() && k <= i + 3; ++k)
            if (sheet[k].id == rid::kString) {
              // A long text goes on in CONTINUE records, each behind a flags byte.
              const std::size_t parts = continuedCount(sheet, k, sheet.size(), rid::kContinue);
              ContinuedReader in{std::span<const Record>(sheet).subspan(k, parts)};
              put(row, col, text(utf8Of(in.unicodeString())));
              break;
            }
        } else if (d[6] == 1 || d[6] == 2) {
          put(row, col, coded(d[6] == 2, d[8]));
        } else if (d[6] == 3) {
          put(row, col, text(""));
        }
        break;
      }
      default:
        break;
    }
  }
  return values;
}

CachedValue CellValues::at(std::uint16_t row, std::uint16_t col) const {
  const auto it = cells_.find({row, col});
  return it == cells_.end() ? CachedValue{} : it->second;
}

void CellValues::forEachIn(std::uint16_t rowFirst, std::uint16_t rowLast, std::uint16_t colFirst,
                           std::uint16_t colLast,
                           const std::function<void(std::uint16_t, std::uint16_t, const CachedValue&)>& f) const {
  if (rowFirst > rowLast || colFirst > colLast) return;
  auto it = cells_.lower_bound({rowFirst, colFirst});
  while (it != cells_.end() && it->first.first <= rowLast) {
    const auto [row, col] = it->first;
    if (col < colFirst) {
      it = cells_.lower_bound({row, colFirst});
    } else if (col > colLast) {
      if (row == rowLast) break;
      it = cells_.lower_bound({static_cast<std::uint16_t>(row + 1), colFirst});
    } else {
      if (it->second.kind != CachedValue::Kind::Empty) f(row, col, it->second);
      ++it;
    }
  }
}

}  // namespace velumar::xls
