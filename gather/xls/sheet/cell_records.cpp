#include "cell_records.h"

#include <algorithm>
#include <bit>

#include "biff_ids.h"
#include "record_renumbering.h"

namespace velumar::xls {

namespace renumber {

void cellXf(const CopyMaps& maps, Span d) { xfAt(maps, d, 4); }

void labelSst(const CopyMaps& maps, Span d) {
  xfAt(maps, d, 4);
  const std::uint32_t string = u32(d, 6);
  if (maps.sharedString) put32(d, 6, maps.sharedString(string));
}

namespace {
// MULRK and MULBLANK: rw, colFirst, one cell of `cellSize` bytes (ixfe
// first) per column, colLast.
void cellsOfMulRecord(const CopyMaps& maps, Span d, std::size_t cellSize) {
  if (d.size() < 6 || (d.size() - 6) % cellSize != 0) throw FormatError("a MULRK or MULBLANK of a broken size");
  for (std::size_t at = 4; at + 2 < d.size(); at += cellSize) xfAt(maps, d, at);
}
}  // namespace

void mulRk(const CopyMaps& maps, Span d) { cellsOfMulRecord(maps, d, 6); }
void mulBlank(const CopyMaps& maps, Span d) { cellsOfMulRecord(maps, d, 2); }

// RSTRING: cell, XLUnicodeString, cRun, runs of (ich, ifnt).
void rString(const CopyMaps& maps, Span d) {
  xfAt(maps, d, 4);
  const std::size_t chars = u16(d, 6);
  const std::size_t end = 9 + chars * ((u8(d, 8) & 1) ? 2 : 1);
  const std::size_t runs = u16(d, end);
  for (std::size_t k = 0; k < runs; ++k) fontAt(maps, d, end + 2 + 4 * k + 2);
}

void formula(const CopyMaps& maps, Span d) {
  xfAt(maps, d, 4);
  remapRecordFormulas(rid::kFormula, d, maps.tokens);
}

// The row's format counts only where fGhostDirty says so.
void row(const CopyMaps& maps, Span d) {
  if (!(u16(d, 12) & 0x0080)) return;
  const std::uint16_t word = u16(d, 14);
  const std::uint16_t xf = mapped(maps.xf, static_cast<std::uint16_t>(word & 0x0FFF));
  if (xf > 0x0FFF) throw LimitError("a row format beyond the 12 bits of ROW");
  put16(d, 14, static_cast<std::uint16_t>((word & 0xF000) | xf));
}

void colInfo(const CopyMaps& maps, Span d) { xfAt(maps, d, 6); }

}  // namespace renumber

void DateShift::shift(Records& records, std::size_t index) {
  const Record& r = records[index];
  std::span<std::uint8_t> d = records[index].data;
  switch (r.id) {
    case rid::kNumber:
      if (maps_.isDate(u16(d, 4))) shiftNumber(d, 6);
      break;
    case rid::kFormula:
      // A cached string, boolean, error or blank has 0xFFFF in its top word.
      if (maps_.isDate(u16(d, 4)) && u16(d, 12) != 0xFFFF) shiftNumber(d, 6);
      break;
    case rid::kRk:
      if (maps_.isDate(u16(d, 4)))
        if (auto number = shiftRk(d, 6)) numbers_[index] = {number};
      break;
    case rid::kMulRk: {
      if (d.size() < 6 || (d.size() - 6) % 6 != 0) throw FormatError("a MULRK of a broken size");
      std::vector<std::optional<double>> numbers;
      bool any = false;
      for (std::size_t at = 4; at + 2 < d.size(); at += 6) {
        numbers.push_back(maps_.isDate(u16(d, at)) ? shiftRk(d, at + 2) : std::nullopt);
        any = any || numbers.back();
      }
      if (any) numbers_[index] = std::move(numbers);
      break;
    }
    default:
      break;
  }
}

// Values below 1 are times of day or durations, the same in both counts.
void DateShift::shiftNumber(std::span<std::uint8_t> d, std::size_t at) const {
  const double value = std::bit_cast<double>(u32(d, at) | std::uint64_t{u32(d, at + 4)} << 32);
  if (!(value >= 1)) return;
  const auto bits = std::bit_cast<std::uint64_t>(value + maps_.dayShift);
  put32(d, at, static_cast<std::uint32_t>(bits));
  put32(d, at + 4, static_cast<std::uint32_t>(bits >> 32));
}

// Shifts the RK at `at` in its own kind of encoding (a 30-bit integer or
// the top 30 bits of a double, either of them times 100 where fX100 says
// so); where the shifted value does not fit that kind, the RK is left as
// it was and the value returned, for a NUMBER record.
std::optional<double> DateShift::shiftRk(std::span<std::uint8_t> d, std::size_t at) const {
  const std::uint32_t rk = u32(d, at);
  const bool x100 = rk & 1;
  const std::int64_t scale = x100 ? 100 : 1;
  const std::int64_t shift = std::int64_t{maps_.dayShift} * scale;
  if (rk & 2) {
    const std::int64_t n = static_cast<std::int32_t>(rk) >> 2;
    if (n < scale) return std::nullopt;
    const std::int64_t shifted = n + shift;
    if (shifted < -(std::int64_t{1} << 29) || shifted >= (std::int64_t{1} << 29))
      return static_cast<double>(shifted) / static_cast<double>(scale);
    put32(d, at, static_cast<std::uint32_t>(shifted) << 2 | (rk & 3));
    return std::nullopt;
  }
  const double v = std::bit_cast<double>(std::uint64_t{rk & ~3u} << 32);
  if (!(v >= static_cast<double>(scale))) return std::nullopt;
  const double k = static_cast<double>(shift);
  const double sum = v + k;
  // The rounding error of the sum (Knuth's two-sum).
  const double a = sum - k, b = sum - a;
  const bool exact = (v - a) + (k - b) == 0;
  const auto bits = std::bit_cast<std::uint64_t>(sum);
  if (!exact || (bits & 0x3FFFFFFFFull) != 0) return sum / static_cast<double>(scale);
  put32(d, at, static_cast<std::uint32_t>(bits >> 32) | (rk & 1));
  return std::nullopt;
}

namespace {

Record numberRecord(std::span<const std::uint8_t> cell, double value) {
  Record r{rid::kNumber, Bytes(cell.begin(), cell.begin() + 6)};  // rw, col, ixfe
  const auto bits = std::bit_cast<std::uint64_t>(value);
  push32(r.data, static_cast<std::uint32_t>(bits));
  push32(r.data, static_cast<std::uint32_t>(bits >> 32));
  return r;
}

// The records of a cell record some of whose cells became NUMBER records:
// the others stay RK, runs of them MULRK.
Records numberRecords(const Record& r, const std::vector<std::optional<double>>& numbers) {
  if (r.id == rid::kRk) return {numberRecord(r.data, *numbers.front())};
  Records out;
  const std::uint16_t row = u16(r.data, 0), first = u16(r.data, 2);
  const std::span<const std::uint8_t> cells(r.data);
  const auto cellAt = [&](std::size_t k) { return cells.subspan(4 + 6 * k, 6); };
  for (std::size_t k = 0; k < numbers.size();) {
    Bytes head;
    push16(head, row);
    push16(head, static_cast<std::uint16_t>(first + k));
    if (numbers[k]) {
      head.insert(head.end(), cellAt(k).begin(), cellAt(k).begin() + 2);
      out.push_back(numberRecord(head, *numbers[k]));
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < numbers.size() && !numbers[end]) ++end;
    Record run{end - k == 1 ? rid::kRk : rid::kMulRk, head};
    for (std::size_t j = k; j < end; ++j) run.data.insert(run.data.end(), cellAt(j).begin(), cellAt(j).end());
    if (end - k > 1) push16(run.data, static_cast<std::uint16_t>(first + end - 1));
    out.push_back(std::move(run));
    k = end;
  }
  return out;
}

}  // namespace

void DateShift::lengthen(Records& records) const {
  if (numbers_.empty()) return;
  Records out;
  out.reserve(records.size() + numbers_.size());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;  // of each record: as read, now
  std::vector<std::size_t> nowAt;                                // its index now
  std::uint64_t read = 0, now = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    starts.emplace_back(read, now);
    nowAt.push_back(out.size());
    read += records[i].streamSize();
    const auto it = numbers_.find(i);
    Records pieces = it == numbers_.end() ? Records{std::move(records[i])} : numberRecords(records[i], it->second);
    for (Record& piece : pieces) {
      now += piece.streamSize();
      out.push_back(std::move(piece));
    }
  }
  // Where what stood at a position as read stands now.
  const auto moved = [&](std::uint64_t position) {
    auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(position, ~std::uint64_t{0}));
    if (it == starts.begin()) return position;
    --it;
    return position - it->first + it->second;
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dbCells;  // as read, now
  std::size_t index = records.size();
  int depth = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint16_t recordId = out[nowAt[i]].id;
    if (recordId == rid::kBof) ++depth;
    if (recordId == rid::kEof) --depth;
    if (depth != 1) continue;
    if (recordId == rid::kIndex && index == records.size()) index = i;
    if (recordId != rid::kDbCell) continue;
    std::span<std::uint8_t> d = out[nowAt[i]].data;
    const auto [at, atNow] = starts[i];
    dbCells.emplace_back(at, atNow);
    const std::uint32_t back = u32(d, 0);
    if (back == 0 || back > at) continue;
    const std::uint64_t row = at - back;
    put32(d, 0, static_cast<std::uint32_t>(atNow - moved(row)));
    const auto first = std::lower_bound(starts.begin(), starts.end(), std::make_pair(row, std::uint64_t{0}));
    if (first == starts.end() || first->first != row) continue;
    const std::size_t rowIndex = static_cast<std::size_t>(first - starts.begin());
    // The first offset counts from the end of the first ROW, each other
    // from the cell the one before points to.
    std::uint64_t from = row + out[nowAt[rowIndex]].streamSize(), fromNow = moved(from);
    for (std::size_t p = 4; p + 2 <= d.size(); p += 2) {
      const std::uint64_t to = from + u16(d, p), toNow = moved(to);
      if (toNow - fromNow > 0xFFFF) throw LimitError("a row's cells beyond the 64 KB of a DBCELL offset");
      put16(d, p, static_cast<std::uint16_t>(toNow - fromNow));
      from = to;
      fromNow = toNow;
    }
  }
  if (index < records.size()) {
    std::span<std::uint8_t> d = out[nowAt[index]].data;
    for (std::size_t k = 0; k < dbCells.size() && 16 + 4 * k + 4 <= d.size(); ++k) {
      const std::uint64_t position = u32(d, 16 + 4 * k) + (dbCells[k].second - dbCells[k].first);
      if (position > 0xFFFFFFFFu) throw LimitError("a DBCELL beyond 4 GB");
      put32(d, 16 + 4 * k, static_cast<std::uint32_t>(position));
    }
  }
  records = std::move(out);
}

}  // namespace velumar::xls
