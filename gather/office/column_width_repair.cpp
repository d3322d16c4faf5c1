// Column widths kept in characters: the file holds a width in characters of
// its default font, the office in twips, and the fonts of source and target
// may differ.
#include "copy_repair.h"

#include <algorithm>
#include <cmath>

#include <com/sun/star/awt/FontDescriptor.hpp>
#include <com/sun/star/awt/FontSlant.hpp>
#include <com/sun/star/awt/XDevice.hpp>
#include <com/sun/star/awt/XFont.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>

#include "repair_cells.h"

namespace velumar::office {

using namespace repair_cells;

namespace {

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

sal_Int32 twipsOf(sal_Int32 hundredthMm) { return (hundredthMm * 72 + 63) / 127; }
sal_Int32 hundredthMmOf(sal_Int32 twips) { return (twips * 127 + 36) / 72; }

}  // namespace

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

}  // namespace velumar::office
