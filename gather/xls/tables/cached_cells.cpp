// The source cells a copy's formulas reach, cached behind the SUPBOOK made
// for the source (XCT and CRN records), as Excel keeps them.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "link_records.h"

namespace velumar::xls {
namespace links {
namespace {

void pushValue(Bytes& out, const CachedValue& value) {
  using Kind = CachedValue::Kind;
  if (value.kind == Kind::Text) {
    out.push_back(0x02);
    // At most 255 characters, a surrogate pair not cut in two.
    const std::u16string whole = utf16Of(value.text);
    const std::u16string_view text = utf16Prefix(whole, 255);
    push16(out, static_cast<std::uint16_t>(text.size()));
    out.push_back(1);
    pushCharacters(out, text, true);
    return;
  }
  Bytes body(8, 0);
  if (value.kind == Kind::Number) {
    std::uint64_t bits;
    std::memcpy(&bits, &value.number, sizeof bits);
    for (int i = 0; i < 8; ++i) body[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  } else {
    body[0] = value.code;
  }
  out.push_back(value.kind == Kind::Number ? 0x01 : value.kind == Kind::Boolean ? 0x04 : 0x10);
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

void appendCachedCells(std::uint16_t sheet, const std::map<std::pair<std::uint16_t, std::uint16_t>, CachedValue>& cells,
                       Records& out) {
  constexpr std::size_t kLongestValue = 4 + 255 * 2;  // a text of 255 wide characters
  const auto filled = [](const auto& cell) { return cell.second.kind != CachedValue::Kind::Empty; };
  if (std::none_of(cells.begin(), cells.end(), filled)) return;
  const std::size_t xct = out.size();
  out.push_back({rid::kXct, words(0, sheet)});
  std::size_t count = 0;
  for (auto cell = std::find_if(cells.begin(), cells.end(), filled); cell != cells.end() && count < 0x7FFF; ++count) {
    const auto [row, first] = cell->first;
    Bytes values;
    std::uint16_t last = first;
    do {
      pushValue(values, cell->second);
      last = cell->first.second;
      ++cell;
    } while (cell != cells.end() && filled(*cell) && cell->first.first == row && cell->first.second == last + 1 &&
             4 + values.size() + kLongestValue <= kMaxRecordData);
    cell = std::find_if(cell, cells.end(), filled);
    Bytes data{static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(first)};
    push16(data, row);
    data.insert(data.end(), values.begin(), values.end());
    out.push_back({rid::kCrn, std::move(data)});
  }
  put16(out[xct].data, 0, static_cast<std::uint16_t>(count));
}

}  // namespace links

using namespace links;

namespace {

// Where the 3-D references of a token array keep their EXTERNSHEET index:
// the token walker overwrites those fields with two different values, and
// the bytes that change in either pass are theirs.
std::vector<std::size_t> externSheetFields(std::span<const std::uint8_t> rgce, std::span<const std::uint8_t> extra) {
  std::uint16_t mark = 0;
  TokenMap marks;
  marks.externSheet = [&](std::uint16_t) { return mark; };
  marks.externalName = [](std::uint16_t ixti, std::uint32_t index) { return std::pair{ixti, index}; };
  Bytes low(rgce.begin(), rgce.end()), high = low, extraLow(extra.begin(), extra.end()), extraHigh = extraLow;
  remapFormula(low, extraLow, marks);
  mark = 0xFFFF;
  remapFormula(high, extraHigh, marks);
  std::vector<std::size_t> fields;
  for (std::size_t at = 0; at < rgce.size();) {
    if (low[at] != rgce[at] || high[at] != rgce[at]) {
      fields.push_back(at);
      at += 2;
    } else {
      ++at;
    }
  }
  return fields;
}

}  // namespace

void LinkTable::cacheSourceCells(const Records& copy, const std::string& sourcePath, const SourceCells& read) {
  constexpr std::size_t kMaxArea = 65536;
  // Cells one copy may ask for: a sheet of many areas would otherwise take
  // the time of all of them, whatever the source holds.
  constexpr std::size_t kMaxAsked = std::size_t{1} << 21;
  std::size_t asked = 0;
  std::set<std::array<std::size_t, 7>> areasDone;  // book, sheets, rows, columns
  State& s = *state_;
  const std::u16string path = encodeVirtualPath(sourcePath);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const std::uint16_t id = copy[i].id;
    if (id == rid::kContinue) continue;
    std::size_t used = 0;
    const Bytes data = joinContinued(copy, i, &used, rid::kContinue);
    // Cell formulas hold a relative reference's cell; shared formulas and
    // names hold offsets from where they are used.
    const bool offsets = id != rid::kFormula && id != rid::kArray;
    for (const FormulaPlace& place : formulasIn(id, data)) {
      const std::span<const std::uint8_t> rgce = std::span(data).subspan(place.rgce, place.rgceSize);
      for (std::size_t at : externSheetFields(rgce, std::span(data).subspan(place.extra, place.extraSize))) {
        const std::uint8_t kind = static_cast<std::uint8_t>((rgce[at - 1] & 0x1F) | 0x20);
        if (kind != 0x3A && kind != 0x3B) continue;  // deleted references hold no cells
        const std::uint16_t ixti = u16(rgce, at);
        if (ixti >= s.xtis.size()) continue;
        const Xti& x = s.xtis[ixti];
        Book& book = s.books[x.book];
        if (!book.madeForSource || !sameName(book.path, path) || x.first.raw > x.last.raw ||
            x.last.raw >= book.sheets.size())
          continue;
        const bool area = kind == 0x3B;
        const std::uint16_t rowFirst = u16(rgce, at + 2), rowLast = u16(rgce, at + (area ? 4 : 2));
        const std::uint16_t colFirst = u16(rgce, at + (area ? 6 : 4)), colLast = u16(rgce, at + (area ? 8 : 4));
        if (offsets && ((colFirst | colLast) & 0xC000)) continue;
        const std::size_t c1 = colFirst & 0xFF, c2 = colLast & 0xFF;
        if (rowFirst > rowLast || c1 > c2) continue;
        const std::size_t cells =
            (std::size_t{rowLast} - rowFirst + 1) * (c2 - c1 + 1) * (x.last.raw - x.first.raw + 1);
        if (cells > kMaxArea || cells > kMaxAsked - asked) continue;
        if (!areasDone.insert({x.book, x.first.raw, x.last.raw, rowFirst, rowLast, c1, c2}).second) continue;
        asked += cells;
        for (std::uint16_t sheet = x.first.raw; sheet <= x.last.raw; ++sheet) {
          auto& cached = book.cells[sheet];
          for (std::size_t row = rowFirst; row <= rowLast; ++row) {
            for (std::size_t col = c1; col <= c2; ++col) {
              const std::pair key{static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(col)};
              if (cached.count(key)) continue;
              // Only cells that hold a value are kept, so that the cache
              // grows with the source's cells, not with the areas.
              CachedValue value = read(sheet, key.first, key.second);
              if (value.kind != CachedValue::Kind::Empty) cached.emplace(key, std::move(value));
            }
          }
        }
        s.changed = true;
      }
    }
  }
}

bool LinkTable::cachesCellsOf(const std::string& sourcePath) const {
  // By the index of books: a target gathering thousands of sources holds a book for each.
  const auto found =
      state_->bookIndex.find({static_cast<int>(BookKind::Path), foldedName(encodeVirtualPath(sourcePath))});
  return found != state_->bookIndex.end() && state_->books[found->second].madeForSource;
}

}  // namespace velumar::xls
