// The rules of conditional formats: their differential formats' number
// formats and palette colours, the colours of colour scales and data bars,
// and their formulas, where the one conditional-format layout finds them.
#include "biff_ids.h"
#include "record_renumbering.h"

namespace velumar::xls::renumber {
namespace {

void rule(std::uint16_t recordId, const CopyMaps& maps, Span d) {
  const ConditionalFormatLayout layout = conditionalFormatLayout(recordId, d);
  if (layout.numberFormat) {
    const std::size_t at = *layout.numberFormat;
    const std::uint16_t format = mapped(maps.numberFormat, static_cast<std::uint16_t>(u8(d, at)));
    if (format > 0xFF) throw LimitError("a conditional format's number format beyond one byte");
    d[at] = static_cast<std::uint8_t>(format);
  }
  for (const PaletteField& field : layout.colours) palette(maps, d, field);
  remapFormulasAt(d, layout.formulas, maps.tokens);
}

}  // namespace

void cf(const CopyMaps& maps, Span d) { rule(rid::kCf, maps, d); }
void cf12(const CopyMaps& maps, Span d) { rule(rid::kCf12, maps, d); }
void cfEx(const CopyMaps& maps, Span d) { rule(rid::kCfEx, maps, d); }

}  // namespace velumar::xls::renumber
