// One workbook's formats renumbered into another's: each source index to
// the target's entry that shows the same, added where the target lacks it.
#include "style_tables.h"

#include "style_records.h"

namespace velumar::xls {
using namespace style_records;
namespace {

constexpr std::uint16_t kXfStyle = 0x0004;
bool isStyleXf(const Bytes& xf) { return u16(xf, 4) & kXfStyle; }
std::uint16_t parentOf(const Bytes& xf) { return u16(xf, 4) >> 4; }

}  // namespace

std::uint16_t StyleMerger::colour(std::uint16_t icv) {
  if (icv < 8 || icv >= 64) return icv;
  if (auto it = colours_.find(icv); it != colours_.end()) return it->second;
  const std::uint32_t wanted = source_.rgb(icv);
  const std::uint16_t mapped = target_.rgb(icv) == wanted ? icv : target_.placeColour(wanted);
  target_.markUsed(mapped);
  colours_.emplace(icv, mapped);
  return mapped;
}

std::uint16_t StyleMerger::font(std::uint16_t sourceFont) {
  if (auto it = fonts_.find(sourceFont); it != fonts_.end()) return it->second;
  Bytes f = source_.font(sourceFont);
  put16(f, 4, colour(u16(f, 4)));
  const std::uint16_t mapped = target_.addFont(f, sourceFont);
  fonts_.emplace(sourceFont, mapped);
  return mapped;
}

std::uint16_t StyleMerger::format(std::uint16_t id) {
  if (auto it = formats_.find(id); it != formats_.end()) return it->second;
  const StyleTables::Format* s = source_.findFormat(id);
  std::uint16_t mapped = id;
  if (id >= kFirstUserFormat) {
    // A user format the source never defined shows as General there, and
    // so it does in the copy.
    mapped = s ? target_.addUserFormat(*s) : 0;
  } else if (s) {
    // A built-in id whose string the target does not share keeps the
    // source's look as a format of the target's own.
    const StyleTables::Format* t = target_.findFormat(id);
    if (!t || t->text != s->text) mapped = target_.addUserFormat(*s);
  }
  formats_.emplace(id, mapped);
  return mapped;
}

Bytes StyleMerger::renumberedXf(std::uint16_t sourceXf) {
  Bytes x = source_.xf(sourceXf);
  put16(x, 0, font(u16(x, 0)));
  put16(x, 2, format(u16(x, 2)));
  for (const auto& field : kXfColours) setXfColour(x, field, colour(xfColour(x, field)));
  return x;
}

std::optional<Bytes> StyleMerger::renumberedExt(std::uint16_t sourceXf) {
  const auto it = source_.xfExts_.find(sourceXf);
  if (it == source_.xfExts_.end()) return std::nullopt;
  Bytes e = it->second;
  forEachIndexedColour(e, [&](std::size_t at) {
    const std::uint32_t icv = u32(e, at);
    if (icv < 64) put32(e, at, colour(static_cast<std::uint16_t>(icv)));
  });
  return e;
}

std::uint16_t StyleMerger::styleXf(std::uint16_t sourceXf) {
  if (auto it = styles_.find(sourceXf); it != styles_.end()) return it->second;
  std::uint16_t mapped;
  const StyleTables::Style* s = source_.styleOf(sourceXf);
  const StyleTables::Style* t =
      !s ? nullptr : s->builtIn ? target_.builtInStyle(s->builtInId, s->level) : target_.userStyle(s->name);
  if (t) {
    // The target's own definition of the style stays.
    mapped = t->xf;
  } else if (s) {
    mapped = target_.addStyle(*s, renumberedXf(sourceXf), renumberedExt(sourceXf));
  } else {
    mapped = target_.addXf(renumberedXf(sourceXf), renumberedExt(sourceXf), sourceXf, true);
  }
  styles_.emplace(sourceXf, mapped);
  return mapped;
}

std::uint16_t StyleMerger::xf(std::uint16_t sourceXf) {
  if (auto it = xfs_.find(sourceXf); it != xfs_.end()) return it->second;
  const Bytes& original = source_.xf(sourceXf);
  std::uint16_t mapped;
  if (isStyleXf(original)) {
    mapped = styleXf(sourceXf);
  } else {
    // A parent that is no style XF of the source falls back to Normal.
    const std::uint16_t parent = parentOf(original);
    const bool validParent = parent < source_.xfCount() && isStyleXf(source_.xf(parent));
    const std::uint16_t targetParent = validParent ? styleXf(parent) : 0;
    Bytes x = renumberedXf(sourceXf);
    put16(x, 4, static_cast<std::uint16_t>((u16(x, 4) & 0x000F) | (targetParent << 4)));
    mapped = target_.addXf(x, renumberedExt(sourceXf), sourceXf, true);
  }
  xfs_.emplace(sourceXf, mapped);
  return mapped;
}

}  // namespace velumar::xls
