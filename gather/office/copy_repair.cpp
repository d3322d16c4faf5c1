#include "copy_repair.h"

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/vba/XVBACompatibility.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>

#include "repair_cells.h"

namespace velumar::office {

using namespace repair_cells;

RepairTarget::RepairTarget(Reference<sheet::XSpreadsheetDocument> target) : target_(std::move(target)) {}

bool RepairTarget::runsVba() {
  if (!runsVba_) {
    Reference<script::vba::XVBACompatibility> vba(
        Reference<beans::XPropertySet>(target_, UNO_QUERY_THROW)->getPropertyValue("BasicLibraries"), UNO_QUERY);
    runsVba_ = vba.is() && vba->getVBACompatibilityMode();
  }
  return *runsVba_;
}

const Reference<container::XNameAccess>& RepairTarget::cellStyles() {
  if (!cellStyles_.is()) cellStyles_ = repair_cells::cellStyles(target_);
  return cellStyles_;
}

const Sequence<Any>& RepairTarget::styleValues(const OUString& style) {
  const auto known = styleValues_.find(style);
  if (known != styleValues_.end()) return known->second;
  Sequence<Any>& values = styleValues_[style];
  if (cellStyles()->hasByName(style))
    values = Reference<beans::XMultiPropertySet>(cellStyles()->getByName(style), UNO_QUERY_THROW)
                 ->getPropertyValues(styleProperties());
  return values;
}

sal_Int32 RepairTarget::numberFormat(const OUString& code, const lang::Locale& locale) {
  const auto id = std::make_pair(code, locale.Language + "-" + locale.Country + "-" + locale.Variant);
  const auto known = numberFormats_.find(id);
  if (known != numberFormats_.end()) return known->second;
  const Reference<util::XNumberFormats> formats = numberFormats(target_);
  sal_Int32 key = formats->queryKey(code, locale, false);
  if (key < 0) key = formats->addNew(code, locale);
  return numberFormats_[id] = key;
}

CopyRepair::CopyRepair(Reference<sheet::XSpreadsheetDocument> source, RepairTarget& target)
    : source_(std::move(source)), target_(target) {}

void CopyRepair::prepare(const Reference<sheet::XSpreadsheet>& original) {
  // A target with Excel macros keeps a module for each sheet. Importing a
  // sheet into it, the office looks up the sheet's module in the source's
  // "Standard" library, and where there is none it fails with an error that
  // the connection cannot carry: the connection breaks, and the job with it.
  // Giving the source (open for reading only, never saved) an empty module
  // of that name lets the import finish as it does between plain workbooks.
  if (!target_.runsVba()) return;
  Reference<script::XLibraryContainer> libraries(
      Reference<beans::XPropertySet>(source_, UNO_QUERY_THROW)->getPropertyValue("BasicLibraries"), UNO_QUERY_THROW);
  const OUString standard = "Standard";
  if (!libraries->hasByName(standard)) libraries->createLibrary(standard);
  if (!libraries->isLibraryLoaded(standard)) libraries->loadLibrary(standard);
  Reference<container::XNameContainer> modules(libraries->getByName(standard), UNO_QUERY_THROW);
  const OUString codeName =
      Reference<beans::XPropertySet>(original, UNO_QUERY_THROW)->getPropertyValue("CodeName").get<OUString>();
  if (!codeName.isEmpty() && !modules->hasByName(codeName)) modules->insertByName(codeName, Any(OUString()));
}

size_t CopyRepair::repair(const Reference<sheet::XSpreadsheet>& original,
                          const std::function<Reference<sheet::XSpreadsheet>()>& copy) {
  // A hidden sheet stays hidden; the import shows every copy.
  if (!Reference<beans::XPropertySet>(original, UNO_QUERY_THROW)->getPropertyValue("IsVisible").get<bool>())
    Reference<beans::XPropertySet>(copy(), UNO_QUERY_THROW)->setPropertyValue("IsVisible", Any(false));
  if (!sourceStyles_.is()) sourceStyles_ = cellStyles(source_);
  keepCellFormats(original, copies_++);
  if (!sourceCharWidth_) sourceCharWidth_ = target_.charWidth(sourceStyles_);
  if (*sourceCharWidth_ != target_.charWidth()) keepColumnWidths(copy());
  return copies_ - 1;
}

void CopyRepair::finish(const std::vector<CopiedSheet>& copies) {
  if (copies.empty()) return;
  setCellFormats(copies);
  keepFormulaResults(copies);
}

}  // namespace velumar::office
