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

SheetWriter::SheetWriter(int year, std::uint16_t fontHeight, std::size_t textSize)
    : year_(year), rowHeight_(static_cast<std::uint16_t>((fontHeight * 32 + 12) / 25)) {  // as the office lays out rows
  // Room for the cells of most files and the globals put in front at the
  // end; pages never written take no memory.
  stream_.reserve(4 * textSize + 65536);
  appendRecord(bof(bof::kWorksheet), stream_);
  Bytes dr;
  push16(dr, 0);
  push16(dr, rowHeight_);
  appendRecord(record(rid::kDefaultRowHeight, std::move(dr)), stream_);
  // Columns of the standard width: Excel fits no column to a text file's
  // cells when it opens one.
  Bytes dcw;
  push16(dcw, 8);
  appendRecord(record(rid::kDefColWidth, std::move(dcw)), stream_);
  dimensionsAt_ = stream_.size();
  appendRecord(record(rid::kDimensions, Bytes(14, 0)), stream_);  // filled in once the sheet is complete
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
    rks_.push_back({xfOf(v.format), *rk});
    return;
  }
  std::uint8_t bytes[18];
  const auto cell = [&](std::uint16_t id, std::uint16_t size, std::uint16_t xf) {
    write16(bytes, id);
    write16(bytes + 2, size);
    write16(bytes + 4, r);
    write16(bytes + 6, c);
    write16(bytes + 8, xf);
    return static_cast<std::size_t>(4 + size);
  };
  std::size_t size = 0;
  switch (v.kind) {
    case csv::CellValue::Kind::Formula:
      // Its records once every formula's value is known.
      formulas_.add(r, c, field);
      formulaPlaces_.push_back({block_.size(), r, c});
      break;
    case csv::CellValue::Kind::Text: {
      size = cell(rid::kLabelSst, 10, kDefaultXf);
      write32(bytes + 10, stringIndex(field));
      strings_.countUses(1);
      break;
    }
    case csv::CellValue::Kind::Boolean:
      size = cell(rid::kBoolErr, 8, kDefaultXf);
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
  if (!formulas_.empty()) formulas_.evaluate(bytes, encoding, year_);
}

Bytes SheetWriter::finish() {
  flushBlock();
  Bytes dim;
  push32(dim, 0);
  push32(dim, lastRow_);
  push16(dim, 0);
  push16(dim, static_cast<std::uint16_t>(columns_));
  push16(dim, 0);
  std::copy(dim.begin(), dim.end(), stream_.begin() + static_cast<std::ptrdiff_t>(dimensionsAt_ + 4));
  Bytes w;
  push16(w, 0x06B6);  // grid, headers, zeros, outline symbols; selected and active
  push16(w, 0);
  push16(w, 0);
  push32(w, 0x40);
  push16(w, 0);
  push16(w, 0);
  push32(w, 0);
  appendRecord(record(rid::kWindow2, std::move(w)), stream_);
  appendRecord(record(rid::kEof, {}), stream_);
  if (formulaPlaces_.empty()) return std::move(stream_);
  Bytes out;
  out.reserve(stream_.size() + formulaPlaces_.size() * 48);
  std::size_t from = 0;
  for (const FormulaPlace& p : formulaPlaces_) {
    out.insert(out.end(), stream_.begin() + static_cast<std::ptrdiff_t>(from),
               stream_.begin() + static_cast<std::ptrdiff_t>(p.at));
    formulas_.appendRecords(p.row, p.column, kDefaultXf, out);
    from = p.at;
  }
  out.insert(out.end(), stream_.begin() + static_cast<std::ptrdiff_t>(from), stream_.end());
  return out;
}

// The block's ROW records, then its cells.
void SheetWriter::flushBlock() {
  flushRks();
  // Formulas placed in the block now have their place in the stream.
  for (std::size_t i = flushedPlaces_; i < formulaPlaces_.size(); ++i)
    formulaPlaces_[i].at += stream_.size() + rows_.size() * 20;
  flushedPlaces_ = formulaPlaces_.size();
  for (const Row& row : rows_) {
    std::uint8_t d[20];
    const std::uint16_t fields[] = {rid::kRow, 16, row.row, row.first, static_cast<std::uint16_t>(row.last + 1),
                                    rowHeight_, 0, 0, 0x0100, 0x000F};  // the default cell XF
    for (std::size_t i = 0; i < std::size(fields); ++i) write16(d + 2 * i, fields[i]);
    stream_.insert(stream_.end(), d, d + sizeof d);
  }
  stream_.insert(stream_.end(), block_.begin(), block_.end());
  rows_.clear();
  block_.clear();
}

// Texts repeat down a column: each is made a shared string once, which
// the table finds by its stored form.
std::uint32_t SheetWriter::stringIndex(std::u16string_view text) {
  stored_.clear();
  pushUnicodeString(stored_, text);
  return strings_.add(std::span<const std::uint8_t>(stored_));
}

// Formats are few: each one's XF is kCellXfs + its index.
std::uint16_t SheetWriter::xfOf(std::u16string_view format) {
  if (format.empty()) return kDefaultXf;
  std::size_t i = 0;
  while (i < formats_.size() && formats_[i] != format) ++i;
  if (i == formats_.size()) formats_.emplace_back(format);
  return static_cast<std::uint16_t>(kCellXfs + i);
}

}  // namespace velumar::xls::csv_sheet
