// The copies' cell formats as the source shows them, where a cell style of
// the target by the same name says otherwise: found per copy, set for all
// copies of a source at once.
#include "copy_repair.h"

#include <algorithm>
#include <set>

#include <com/sun/star/beans/PropertyState.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertyState.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>

#include "repair_cells.h"

namespace velumar::office {

using namespace repair_cells;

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

void CopyRepair::setCellFormats(const std::vector<CopiedSheet>& copies) {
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
}

}  // namespace velumar::office
