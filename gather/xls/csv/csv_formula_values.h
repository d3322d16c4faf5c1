// The values of a CSV sheet's formulas, worked out over its cells by Excel's
// rules (types, empty cells, text in arithmetic, errors), and the FORMULA
// records that hold them. A formula is taken only where its value is
// certainly the one Excel and the office both give: wherever they differ
// or a result depends on rounding either does its own way, on a cell's
// format, on a truth value held as a number or on a cycle, the sheet is
// left to the office (CsvFormulaError).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "biff_records.h"
#include "csv_text.h"

namespace velumar::xls {

class CsvFormulaCells {
 public:
  CsvFormulaCells();
  ~CsvFormulaCells();
  CsvFormulaCells(CsvFormulaCells&&) noexcept;
  CsvFormulaCells& operator=(CsvFormulaCells&&) noexcept;

  // The formula field at (row, column), from 0; throws CsvFormulaError for
  // one the engine does not take.
  void add(std::uint16_t row, std::uint16_t column, std::u16string_view field);
  bool empty() const;

  // Works out every formula over the sheet's fields (the file's bytes,
  // read again for the cells the formulas refer to), `year` as the year of
  // dates written without one. Throws CsvFormulaError where a value is not
  // certain.
  void evaluate(csv::CsvBytes& bytes, csv::TextEncoding encoding, int year);

  // The FORMULA record of the cell at (row, column), with a STRING record
  // behind it for a text, appended to `out` in the stream's form.
  void appendRecords(std::uint16_t row, std::uint16_t column, std::uint16_t xf, Bytes& out) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velumar::xls
