// Repairs of whole documents rather than of one copy: the target's own
// sheets kept as they were, a text file's copy shown as Excel shows it.
#include "copy_repair.h"

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>

#include "repair_cells.h"

namespace velumar::office {

using namespace repair_cells;

void keepTargetAsItWas(const Reference<sheet::XSpreadsheetDocument>& target) {
  std::vector<const char*> fontNames;
  for (const auto& f : kScriptFonts) fontNames.insert(fontNames.end(), {f.western, f.asian, f.complex});
  const Sequence<OUString> fonts = names(fontNames);
  const auto unified = [&](const Reference<beans::XMultiPropertySet>& formatted) {
    const Sequence<Any> values = formatted->getPropertyValues(fonts);
    std::map<OUString, Any> settings;
    unifyScriptFonts([&](const char* name) { return values[indexOf(fonts, name)]; }, settings);
    if (!settings.empty()) setAll(formatted, settings);
  };

  // The styles, that cells without fonts of their own take theirs from.
  // Cells with a font of their own are left as they are: finding them takes
  // a pass over every sheet, which in a large target costs seconds.
  const Reference<container::XNameAccess> styles = cellStyles(target);
  for (const OUString& name : styles->getElementNames())
    unified(Reference<beans::XMultiPropertySet>(styles->getByName(name), UNO_QUERY_THROW));

  // The text results of all sheets, looked for at once.
  Reference<container::XIndexAccess> sheets(target->getSheets(), UNO_QUERY_THROW);
  std::vector<table::CellRangeAddress> everywhere;
  for (sal_Int32 i = 0; i < sheets->getCount(); ++i)
    everywhere.emplace_back(static_cast<sal_Int16>(i), 0, 0, kExcelColumns - 1, kExcelRows - 1);
  Reference<sheet::XSheetCellRangeContainer> all(
      Reference<lang::XMultiServiceFactory>(target, UNO_QUERY_THROW)->createInstance("com.sun.star.sheet.SheetCellRanges"),
      UNO_QUERY_THROW);
  all->addRangeAddresses(sequenceOf(everywhere), false);
  workOutTextFormulas(target, all);
}

void showTextValuesAsExcel(const Reference<sheet::XSpreadsheetDocument>& document,
                           const Reference<sheet::XSpreadsheet>& copy) {
  // The cells of one format are changed at once: a text file may hold many
  // thousands of dates, but a sheet of one holds only a few formats.
  const Reference<util::XNumberFormats> formats = numberFormats(document);
  const Reference<util::XNumberFormatTypes> types(formats, UNO_QUERY_THROW);
  sal_Int32 excelDate = -1;
  Reference<container::XIndexAccess> groups = formatGroups(copy);
  for (sal_Int32 i = 0; i < groups->getCount(); ++i) {
    Reference<beans::XPropertySet> group(groups->getByIndex(i), UNO_QUERY_THROW);
    const sal_Int32 key = group->getPropertyValue("NumberFormat").get<sal_Int32>();
    const sal_Int16 type = formats->getByKey(key)->getPropertyValue("Type").get<sal_Int16>();
    sal_Int32 wanted = key;
    if ((type & util::NumberFormat::DATE) && !(type & util::NumberFormat::TIME)) {
      // a date alone: yyyy/m/d, where the office would leave out the year
      if (excelDate < 0) {
        excelDate = formats->queryKey("YYYY/M/D", japanese(), false);
        if (excelDate < 0) excelDate = formats->addNew("YYYY/M/D", japanese());
      }
      wanted = excelDate;
    } else if (type == util::NumberFormat::DATETIME) {
      // a date with a time: the same built-in format, in Japanese
      wanted = types->getFormatForLocale(key, japanese());
    } else if (type == util::NumberFormat::CURRENCY) {
      // ￥ amounts: the office gives them a currency format of its own
      // locale ($), Excel the standard one of the Japanese locale
      const lang::Locale locale = formats->getByKey(key)->getPropertyValue("Locale").get<lang::Locale>();
      if (locale.Language.isEmpty()) wanted = types->getStandardFormat(type, japanese());
    }
    if (wanted != key) group->setPropertyValue("NumberFormat", Any(wanted));
  }
  // A formula of the file that gives a text would reach the saved file as 0.
  workOutTextFormulas(document, copy);
}

}  // namespace velumar::office
