// The worksheet substream of a CSV file's sheet, written as its cells come,
// with the shared strings and number formats its cells take. Internal to
// the CSV workbook's files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "biff_records.h"
#include "csv_text.h"
#include "csv_formula_values.h"
#include "shared_strings.h"

namespace velumar::xls::csv_sheet {

inline constexpr std::uint16_t kFirstUserFormat = 164;
inline constexpr std::uint16_t kCellXfs = 16;  // XF 0-14 are style XFs, 15 the default cell XF
inline constexpr std::uint16_t kDefaultXf = 15;

// BOF of a substream of `kind` as Excel 2003 writes it.
Record bof(std::uint16_t kind);

// The RK that holds `value` exactly, as Excel stores a number where one
// can: a 30-bit integer or the top 30 bits of a double, either of them
// perhaps times 100; nullopt where none does.
std::optional<std::uint32_t> rkOf(double value);

// What a first pass over the file learns of its sheet, for the passes that
// make its records again: its formats, each text cell's shared string and
// the cell XFs in the order they first come, its formulas' values, its
// extent and its size in the stream.
struct SheetLayout {
  std::vector<std::u16string> formats;
  std::vector<std::uint32_t> cellStrings;
  std::vector<std::uint16_t> xfsInOrder;
  CsvFormulaCells formulas;
  std::uint32_t lastRow = 0;
  unsigned columns = 0;  // up to the last that holds a cell
  std::uint64_t size = 0;
};

// The numbers a made sheet's records take: each cell XF's (by the sheet's
// own XF) and each text cell's shared string, in order.
struct SheetNumbers {
  std::vector<std::uint16_t> xfs;
  std::vector<std::uint32_t> cellStrings;
};

// The sheet's substream, BOF to EOF: rows in blocks of 32, their ROW
// records, then their cells, numbers as RK (runs of them in a row MULRK)
// where an RK holds them, as Excel writes a sheet. A sheet may hold
// millions of cells: a first pass makes its strings and counts its records
// without keeping them; a later one, given what the first learnt, hands
// them to `put` in pieces of whole records.
class SheetWriter {
 public:
  using Put = std::function<void(std::span<const std::uint8_t>)>;
  // The first pass. `fontHeight`: of the default font, which sets the
  // rows' height.
  SheetWriter(int year, std::uint16_t fontHeight);
  // A later pass, numbered as `numbers` says (the sheet's own where null).
  SheetWriter(int year, std::uint16_t fontHeight, const SheetLayout& layout, const SheetNumbers* numbers, Put put);

  void add(long row, long column, std::u16string_view field);
  // The first pass: works out the formulas over the sheet's fields, read
  // again from the file's bytes.
  void evaluateFormulas(csv::CsvBytes& bytes, csv::TextEncoding encoding);

  SharedStringTable& strings() { return strings_; }
  const std::vector<std::u16string>& formats() const { return layout_->formats; }

  // The rest of the substream; the first pass's layout complete.
  void finish();
  SheetLayout& layout() { return own_; }

 private:
  struct Row {
    std::uint16_t row, first, last;
  };
  struct Rk {
    std::uint16_t xf;
    std::uint32_t rk;
  };

  void begin();
  void emit(const Record& r);
  void flushRks();
  void flushBlock();
  void flushOut();
  std::uint32_t stringIndex(std::u16string_view text);
  std::uint16_t xfOf(std::u16string_view format);
  std::uint16_t numbered(std::uint16_t xf) const { return numbers_ ? numbers_->xfs[xf] : xf; }

  int year_;
  std::uint16_t rowHeight_;
  bool first_;
  SheetLayout own_;
  const SheetLayout* layout_;
  const SheetNumbers* numbers_ = nullptr;
  Put put_;
  std::size_t nextString_ = 0;
  std::vector<bool> xfSeen_;
  SharedStringTable strings_;
  Bytes stored_;  // the text being made a shared string
  Bytes out_;     // records not yet handed on
  std::vector<std::pair<std::uint16_t, std::uint16_t>> formulaCells_;  // the first pass's
  std::vector<Row> rows_;  // of the block being written
  Bytes block_;            // its cell records, headers included
  // Numbers side by side in a row, written once the run ends.
  std::vector<Rk> rks_;
  std::uint16_t rkRow_ = 0, rkFirst_ = 0;
  std::uint32_t lastRow_ = 0;
  unsigned columns_ = 0;
};

}  // namespace velumar::xls::csv_sheet
