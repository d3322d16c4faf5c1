#include "copy_repair.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <com/sun/star/awt/FontDescriptor.hpp>
#include <com/sun/star/awt/FontSlant.hpp>
#include <com/sun/star/awt/XDevice.hpp>
#include <com/sun/star/awt/XFont.hpp>
#include <com/sun/star/beans/PropertyState.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNameContainer.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/script/XLibraryContainer.hpp>
#include <com/sun/star/script/vba/XVBACompatibility.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

namespace velumar::office {

namespace {

using namespace css;
using uno::Any;
using uno::Reference;
using uno::Sequence;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

// An .xls file has at most this many columns and rows.
constexpr sal_Int32 kExcelColumns = 256;
constexpr sal_Int32 kExcelRows = 65536;

Sequence<OUString> names(std::vector<const char*> ascii) {
  // Multi-property calls want their names in order.
  std::sort(ascii.begin(), ascii.end(), [](const char* a, const char* b) { return std::string_view(a) < b; });
  std::vector<OUString> out;
  for (const char* n : ascii) out.push_back(OUString::createFromAscii(n));
  return sequenceOf(out);
}

// What a cell style can give a cell that the .xls file keeps.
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
constexpr ScriptFont kScriptFonts[] = {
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

// The groups of equally formatted cells in the part of a sheet that an .xls
// file can hold.
Reference<container::XIndexAccess> formatGroups(const Reference<sheet::XSpreadsheet>& sheet) {
  return Reference<sheet::XUniqueCellFormatRangesSupplier>(
             sheet->getCellRangeByPosition(0, 0, kExcelColumns - 1, kExcelRows - 1), UNO_QUERY_THROW)
      ->getUniqueCellFormatRanges();
}

// The last used cell of a sheet.
table::CellAddress endOfUsedArea(const Reference<sheet::XSpreadsheet>& sheet) {
  Reference<sheet::XUsedAreaCursor> cursor(sheet->createCursor(), UNO_QUERY_THROW);
  cursor->gotoEndOfUsedArea(false);
  const table::CellRangeAddress at = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
  return table::CellAddress(at.Sheet, at.EndColumn, at.EndRow);
}

// The ranges, but where one runs on to the edge of what a file can hold
// (the empty rest of the sheet), only its part in the used area.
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

// Column widths as the .xls filter converts them (in 1/256 of a character
// and in twips); the office keeps widths in twips.
sal_Int32 excelWidth(sal_Int32 twips, sal_Int32 charWidth) {
  return static_cast<sal_Int32>((twips + 0.5) * 256.0 / charWidth + 0.5);
}
sal_Int32 twipsForExcelWidth(sal_Int32 excel, sal_Int32 charWidth) {
  auto twips = static_cast<sal_Int32>(std::max(0.0, excel / 256.0 * charWidth - 0.5));
  while (excelWidth(twips, charWidth) < excel) ++twips;
  while (twips > 0 && excelWidth(twips - 1, charWidth) >= excel) --twips;
  return twips;
}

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

sal_Int32 twipsOf(sal_Int32 hundredthMm) { return (hundredthMm * 72 + 63) / 127; }
sal_Int32 hundredthMmOf(sal_Int32 twips) { return (twips * 127 + 36) / 72; }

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

void setAll(const Reference<beans::XMultiPropertySet>& target, const std::map<OUString, Any>& settings) {
  std::vector<OUString> settingNames;
  std::vector<Any> settingValues;
  for (const auto& [name, value] : settings) {  // in order, as the call wants them
    settingNames.push_back(name);
    settingValues.push_back(value);
  }
  target->setPropertyValues(sequenceOf(settingNames), sequenceOf(settingValues));
}

// A formula's cached text is written to the file as the number 0 unless the
// office has worked the formula out itself: entered anew, it is. Numbers
// keep the values they were saved with. `cells` tells where to look.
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

}  // namespace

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
  if (!cellStyles_.is()) cellStyles_ = office::cellStyles(target_);
  return cellStyles_;
}

sal_Int32 RepairTarget::charWidth() {
  if (!charWidth_) charWidth_ = charWidth(cellStyles());
  return *charWidth_;
}

sal_Int32 RepairTarget::charWidth(const Reference<container::XNameAccess>& styles) {
  Reference<beans::XMultiPropertySet> style(styles->getByName("Default"), UNO_QUERY_THROW);
  const Sequence<OUString> wanted = names({"CharFontName", "CharHeight", "CharWeight", "CharFontFamily", "CharFontCharSet"});
  const Sequence<Any> values = style->getPropertyValues(wanted);
  const auto value = [&](const char* name) { return values[indexOf(wanted, name)]; };

  // The filter measures the digits of a font of the style's name, its height
  // in twips taken as the device's unit, weight, family and character set,
  // on the document's reference device (the same for every document of an
  // office that prints nothing).
  awt::FontDescriptor font;
  value("CharFontName") >>= font.Name;
  font.Height = static_cast<sal_Int16>(std::lround(value("CharHeight").get<float>() * 20));
  font.Weight = value("CharWeight").get<float>();
  value("CharFontFamily") >>= font.Family;
  value("CharFontCharSet") >>= font.CharSet;
  font.Slant = awt::FontSlant_NONE;
  const OUString key = font.Name + "|" + OUString::number(font.Height) + "|" + OUString::number(font.Weight) + "|" +
                       OUString::number(font.Family) + "|" + OUString::number(font.CharSet);
  const auto known = widthsByFont_.find(key);
  if (known != widthsByFont_.end()) return known->second;

  Reference<awt::XDevice> device(
      Reference<beans::XPropertySet>(target_, UNO_QUERY_THROW)->getPropertyValue("ReferenceDevice"), UNO_QUERY_THROW);
  const Sequence<sal_Int16> digits = device->getFont(font)->getCharWidths('0', '9');
  sal_Int32 widest = 0;
  for (sal_Int16 w : digits) widest = std::max<sal_Int32>(widest, w);
  // What the filter falls back on when it cannot measure.
  return widthsByFont_[key] = widest > 0 ? widest : 11 * font.Height / 20;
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

sal_Int32 CopyRepair::targetNumberFormat(sal_Int32 sourceKey) {
  const auto known = numberFormats_.find(sourceKey);
  if (known != numberFormats_.end()) return known->second;
  Reference<beans::XPropertySet> format = numberFormats(source_)->getByKey(sourceKey);
  return numberFormats_[sourceKey] = target_.numberFormat(format->getPropertyValue("FormatString").get<OUString>(),
                                                          format->getPropertyValue("Locale").get<lang::Locale>());
}

const CopyRepair::StyleInfo& CopyRepair::styleInfo(const OUString& style) {
  const auto known = styles_.find(style);
  if (known != styles_.end()) return known->second;
  StyleInfo& info = styles_[style];
  // A style the target lacks comes with the sheet, as it was.
  info.ours = target_.styleValues(style);
  if (!info.ours.hasElements()) return info;
  const Sequence<OUString>& list = styleProperties();
  info.theirs =
      Reference<beans::XMultiPropertySet>(sourceStyles_->getByName(style), UNO_QUERY_THROW)->getPropertyValues(list);
  // A font's family, character set, pitch and style name go with its name:
  // by themselves they change nothing that shows.
  const auto sameName = [&](const OUString& property) {
    const char* name = property.endsWith("Asian")     ? "CharFontNameAsian"
                       : property.endsWith("Complex") ? "CharFontNameComplex"
                                                      : "CharFontName";
    return info.theirs[indexOf(list, name)] == info.ours[indexOf(list, name)];
  };
  const Sequence<OUString>& fonts = groupProperties();
  for (sal_Int32 i = 0; i < list.getLength(); ++i) {
    if (info.theirs[i] != info.ours[i] && indexOf(fonts, list[i]) >= 0) info.showsOtherwise = true;
    Any wanted = info.theirs[i];
    if (list[i] == "NumberFormat") wanted <<= targetNumberFormat(wanted.get<sal_Int32>());
    if (wanted == info.ours[i]) continue;
    const bool companion = list[i].startsWith("CharFontFamily") || list[i].startsWith("CharFontCharSet") ||
                           list[i].startsWith("CharFontPitch") || list[i].startsWith("CharFontStyleName");
    if (companion && sameName(list[i])) continue;
    info.differences.push_back({list[i], wanted});
  }
  return info;
}

void CopyRepair::keepCellFormats(const Reference<sheet::XSpreadsheet>& original, size_t copyNumber) {
  // The groups are read in the source, where the sheet was read from its
  // file: the copy's cells have the same formats, but for what a style of
  // the target gives them where its style says otherwise.
  // The empty rest of the sheet keeps the target's own defaults, as in a
  // new sheet of the target; changing it would also make the file drop
  // formatted empty cells that look like the new default.
  std::optional<table::CellAddress> end;
  const Sequence<OUString>& asked = groupProperties();
  const Sequence<OUString>& styled = styleProperties();

  Reference<container::XIndexAccess> groups = formatGroups(original);
  const sal_Int32 count = groups->getCount();
  for (sal_Int32 i = 0; i < count; ++i) {
    Reference<beans::XMultiPropertySet> group(groups->getByIndex(i), UNO_QUERY_THROW);
    const Sequence<Any> values = group->getPropertyValues(asked);
    const StyleInfo& style = styleInfo(values[indexOf(asked, "CellStyle")].get<OUString>());

    // What the copy's cells show: the same, but where they take a value
    // from a style that in the target says otherwise.
    std::vector<Any> copied(values.begin(), values.end());
    std::map<OUString, Any> settings;
    if (style.showsOtherwise || !style.differences.empty()) {
      std::set<OUString> inquired(asked.begin(), asked.end());
      for (const auto& d : style.differences) inquired.insert(d.name);
      inquired.erase("CellStyle");
      const std::vector<OUString> inquiredList(inquired.begin(), inquired.end());
      const Sequence<beans::PropertyState> states =
          Reference<beans::XPropertyState>(group, UNO_QUERY_THROW)->getPropertyStates(sequenceOf(inquiredList));
      const auto inherited = [&](const OUString& name) {
        const auto at = std::lower_bound(inquiredList.begin(), inquiredList.end(), name);
        return states[static_cast<sal_Int32>(at - inquiredList.begin())] == beans::PropertyState_DEFAULT_VALUE;
      };
      for (const auto& d : style.differences)
        if (inherited(d.name)) settings[d.name] = d.value;
      for (sal_Int32 k = 0; k < asked.getLength(); ++k) {
        const sal_Int32 at = indexOf(styled, asked[k]);
        if (at >= 0 && inherited(asked[k])) copied[static_cast<size_t>(k)] = style.ours[at];
      }
    }
    const auto shown = [&](const char* name) {
      const auto set = settings.find(OUString::createFromAscii(name));
      return set != settings.end() ? set->second : copied[static_cast<size_t>(indexOf(asked, name))];
    };
    unifyScriptFonts(shown, settings);
    // What the cells show already needs no setting.
    std::erase_if(settings, [&](const auto& setting) {
      for (sal_Int32 k = 0; k < asked.getLength(); ++k)
        if (asked[k] == setting.first) return copied[static_cast<size_t>(k)] == setting.second;
      return false;
    });

    if (settings.empty()) continue;
    const Sequence<table::CellRangeAddress> ranges =
        Reference<sheet::XSheetCellRanges>(group, UNO_QUERY_THROW)->getRangeAddresses();
    const bool toTheEdge = std::any_of(ranges.begin(), ranges.end(), [](const table::CellRangeAddress& r) {
      return r.EndColumn >= kExcelColumns - 1 || r.EndRow >= kExcelRows - 1;
    });
    if (toTheEdge && !end) end = endOfUsedArea(original);
    std::vector<table::CellRangeAddress> inUse = toTheEdge ? clipped(ranges, *end)
                                                           : std::vector<table::CellRangeAddress>(ranges.begin(), ranges.end());
    // Set later, with the cells of the source's other copies that want the
    // same: one call for all of them.
    auto alike = std::find_if(pendingFormats_.begin(), pendingFormats_.end(),
                              [&](const PendingFormat& p) { return p.settings == settings; });
    if (alike == pendingFormats_.end()) alike = pendingFormats_.insert(pendingFormats_.end(), {settings, {}});
    for (const auto& r : inUse) alike->cells.push_back({copyNumber, r});
  }
}

void CopyRepair::finish(const std::vector<CopiedSheet>& copies) {
  if (copies.empty()) return;
  // The formats, a call for each set of settings.
  std::map<size_t, sal_Int16> positions;
  for (const CopiedSheet& c : copies) positions[c.number] = c.position;
  for (const PendingFormat& format : pendingFormats_) {
    // A set of ranges takes settings on one sheet at a time: the office
    // marks the same cells on every sheet the ranges touch.
    std::map<sal_Int16, std::vector<table::CellRangeAddress>> bySheet;
    for (auto [number, r] : format.cells) {
      const auto at = positions.find(number);
      if (at == positions.end()) continue;
      r.Sheet = at->second;
      bySheet[r.Sheet].push_back(r);
    }
    for (const auto& [sheet, cells] : bySheet) {
      Reference<sheet::XSheetCellRangeContainer> ranges(
          Reference<lang::XMultiServiceFactory>(target_.document(), UNO_QUERY_THROW)
              ->createInstance("com.sun.star.sheet.SheetCellRanges"),
          UNO_QUERY_THROW);
      ranges->addRangeAddresses(sequenceOf(cells), false);
      setAll(Reference<beans::XMultiPropertySet>(ranges, UNO_QUERY_THROW), format.settings);
    }
  }
  pendingFormats_.clear();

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

void CopyRepair::keepColumnWidths(const Reference<sheet::XSpreadsheet>& copy) {
  // The file keeps widths in characters of its default font, the office in
  // twips: the copy has the source's twips, which in the target's font
  // would be another number of characters. Give it the source's.
  Reference<table::XTableColumns> columns = Reference<table::XColumnRowRange>(copy, UNO_QUERY_THROW)->getColumns();
  const sal_Int32 last = std::min(columns->getCount(), kExcelColumns) - 1;
  std::vector<sal_Int32> widths;
  for (sal_Int32 c = 0; c <= last; ++c) {
    const sal_Int32 twips =
        twipsOf(Reference<beans::XPropertySet>(columns->getByIndex(c), UNO_QUERY_THROW)->getPropertyValue("Width").get<sal_Int32>());
    widths.push_back(hundredthMmOf(twipsForExcelWidth(excelWidth(twips, *sourceCharWidth_), target_.charWidth())));
  }
  for (sal_Int32 from = 0; from <= last;) {
    sal_Int32 to = from;
    while (to < last && widths[to + 1] == widths[from]) ++to;
    Reference<beans::XPropertySet>(
        Reference<table::XColumnRowRange>(copy->getCellRangeByPosition(from, 0, to, 0), UNO_QUERY_THROW)->getColumns(),
        UNO_QUERY_THROW)
        ->setPropertyValue("Width", Any(widths[from]));
    from = to + 1;
  }
}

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
