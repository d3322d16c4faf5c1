#include "repair_cells.h"

#include <algorithm>
#include <string_view>

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

namespace velumar::office::repair_cells {

Sequence<OUString> names(std::vector<const char*> ascii) {
  // Multi-property calls want their names in order.
  std::sort(ascii.begin(), ascii.end(), [](const char* a, const char* b) { return std::string_view(a) < b; });
  std::vector<OUString> out;
  for (const char* n : ascii) out.push_back(OUString::createFromAscii(n));
  return sequenceOf(out);
}

const Sequence<OUString>& styleProperties() {
  static const Sequence<OUString> list = names({
      "CharColor", "CharContoured", "CharCrossedOut", "CharFontCharSet", "CharFontCharSetAsian",
      "CharFontCharSetComplex", "CharFontFamily", "CharFontFamilyAsian", "CharFontFamilyComplex", "CharFontName",
      "CharFontNameAsian", "CharFontNameComplex", "CharFontPitch", "CharFontPitchAsian", "CharFontPitchComplex",
      "CharFontStyleName", "CharFontStyleNameAsian", "CharFontStyleNameComplex", "CharHeight", "CharHeightAsian",
      "CharHeightComplex", "CharPosture", "CharPostureAsian", "CharPostureComplex", "CharShadowed", "CharStrikeout",
      "CharUnderline", "CharWeight", "CharWeightAsian", "CharWeightComplex", "BottomBorder", "CellBackColor",
      "CellProtection", "HoriJustify", "IsCellBackgroundTransparent", "IsTextWrapped", "LeftBorder", "NumberFormat",
      "Orientation", "ParaIndent", "RightBorder", "RotateAngle", "ShrinkToFit", "TopBorder", "VertJustify",
  });
  return list;
}

const Sequence<OUString>& groupProperties() {
  static const Sequence<OUString> list = [] {
    std::vector<const char*> all = {"CellStyle"};
    for (const auto& f : kScriptFonts) all.insert(all.end(), {f.western, f.asian, f.complex});
    return names(all);
  }();
  return list;
}

Reference<container::XNameAccess> cellStyles(const Reference<sheet::XSpreadsheetDocument>& document) {
  Reference<container::XNameAccess> families =
      Reference<style::XStyleFamiliesSupplier>(document, UNO_QUERY_THROW)->getStyleFamilies();
  return Reference<container::XNameAccess>(families->getByName("CellStyles"), UNO_QUERY_THROW);
}

Reference<util::XNumberFormats> numberFormats(const Reference<sheet::XSpreadsheetDocument>& document) {
  return Reference<util::XNumberFormatsSupplier>(document, UNO_QUERY_THROW)->getNumberFormats();
}

const lang::Locale& japanese() {
  static const lang::Locale locale("ja", "JP", "");
  return locale;
}

sal_Int32 indexOf(const Sequence<OUString>& list, const char* name) {
  for (sal_Int32 i = 0; i < list.getLength(); ++i)
    if (list[i].equalsAscii(name)) return i;
  return -1;
}
sal_Int32 indexOf(const Sequence<OUString>& list, const OUString& name) {
  for (sal_Int32 i = 0; i < list.getLength(); ++i)
    if (list[i] == name) return i;
  return -1;
}

Reference<container::XIndexAccess> formatGroups(const Reference<sheet::XSpreadsheet>& sheet) {
  return Reference<sheet::XUniqueCellFormatRangesSupplier>(
             sheet->getCellRangeByPosition(0, 0, kExcelColumns - 1, kExcelRows - 1), UNO_QUERY_THROW)
      ->getUniqueCellFormatRanges();
}

table::CellAddress endOfUsedArea(const Reference<sheet::XSpreadsheet>& sheet) {
  Reference<sheet::XUsedAreaCursor> cursor(sheet->createCursor(), UNO_QUERY_THROW);
  cursor->gotoEndOfUsedArea(false);
  const table::CellRangeAddress at = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
  return table::CellAddress(at.Sheet, at.EndColumn, at.EndRow);
}

std::vector<table::CellRangeAddress> clipped(const Sequence<table::CellRangeAddress>& ranges,
                                             const table::CellAddress& end) {
  std::vector<table::CellRangeAddress> out;
  for (table::CellRangeAddress r : ranges) {
    if (r.EndColumn >= kExcelColumns - 1 || r.EndRow >= kExcelRows - 1) {
      if (r.StartColumn > end.Column || r.StartRow > end.Row) continue;
      r.EndColumn = std::min(r.EndColumn, end.Column);
      r.EndRow = std::min(r.EndRow, end.Row);
    }
    out.push_back(r);
  }
  return out;
}

void setAll(const Reference<beans::XMultiPropertySet>& target, const std::map<OUString, Any>& settings) {
  std::vector<OUString> settingNames;
  std::vector<Any> settingValues;
  for (const auto& [name, value] : settings) {  // in order, as the call wants them
    settingNames.push_back(name);
    settingValues.push_back(value);
  }
  target->setPropertyValues(sequenceOf(settingNames), sequenceOf(settingValues));
}

void workOutTextFormulas(const Reference<sheet::XSpreadsheetDocument>& document,
                         const Reference<uno::XInterface>& cells) {
  const auto ranges = Reference<sheet::XCellRangesQuery>(cells, UNO_QUERY_THROW)
                          ->queryFormulaCells(sheet::FormulaResult::STRING)
                          ->getRangeAddresses();
  if (!ranges.hasElements()) return;
  const Reference<container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
  for (const table::CellRangeAddress& r : ranges) {
    Reference<sheet::XCellRangeFormula> range(
        Reference<sheet::XSpreadsheet>(sheets->getByIndex(r.Sheet), UNO_QUERY_THROW)
            ->getCellRangeByPosition(r.StartColumn, r.StartRow, r.EndColumn, r.EndRow),
        UNO_QUERY_THROW);
    try {
      range->setFormulaArray(range->getFormulaArray());
    } catch (const lang::DisposedException&) {
      throw;
    } catch (const uno::Exception&) {
      // part of an array formula, which cannot be entered cell by cell: it
      // keeps its result as the office has it
    }
  }
}

}  // namespace velumar::office::repair_cells
