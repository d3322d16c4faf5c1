// What the office's importSheet does not carry into a copy, put back from the
// source sheet beside it, so that the copy is the sheet as it was, as Excel's
// Worksheet.Copy gives it. Internal to the office engine.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>

#include "uno_runtime.h"

namespace velumar::office {

// What the repairs learn of a target once, for the copies of every source:
// every call to the office is a round trip, and a job makes many copies.
class RepairTarget {
 public:
  explicit RepairTarget(css::uno::Reference<css::sheet::XSpreadsheetDocument> target);

  const css::uno::Reference<css::sheet::XSpreadsheetDocument>& document() const { return target_; }
  // Whether the target runs Excel macros (the office's VBA mode).
  bool runsVba();
  // The width of the widest digit of a document's default font, as the
  // office's .xls filter measures it: it turns column widths in characters
  // (the unit of the file) into the office's own unit and back. Measured
  // once for each font.
  sal_Int32 charWidth(const css::uno::Reference<css::container::XNameAccess>& cellStyles);
  sal_Int32 charWidth();  // the target's
  const css::uno::Reference<css::container::XNameAccess>& cellStyles();
  // A cell style's values of the properties the repairs compare; empty when
  // the target has no style of that name.
  const css::uno::Sequence<css::uno::Any>& styleValues(const OUString& style);
  // The target's key of a number format.
  sal_Int32 numberFormat(const OUString& code, const css::lang::Locale& locale);

 private:
  css::uno::Reference<css::sheet::XSpreadsheetDocument> target_;
  css::uno::Reference<css::container::XNameAccess> cellStyles_;
  std::optional<bool> runsVba_;
  std::optional<sal_Int32> charWidth_;
  std::map<OUString, sal_Int32> widthsByFont_;  // by the font's name, height, weight ...
  std::map<OUString, css::uno::Sequence<css::uno::Any>> styleValues_;
  std::map<std::pair<OUString, OUString>, sal_Int32> numberFormats_;
};

// A sheet copied into the target, beside the original it came from.
struct CopiedSheet {
  css::uno::Reference<css::sheet::XSpreadsheet> original;
  css::uno::Reference<css::sheet::XSpreadsheet> copy;  // null where not asked for yet
  sal_Int16 position;  // of the copy in the target, counted from 0
  size_t number;       // of the copy among the source's, in the order repaired
};

// Repairs the copies of one workbook's sheets in one target.
class CopyRepair {
 public:
  CopyRepair(css::uno::Reference<css::sheet::XSpreadsheetDocument> source, RepairTarget& target);

  // Before the office imports the sheet: what the import needs of it.
  void prepare(const css::uno::Reference<css::sheet::XSpreadsheet>& original);
  // After: the copy made as the original was, but for what finish() does.
  // `copy` gives the copy's sheet, asked for only where something is to be
  // changed on it.
  // Returns the copy's number, by which finish() knows it.
  size_t repair(const css::uno::Reference<css::sheet::XSpreadsheet>& original,
                const std::function<css::uno::Reference<css::sheet::XSpreadsheet>()>& copy);
  // What is mended in all copies of the source at once: their cell formats,
  // a call for each set of settings, and their formula results; before the
  // source closes, as some of them reach into it.
  void finish(const std::vector<CopiedSheet>& copies);

 private:
  struct Setting {
    OUString name;
    css::uno::Any value;  // as in the source's style
  };
  // A cell style of the source beside the target's style of its name.
  struct StyleInfo {
    css::uno::Sequence<css::uno::Any> theirs, ours;  // empty where the target has no such style
    bool showsOtherwise = false;                     // in a font
    // What a cell of the style shows in the source and would show
    // otherwise in the target, as settings that make it show the same.
    std::vector<Setting> differences;
  };
  const StyleInfo& styleInfo(const OUString& style);
  void keepCellFormats(const css::uno::Reference<css::sheet::XSpreadsheet>& original, size_t copyNumber);
  void keepColumnWidths(const css::uno::Reference<css::sheet::XSpreadsheet>& copy);
  sal_Int32 targetNumberFormat(sal_Int32 sourceKey);
  // The two halves of finish().
  void setCellFormats(const std::vector<CopiedSheet>& copies);
  void keepFormulaResults(const std::vector<CopiedSheet>& copies);

  css::uno::Reference<css::sheet::XSpreadsheetDocument> source_;
  RepairTarget& target_;
  css::uno::Reference<css::container::XNameAccess> sourceStyles_;
  std::optional<sal_Int32> sourceCharWidth_;
  std::map<OUString, StyleInfo> styles_;
  std::map<sal_Int32, sal_Int32> numberFormats_;  // source key -> target key
  // Formats to set in the copies, by their settings.
  struct PendingFormat {
    std::map<OUString, css::uno::Any> settings;
    std::vector<std::pair<size_t, css::table::CellRangeAddress>> cells;  // by copy number
  };
  std::vector<PendingFormat> pendingFormats_;
  size_t copies_ = 0;  // repaired so far
};

// What the office would change in the target's own sheets by reading and
// writing them: mended once, when the target is opened.
void keepTargetAsItWas(const css::uno::Reference<css::sheet::XSpreadsheetDocument>& target);

// Excel opens a text file on a Japanese system with Japanese formats for
// what it recognises in it (dates as yyyy/m/d, ￥ amounts, dates with
// times); the office takes the formats of its own locale. Applied to the
// copy of a text file's sheet in the target, whose formulas that give a text
// are worked out as well (the file would get them as 0).
void showTextValuesAsExcel(const css::uno::Reference<css::sheet::XSpreadsheetDocument>& document,
                           const css::uno::Reference<css::sheet::XSpreadsheet>& copy);

}  // namespace velumar::office
