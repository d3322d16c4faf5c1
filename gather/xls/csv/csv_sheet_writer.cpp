#include "csv_sheet_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "biff_ids.h"
#include "csv_cells.h"
#include "text_codec.h"

namespace velumar::xls::csv_sheet {

namespace {

constexpr std::size_t kRowBlock = 32;

Record record(std::uint16_t id, Bytes data) { return {id, std::move(data)}; }

void write16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void write32(std::uint8_t* at, std::uint32_t value) {
  write16(at, static_cast<std::uint16_t>(value));
  write16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// `value` as the 30-bit integer of an RK, or the top 30 bits of a double,
// where that is exactly `value`; the flag bits left clear.
std::optional<std::uint32_t> rkBits(double value) {
  constexpr double kLimit = 1 << 29;
  if (value >= -kLimit && value < kLimit && value == std::trunc(value) && !(value == 0 && std::signbit(value)))
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << 2 | 2;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits & 0x3FFFFFFFFull) == 0) return static_cast<std::uint32_t>(bits >> 32);
  return std::nullopt;
}

}  // namespace

Record bof(std::uint16_t kind) {
  Bytes d;
  push16(d, bof::kBiff8);
  push16(d, kind);
  push16(d, 0x0DBB);  // build and year of the application that wrote it, as Excel 2003 writes them
  push16(d, 0x07CC);
  push32(d, 0x000080C9);  // file history flags
  push32(d, 0x00000206);  // the lowest BIFF version that reads all of it
  return record(rid::kBof, std::move(d));
}

std::optional<std::uint32_t> rkOf(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (const auto rk = rkBits(value)) return rk;
  // Times 100: a reader divides by 100, which must give the value back.
  const double hundredfold = std::nearbyint(value * 100);
  if (std::abs(hundredfold) < 1 << 29 && hundredfold / 100 == value)
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(hundredfold)) << 2 | 3;
  const auto bits = std::bit_cast<std::uint64_t>(value * 100);
  if ((bits & 0x3FFFFFFFFull) == 0 && std::bit_cast<double>(bits) / 100 == value)
    return static_cast<std::uint32_t>(bits >> 32) | 1;
  return std::nullopt;
}

SheetWriter::SheetWriter(int year, std::uint16_t fontHeight)
    : year_(year),
      rowHeight_(static_cast<std::uint16_t>((fontHeight * 32 + 12) / 25)),  // as the office lays out rows
      first_(true),
      layout_(&own_),
      put_([this](std::span<const std::uint8_t> piece) { own_.size += piece.size(); }) {
  begin();
}

SheetWriter::SheetWriter(int year, std::uint16_t fontHeight, const SheetLayout& layout, const SheetNumbers* numbers,
                         Put put)
    : year_(year),
      rowHeight_(static_cast<std::uint16_t>((fontHeight * 32 + 12) / 25)),
      first_(false),
      layout_(&layout),
      numbers_(numbers),
      put_(std::move(put)) {
  begin();
}

void SheetWriter::begin() {
  emit(bof(bof::kWorksheet));
  Bytes dr;
  push16(dr, 0);
  push16(dr, rowHeight_);
  emit(record(rid::kDefaultRowHeight, std::move(dr)));
  // Columns of the standard width: Excel fits no column to a text file's
  // cells when it opens one.
  Bytes dcw;
  push16(dcw, 8);
  emit(record(rid::kDefColWidth, std::move(dcw)));
  // The extent is known from the first pass on.
  Bytes dim;
  push32(dim, 0);
  push32(dim, layout_->lastRow);
  push16(dim, 0);
  push16(dim, static_cast<std::uint16_t>(layout_->columns));
  push16(dim, 0);
  emit(record(rid::kDimensions, std::move(dim)));
}

void SheetWriter::emit(const Record& r) { appendRecord(r, out_); }

void SheetWriter::flushOut() {
  if (!out_.empty()) put_(out_);
  out_.clear();
}

void SheetWriter::add(long row, long column, std::u16string_view field) {
  const csv::CellValue v = csv::typedValue(field, year_);
  const auto r = static_cast<std::uint16_t>(row), c = static_cast<std::uint16_t>(column);
  const std::optional<std::uint32_t> rk = v.kind == csv::CellValue::Kind::Number ? rkOf(v.number) : std::nullopt;
  if (!rks_.empty() && !(rk && rkRow_ == r && rkFirst_ + rks_.size() == c)) flushRks();
  if (rows_.empty() || rows_.back().row != r) {
    if (rows_.size() == kRowBlock) flushBlock();
    rows_.push_back({r, c, c});
    lastRow_ = r + 1u;
  }
  rows_.back().last = std::max(rows_.back().last, c);
  columns_ = std::max(columns_, c + 1u);
  if (rk) {
    if (rks_.empty()) rkRow_ = r, rkFirst_ = c;
    rks_.push_back({numbered(xfOf(v.format)), *rk});
    return;
  }
  std::uint8_t bytes[18];
  const auto cell = [&](std::uint16_t id, std::uint16_t size, std::uint16_t xf) {
    write16(bytes, id);
    write16(bytes + 2, size);
    write16(bytes + 4, r);
    write16(bytes + 6, c);
    write16(bytes + 8, numbered(xf));
    return static_cast<std::size_t>(4 + size);
  };
  std::size_t size = 0;
  switch (v.kind) {
    case csv::CellValue::Kind::Formula:
      if (first_) {
        // Its records once every formula's value is known.
        own_.formulas.add(r, c, field);
        formulaCells_.emplace_back(r, c);
        xfOf({});
      } else {
        layout_->formulas.appendRecords(r, c, numbered(kDefaultXf), block_);
      }
      break;
    case csv::CellValue::Kind::Text: {
      size = cell(rid::kLabelSst, 10, xfOf({}));
      write32(bytes + 10, stringIndex(field));
      break;
    }
    case csv::CellValue::Kind::Boolean:
      size = cell(rid::kBoolErr, 8, xfOf({}));
      bytes[10] = v.number != 0 ? 1 : 0;
      bytes[11] = 0;
      break;
    case csv::CellValue::Kind::Number: {
      size = cell(rid::kNumber, 14, xfOf(v.format));
      const auto bits = std::bit_cast<std::uint64_t>(v.number);
      write32(bytes + 10, static_cast<std::uint32_t>(bits));
      write32(bytes + 14, static_cast<std::uint32_t>(bits >> 32));
      break;
    }
  }
  block_.insert(block_.end(), bytes, bytes + size);
}

// A number alone is an RK record, a run of them one MULRK.
void SheetWriter::flushRks() {
  if (rks_.empty()) return;
  const std::size_t n = rks_.size();
  const std::size_t size = n == 1 ? 10 : 6 + 6 * n;
  const std::size_t at = block_.size();
  block_.resize(at + 4 + size);
  std::uint8_t* d = block_.data() + at;
  write16(d, n == 1 ? rid::kRk : rid::kMulRk);
  write16(d + 2, static_cast<std::uint16_t>(size));
  write16(d + 4, rkRow_);
  write16(d + 6, rkFirst_);
  for (std::size_t i = 0; i < n; ++i) {
    write16(d + 8 + 6 * i, rks_[i].xf);
    write32(d + 10 + 6 * i, rks_[i].rk);
  }
  if (n > 1) write16(d + 8 + 6 * n, static_cast<std::uint16_t>(rkFirst_ + n - 1));
  rks_.clear();
}

void SheetWriter::evaluateFormulas(csv::CsvBytes& bytes, csv::TextEncoding encoding) {
  if (own_.formulas.empty()) return;
  own_.formulas.evaluate(bytes, encoding, year_);
  // Their records are counted now that their values are known.
  Bytes records;
  for (const auto& [row, column] : formulaCells_) {
    records.clear();
    own_.formulas.appendRecords(row, column, kDefaultXf, records);
    own_.size += records.size();
  }
}

void SheetWriter::finish() {
  flushBlock();
  Bytes w;
  push16(w, 0x06B6);  // grid, headers, zeros, outline symbols; selected and active
  push16(w, 0);
  push16(w, 0);
  push32(w, 0x40);
  push16(w, 0);
  push16(w, 0);
  push32(w, 0);
  emit(record(rid::kWindow2, std::move(w)));
  emit(record(rid::kEof, {}));
  flushOut();
  if (!first_) return;
  own_.lastRow = lastRow_;
  own_.columns = columns_;
}

// The block's ROW records, then its cells.
void SheetWriter::flushBlock() {
  flushRks();
  for (const Row& row : rows_) {
    std::uint8_t d[20];
    const std::uint16_t fields[] = {rid::kRow, 16, row.row, row.first, static_cast<std::uint16_t>(row.last + 1),
                                    rowHeight_, 0, 0, 0x0100, 0x000F};  // the default cell XF
    for (std::size_t i = 0; i < std::size(fields); ++i) write16(d + 2 * i, fields[i]);
    out_.insert(out_.end(), d, d + sizeof d);
  }
  out_.insert(out_.end(), block_.begin(), block_.end());
  rows_.clear();
  block_.clear();
  if (out_.size() >= 1 << 16) flushOut();
}

// Texts repeat down a column: each is made a shared string once, which
// the table finds by its stored form.
std::uint32_t SheetWriter::stringIndex(std::u16string_view text) {
  if (!first_) {
    const std::uint32_t i = layout_->cellStrings[nextString_++];
    return numbers_ ? numbers_->cellStrings[nextString_ - 1] : i;
  }
  stored_.clear();
  pushUnicodeString(stored_, text);
  const std::uint32_t i = strings_.add(std::span<const std::uint8_t>(stored_));
  strings_.countUses(1);
  own_.cellStrings.push_back(i);
  return i;
}

// Formats are few: each one's XF is kCellXfs + its index.
std::uint16_t SheetWriter::xfOf(std::u16string_view format) {
  std::uint16_t xf = kDefaultXf;
  if (!format.empty()) {
    const std::vector<std::u16string>& formats = layout_->formats;
    std::size_t i = 0;
    while (i < formats.size() && formats[i] != format) ++i;
    if (i == formats.size()) own_.formats.emplace_back(format);
    xf = static_cast<std::uint16_t>(kCellXfs + i);
  }
  if (first_) {
    if (xfSeen_.size() <= xf) xfSeen_.resize(xf + 1u);
    if (!xfSeen_[xf]) own_.xfsInOrder.push_back(xf);
    xfSeen_[xf] = true;
  }
  return xf;
}

}  // namespace velumar::xls::csv_sheet
