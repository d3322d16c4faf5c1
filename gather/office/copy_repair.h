// What the office's importSheet does not carry into a copy, put back from the
// source sheet beside it, so that the copy is the sheet as it was, as Excel's
// Worksheet.Copy gives it. Internal to the office engine.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include "uno_runtime.h"

namespace velumar::office {

// The width of the widest digit of a document's default font, as the
// office's .xls filter measures it: it turns column widths in characters
// (the unit of the file) into the office's own unit and back.
sal_Int32 excelCharWidth(const css::uno::Reference<css::sheet::XSpreadsheetDocument>& document);

// Repairs the copies of one workbook's sheets in one target.
class CopyRepair {
 public:
  CopyRepair(css::uno::Reference<css::sheet::XSpreadsheetDocument> source,
             css::uno::Reference<css::sheet::XSpreadsheetDocument> target, sal_Int32 targetCharWidth);

  // Before the office imports the sheet: what the import needs of it.
  void prepare(const css::uno::Reference<css::sheet::XSpreadsheet>& original);
  // After: the copy made as the original was.
  void repair(const css::uno::Reference<css::sheet::XSpreadsheet>& original,
              const css::uno::Reference<css::sheet::XSpreadsheet>& copy);

 private:
  struct Setting {
    OUString name;
    css::uno::Any value;  // as in the source's style
  };
  // What a cell of the style shows in the source and would show otherwise
  // in the target, where a style of the same name may say otherwise.
  const std::vector<Setting>& styleDifferences(const OUString& style);
  void keepCellFormats(const css::uno::Reference<css::sheet::XSpreadsheet>& original,
                       const css::uno::Reference<css::sheet::XSpreadsheet>& copy);
  void keepColumnWidths(const css::uno::Reference<css::sheet::XSpreadsheet>& copy);
  void keepFormulaResults(const css::uno::Reference<css::sheet::XSpreadsheet>& original,
                          const css::uno::Reference<css::sheet::XSpreadsheet>& copy);
  sal_Int32 targetNumberFormat(sal_Int32 sourceKey);

  css::uno::Reference<css::sheet::XSpreadsheetDocument> source_;
  css::uno::Reference<css::sheet::XSpreadsheetDocument> target_;
  std::optional<bool> targetRunsVba_;
  std::optional<sal_Int32> sourceCharWidth_;
  sal_Int32 targetCharWidth_;
  std::map<OUString, std::vector<Setting>> styles_;
  std::map<sal_Int32, sal_Int32> numberFormats_;  // source key -> target key
};

// What the office would change in the target's own sheets by reading and
// writing them: mended once, when the target is opened.
void keepTargetAsItWas(const css::uno::Reference<css::sheet::XSpreadsheetDocument>& target);

// Excel opens a text file on a Japanese system with Japanese formats for
// what it recognises in it (dates as yyyy/m/d, ￥ amounts, dates with
// times); the office takes the formats of its own locale. Applied to the
// copy of a text file's sheet in the target.
void showTextValuesAsExcel(const css::uno::Reference<css::sheet::XSpreadsheetDocument>& document,
                           const css::uno::Reference<css::sheet::XSpreadsheet>& copy);

}  // namespace velumar::office
