// The worksheet substream of a CSV file's sheet, written as its cells come,
// with the shared strings and number formats its cells take. Internal to
// the CSV workbook's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The sheet's substream, BOF to EOF: rows in blocks of 32, their ROW
// records, then their cells, numbers as RK (runs of them in a row MULRK)
// where an RK holds them, as Excel writes a sheet. A sheet may hold
// millions of cells, so each goes straight into the stream, and its text
// straight into the shared strings.
class SheetWriter {
 public:
  // `fontHeight`: of the default font, which sets the rows' height;
  // `textSize`: the characters of the file, which tell roughly how large
  // the sheet grows.
  SheetWriter(int year, std::uint16_t fontHeight, std::size_t textSize);

  void add(long row, long column, std::u16string_view field);
  bool hasFormulas() const { return !formulas_.empty(); }
  // Works out the formulas over the sheet's fields, read again from the
  // file's bytes.
  void evaluateFormulas(csv::CsvBytes& bytes, csv::TextEncoding encoding);

  SharedStringTable& strings() { return strings_; }
  const std::vector<std::u16string>& formats() const { return formats_; }

  // The complete substream.
  Bytes finish();

 private:
  struct Row {
    std::uint16_t row, first, last;
  };
  struct Rk {
    std::uint16_t xf;
    std::uint32_t rk;
  };

  void flushRks();
  void flushBlock();
  std::uint32_t stringIndex(std::u16string_view text);
  std::uint16_t xfOf(std::u16string_view format);

  int year_;
  std::uint16_t rowHeight_;
  SharedStringTable strings_;
  Bytes stored_;  // the text being made a shared string
  std::vector<std::u16string> formats_;
  Bytes stream_;
  std::size_t dimensionsAt_ = 0;
  CsvFormulaCells formulas_;
  // Where each formula's records go: in block_ until it is flushed, then
  // in stream_.
  struct FormulaPlace {
    std::size_t at;
    std::uint16_t row, column;
  };
  std::vector<FormulaPlace> formulaPlaces_;
  std::size_t flushedPlaces_ = 0;
  std::vector<Row> rows_;  // of the block being written
  Bytes block_;            // its cell records, headers included
  // Numbers side by side in a row, written once the run ends.
  std::vector<Rk> rks_;
  std::uint16_t rkRow_ = 0, rkFirst_ = 0;
  std::uint32_t lastRow_ = 0;
  unsigned columns_ = 0;  // up to the last that holds a cell
};

}  // namespace velumar::xls::csv_sheet
