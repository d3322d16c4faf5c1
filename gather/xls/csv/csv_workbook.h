// A CSV file as the one-sheet Excel 97-2003 workbook Excel makes of it on a
// Japanese system: typed cells, their number formats, shared strings, and
// the sheet named after the file. The engine then copies its sheet like the
// sheet of any workbook.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "biff_records.h"

namespace velumar::xls {

// The file holds what this engine does not turn into cells itself (a
// formula); another engine may still open it.
class CsvFormulaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CsvWorkbookOptions {
  std::string sheetName;  // UTF-8; the caller makes it from the file name
  int currentYear = 0;    // the year of dates written without one; 0: this year
  // The FONT record data of the workbook the sheet will be copied into, so
  // that its cells show in that workbook's default font, as the office
  // gives them; empty: Excel's Japanese default.
  Bytes defaultFont = {};
};

// The workbook stream of the file's bytes. Throws EngineError (TooManyRows,
// TooManyColumns, CellTooLong) naming `shownPath` for what an .xls sheet
// cannot hold, and CsvFormulaError.
Bytes csvWorkbookStream(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options);
// The same as a whole .xls file (a compound file around the stream).
Bytes csvWorkbookFile(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options);

class WorkbookFile;
// The CSV file at `absolutePath` as a workbook whose sheet is named after the
// file; `targetFont` as CsvWorkbookOptions::defaultFont. Throws EngineError
// (FileUnreadable and the limits) naming `shownPath`, and CsvFormulaError.
WorkbookFile readCsvWorkbook(const std::string& absolutePath, const std::string& shownPath,
                             const Bytes& targetFont = {});

// The data of the first FONT record of an .xls file's workbook stream (its
// default font); empty where the file has none that can be read.
Bytes defaultFontOf(std::span<const std::uint8_t> xlsFile);

}  // namespace velumar::xls
