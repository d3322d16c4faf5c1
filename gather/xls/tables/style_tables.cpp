// Reading the formatting block of a workbook's globals and looking up its
// entries; the palette, the additions and the merge have files of their own.
#include "style_tables.h"

#include <algorithm>

#include "biff_ids.h"
#include "style_records.h"
#include "text_codec.h"

namespace velumar::xls {
using namespace style_records;
namespace {

bool isFormatting(std::uint16_t id) {
  switch (id) {
    case rid::kFont: case rid::kFormat: case rid::kXf: case rid::kXfCrc: case rid::kXfExt: case rid::kDxf:
    case rid::kStyle: case rid::kStyleExt: case rid::kTableStyles: case rid::kTableStyle: case rid::kTableStyleElement:
    case rid::kPalette: case rid::kClrtClient:
      return true;
    default:
      return false;
  }
}

// Records behind which the formatting block cannot go on.
bool endsBlock(std::uint16_t id) {
  return id == rid::kBoundSheet || id == rid::kSst || id == rid::kExtSst || id == rid::kEof ||
         id == rid::kSupBook || id == rid::kExternSheet || id == rid::kName;
}

// Only the outline styles (RowLevel_n, ColLevel_n) tell their levels apart.
std::pair<std::uint8_t, std::uint8_t> builtInKey(std::uint8_t id, std::uint8_t level) {
  return {id, id == 1 || id == 2 ? level : std::uint8_t{0}};
}

// An XFEXT whose properties do not add up is left out, as Excel leaves out
// extensions it cannot use; the XF itself stays.
bool wellFormedExt(const Bytes& ext) {
  try {
    u16(ext, 14);
    forEachIndexedColour(ext, [](std::size_t) {});
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

}  // namespace

StyleTables StyleTables::read(const Records& globals) {
  StyleTables t;
  t.palette_ = kDefaultPalette;
  std::size_t i = 0;
  while (i < globals.size() && globals[i].id != rid::kFont && globals[i].id != rid::kEof) ++i;
  if (i >= globals.size() || globals[i].id != rid::kFont) throw FormatError("the workbook has no fonts");
  t.begin_ = t.end_ = i;
  for (; i < globals.size() && !endsBlock(globals[i].id); ++i)
    if (isFormatting(globals[i].id)) t.end_ = i + 1;
  t.block_.assign(globals.begin() + static_cast<std::ptrdiff_t>(t.begin_),
                  globals.begin() + static_cast<std::ptrdiff_t>(t.end_));

  std::optional<Bytes> crc;
  for (const Record& r : t.block_) {
    const Bytes& d = r.data;
    switch (r.id) {
      case rid::kFont:
        xlString(d, 15, u8(d, 14));
        t.fonts_.push_back(d);
        break;
      case rid::kFormat:
        t.formats_.push_back({u16(d, 0), d, xlString(d, 4, u16(d, 2))});
        break;
      case rid::kXf:
        if (d.size() != kXfSize) throw FormatError("an XF record of the wrong size");
        t.xfs_.push_back(d);
        break;
      case rid::kXfCrc:
        u32(d, 16);
        crc = d;
        break;
      case rid::kXfExt:
        if (wellFormedExt(d)) t.xfExts_.emplace(u16(d, 14), d);
        break;
      case rid::kStyle: {
        Style s{d, std::nullopt, static_cast<std::uint16_t>(u16(d, 0) & 0xFFF), (u16(d, 0) & 0x8000) != 0, 0, 0, {}};
        if (s.builtIn) {
          s.builtInId = u8(d, 2);
          s.level = u8(d, 3);
        } else {
          s.name = xlString(d, 4, u16(d, 2));
        }
        t.styles_.push_back(std::move(s));
        break;
      }
      case rid::kStyleExt:
        if (!t.styles_.empty() && !t.styles_.back().ext) t.styles_.back().ext = d;
        break;
      case rid::kPalette:
        t.readPalette(d);
        break;
      default:
        break;
    }
  }
  if (t.xfs_.empty()) throw FormatError("the workbook has no XF records");
  // A palette outside the block is the workbook's all the same.
  for (std::size_t k = 0; k < globals.size() && !t.hasPalette_ && globals[k].id != rid::kEof; ++k) {
    if (globals[k].id != rid::kPalette || (k >= t.begin_ && k < t.end_)) continue;
    t.readPalette(globals[k].data);
    t.paletteOutside_ = k;
  }
  // Some writers put XFCRC and XFEXT behind the sheets' BOUNDSHEETs, out of
  // the block's reach: their extensions are read, none are added.
  for (std::size_t k = t.end_; k < globals.size() && globals[k].id != rid::kEof; ++k) {
    const Bytes& d = globals[k].data;
    if (globals[k].id == rid::kXfExt) {
      if (wellFormedExt(d)) t.xfExts_.emplace(u16(d, 14), d);
      t.extensionsOutside_ = true;
    } else if (globals[k].id == rid::kXfCrc) {
      u32(d, 16);
      if (!crc) crc = d;
      t.extensionsOutside_ = true;
    }
  }
  for (auto it = t.xfExts_.begin(); it != t.xfExts_.end();)
    it = it->first < t.xfs_.size() ? std::next(it) : t.xfExts_.erase(it);
  // A checksum that no longer matched when read stays as it was: Excel
  // ignores those XFEXTs already, and a new checksum would revive them.
  t.crcStale_ = crc && (u16(*crc, 14) != t.xfs_.size() || u32(*crc, 16) != xfChecksum(t.xfs_));
  t.readFonts_ = t.fonts_.size();
  t.readFormats_ = t.formats_.size();
  t.readXfs_ = t.xfs_.size();
  t.readStyles_ = t.styles_.size();
  t.highestUserFormat_ = kFirstUserFormat - 1;
  for (std::size_t p = 0; p < t.formats_.size(); ++p) t.indexFormat(p);
  for (std::size_t p = 0; p < t.styles_.size(); ++p) t.indexStyle(p);

  for (std::size_t p = 0; p < t.fonts_.size(); ++p) {
    t.fontIndex_.emplace(fontKey(t.fonts_[p]), fontIndexAt(p));
    t.markUsed(u16(t.fonts_[p], 4));
  }
  for (std::size_t x = 0; x < t.xfs_.size(); ++x) {
    const auto ext = t.xfExts_.find(static_cast<std::uint16_t>(x));
    t.xfIndex_.emplace(xfKey(t.xfs_[x], ext == t.xfExts_.end() ? std::nullopt : std::optional(ext->second)),
                       static_cast<std::uint16_t>(x));
    for (const auto& field : kXfColours) t.markUsed(xfColour(t.xfs_[x], field));
  }
  return t;
}

bool StyleTables::changed() const {
  return fonts_.size() != readFonts_ || formats_.size() != readFormats_ || xfs_.size() != readXfs_ ||
         styles_.size() != readStyles_ || paletteChanged_;
}

const Bytes& StyleTables::font(std::uint16_t index) const {
  if (index == 4 || fontPosition(index) >= fonts_.size()) throw FormatError("a font index beyond the fonts");
  return fonts_[fontPosition(index)];
}

const Bytes& StyleTables::xf(std::uint16_t index) const {
  if (index >= xfs_.size()) throw FormatError("an XF index beyond the XF records");
  return xfs_[index];
}

std::optional<std::u16string> StyleTables::formatText(std::uint16_t id) const {
  const Format* f = findFormat(id);
  return f ? std::optional(f->text) : std::nullopt;
}

void StyleTables::indexFormat(std::size_t position) {
  const Format& f = formats_[position];
  formatById_.emplace(f.id, position);
  if (f.id >= kFirstUserFormat) {
    userFormatByText_.emplace(f.text, f.id);
    highestUserFormat_ = std::max(highestUserFormat_, f.id);
  }
}

void StyleTables::indexStyle(std::size_t position) {
  const Style& s = styles_[position];
  styleByXf_.emplace(s.xf, position);
  if (s.builtIn)
    builtInStyles_.emplace(builtInKey(s.builtInId, s.level), position);
  else
    userStyles_.emplace(foldedName(s.name), position);  // Excel's style names ignore case
}

const StyleTables::Format* StyleTables::findFormat(std::uint16_t id) const {
  const auto it = formatById_.find(id);
  return it == formatById_.end() ? nullptr : &formats_[it->second];
}

const StyleTables::Style* StyleTables::styleOf(std::uint16_t xf) const {
  const auto it = styleByXf_.find(xf);
  return it == styleByXf_.end() ? nullptr : &styles_[it->second];
}

const StyleTables::Style* StyleTables::builtInStyle(std::uint8_t id, std::uint8_t level) const {
  const auto it = builtInStyles_.find(builtInKey(id, level));
  return it == builtInStyles_.end() ? nullptr : &styles_[it->second];
}

const StyleTables::Style* StyleTables::userStyle(const std::u16string& name) const {
  const auto it = userStyles_.find(foldedName(name));
  return it == userStyles_.end() ? nullptr : &styles_[it->second];
}

}  // namespace velumar::xls
