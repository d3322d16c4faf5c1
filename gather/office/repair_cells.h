// What the repairs of copies share: the cell properties an .xls file keeps,
// the part of a sheet it holds, the groups of equally formatted cells,
// settings made in one call, and formulas' text results worked out anew.
// Internal to the office engine's copy repairs.
#pragma once

#include <map>
#include <vector>

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellAddress.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>

#include "uno_runtime.h"

namespace velumar::office::repair_cells {

// The names the repairs' files speak in; each takes them with the helpers
// here by `using namespace repair_cells`.
using namespace css;
using uno::Any;
using uno::Reference;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

// An .xls file has at most this many columns and rows.
constexpr sal_Int32 kExcelColumns = 256;
constexpr sal_Int32 kExcelRows = 65536;

// Property names in the order multi-property calls want them.
Sequence<OUString> names(std::vector<const char*> ascii);
// What a cell style can give a cell that the .xls file keeps.
const Sequence<OUString>& styleProperties();

// An .xls font has one name, size, weight and slant for every script; the
// office keeps three sets and, reading a file, fills in the Asian and
// complex ones only for fonts it knows to have such letters. Writing the
// file it takes the set of the text's script: Chinese text in a '黑体' cell
// would come out in the office's default Asian font.
struct ScriptFont {
  const char* western;
  const char* asian;
  const char* complex;
};
inline constexpr ScriptFont kScriptFonts[] = {
    {"CharFontName", "CharFontNameAsian", "CharFontNameComplex"},
    {"CharFontFamily", "CharFontFamilyAsian", "CharFontFamilyComplex"},
    {"CharFontCharSet", "CharFontCharSetAsian", "CharFontCharSetComplex"},
    {"CharFontPitch", "CharFontPitchAsian", "CharFontPitchComplex"},
    {"CharFontStyleName", "CharFontStyleNameAsian", "CharFontStyleNameComplex"},
    {"CharHeight", "CharHeightAsian", "CharHeightComplex"},
    {"CharWeight", "CharWeightAsian", "CharWeightComplex"},
    {"CharPosture", "CharPostureAsian", "CharPostureComplex"},
};

// What each group of equally formatted cells is asked for.
const Sequence<OUString>& groupProperties();

Reference<container::XNameAccess> cellStyles(
    const Reference<sheet::XSpreadsheetDocument>& document);
Reference<util::XNumberFormats> numberFormats(
    const Reference<sheet::XSpreadsheetDocument>& document);
const lang::Locale& japanese();

sal_Int32 indexOf(const Sequence<OUString>& list, const char* name);
sal_Int32 indexOf(const Sequence<OUString>& list, const OUString& name);

// The groups of equally formatted cells in the part of a sheet that an .xls
// file can hold.
Reference<container::XIndexAccess> formatGroups(const Reference<sheet::XSpreadsheet>& sheet);

// The last used cell of a sheet.
table::CellAddress endOfUsedArea(const Reference<sheet::XSpreadsheet>& sheet);

// The ranges, but where one runs on to the edge of what a file can hold
// (the empty rest of the sheet), only its part in the used area.
std::vector<table::CellRangeAddress> clipped(const Sequence<table::CellRangeAddress>& ranges,
                                                  const table::CellAddress& end);

// Settings that give the Asian and complex fonts of cells what their Western
// font has; `shown` tells what a property is.
template <class Shown>
void unifyScriptFonts(const Shown& shown, std::map<OUString, Any>& settings) {
  for (const auto& f : kScriptFonts) {
    const Any western = shown(f.western);
    if (shown(f.asian) != western) settings[OUString::createFromAscii(f.asian)] = western;
    if (shown(f.complex) != western) settings[OUString::createFromAscii(f.complex)] = western;
  }
}

// The settings made in one call.
void setAll(const Reference<beans::XMultiPropertySet>& target,
            const std::map<OUString, Any>& settings);

// A formula's cached text is written to the file as the number 0 unless the
// office has worked the formula out itself: entered anew, it is. Numbers
// keep the values they were saved with. `cells` tells where to look.
void workOutTextFormulas(const Reference<sheet::XSpreadsheetDocument>& document,
                         const Reference<uno::XInterface>& cells);

}  // namespace velumar::office::repair_cells
