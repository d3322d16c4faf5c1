// The copies' formula results as the source had them: texts worked out anew,
// formulas the office could not read given the error they were saved with.
#include "copy_repair.h"

#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>

#include "repair_cells.h"

namespace velumar::office {

using namespace repair_cells;

namespace {

// The formula of an Excel error constant, for an error of the office, as
// the .xls filter maps one to the other.
OUString excelErrorConstant(sal_Int32 officeError) {
  switch (officeError) {
    case 502: case 504: case 507: case 508: case 509: case 510: case 511: case 519:
      return "=#VALUE!";
    case 503:
      return "=#NUM!";
    case 521:
      return "=#NULL!";
    case 524:
      return "=#REF!";
    case 525:
      return "=#NAME?";
    case 532:
      return "=#DIV/0!";
    default:
      return "=#N/A";
  }
}

}  // namespace

void CopyRepair::keepFormulaResults(const std::vector<CopiedSheet>& copies) {
  std::vector<table::CellRangeAddress> everywhere;
  std::map<sal_Int16, const CopiedSheet*> at;
  for (const CopiedSheet& c : copies) {
    everywhere.emplace_back(c.position, 0, 0, kExcelColumns - 1, kExcelRows - 1);
    at[c.position] = &c;
  }
  Reference<sheet::XSheetCellRangeContainer> all(
      Reference<lang::XMultiServiceFactory>(target_.document(), UNO_QUERY_THROW)
          ->createInstance("com.sun.star.sheet.SheetCellRanges"),
      UNO_QUERY_THROW);
  all->addRangeAddresses(sequenceOf(everywhere), false);
  workOutTextFormulas(target_.document(), all);

  // A formula the office could not read stays "=" with the error it was
  // saved with, and the file gets it as that error constant (=#VALUE!).
  // The import works it out anew, to #N/A: give it its constant now.
  const auto errors = Reference<sheet::XCellRangesQuery>(all, UNO_QUERY_THROW)
                          ->queryFormulaCells(sheet::FormulaResult::ERROR)
                          ->getRangeAddresses();
  for (const table::CellRangeAddress& r : errors) {
    const auto copied = at.find(r.Sheet);
    if (copied == at.end()) continue;
    Reference<sheet::XSpreadsheet> copy = copied->second->copy;
    if (!copy.is())
      copy.set(Reference<container::XIndexAccess>(target_.document()->getSheets(), UNO_QUERY_THROW)->getByIndex(r.Sheet),
               UNO_QUERY_THROW);
    const Sequence<Sequence<OUString>> formulas =
        Reference<sheet::XCellRangeFormula>(
            copy->getCellRangeByPosition(r.StartColumn, r.StartRow, r.EndColumn, r.EndRow), UNO_QUERY_THROW)
            ->getFormulaArray();
    for (sal_Int32 row = 0; row < formulas.getLength(); ++row)
      for (sal_Int32 column = 0; column < formulas[row].getLength(); ++column) {
        if (formulas[row][column] != "=") continue;
        const sal_Int32 x = r.StartColumn + column, y = r.StartRow + row;
        const sal_Int32 error = copied->second->original->getCellByPosition(x, y)->getError();
        copy->getCellByPosition(x, y)->setFormula(excelErrorConstant(error));
      }
  }
}

}  // namespace velumar::office
