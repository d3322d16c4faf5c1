#include "style_tables.h"

#include <algorithm>

#include "biff_ids.h"
#include "text_codec.h"

namespace velumar::xls {
namespace {

constexpr std::size_t kMaxXfs = 4050;
constexpr std::size_t kMaxFonts = 510;
constexpr std::uint16_t kFirstUserFormat = 164;
constexpr std::uint16_t kLastUserFormat = 382;
constexpr std::size_t kXfSize = 20;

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

// Excel's colours for palette indices 8-63 where a workbook has no PALETTE.
constexpr std::array<std::uint32_t, 56> kDefaultPalette = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
// Indices 0-7 never change: black, white, red, green, blue, yellow, magenta, cyan.
constexpr std::array<std::uint32_t, 8> kFixedColours = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                                        0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF};

// A string's characters for comparing; some writers store fewer characters
// than they count, and those that are there are taken.
std::u16string xlString(std::span<const std::uint8_t> d, std::size_t at, std::size_t cch) {
  // Some writers leave out the flags byte of an empty string.
  if (cch == 0) return {};
  const bool high = u8(d, at) & 1;
  ++at;
  cch = std::min(cch, (d.size() - at) / (high ? 2 : 1));
  std::u16string s;
  for (std::size_t i = 0; i < cch; ++i) s.push_back(high ? static_cast<char16_t>(u16(d, at + 2 * i)) : d[at + i]);
  return s;
}

// Only the outline styles (RowLevel_n, ColLevel_n) tell their levels apart.
std::pair<std::uint8_t, std::uint8_t> builtInKey(std::uint8_t id, std::uint8_t level) {
  return {id, id == 1 || id == 2 ? level : std::uint8_t{0}};
}

// Font index 4 does not exist: index 5 is the fifth FONT record.
std::size_t fontPosition(std::uint16_t index) { return index < 4 ? index : index - 1u; }
std::uint16_t fontIndexAt(std::size_t position) { return static_cast<std::uint16_t>(position < 4 ? position : position + 1); }

std::string fontKey(const Bytes& f) {
  std::string key(f.begin(), f.begin() + 13);
  for (char16_t c : xlString(f, 15, u8(f, 14))) {
    key.push_back(static_cast<char>(c));
    key.push_back(static_cast<char>(c >> 8));
  }
  return key;
}

std::string xfKey(const Bytes& xf, const std::optional<Bytes>& ext) {
  std::string key(xf.begin(), xf.end());
  if (ext) {
    Bytes e = *ext;
    put16(e, 14, 0);
    key.append(e.begin(), e.end());
  }
  return key;
}

// The seven colour fields of an XF: (byte offset of a 32-bit word, shift).
constexpr std::array<std::pair<std::size_t, int>, 7> kXfColours = {{{10, 16}, {10, 23}, {14, 0}, {14, 7}, {14, 14}, {18, 0}, {18, 7}}};

std::uint16_t xfColour(const Bytes& xf, std::pair<std::size_t, int> field) {
  const std::uint32_t word = field.first == 18 ? u16(xf, 18) : u32(xf, field.first);
  return static_cast<std::uint16_t>((word >> field.second) & 0x7F);
}
void setXfColour(Bytes& xf, std::pair<std::size_t, int> field, std::uint16_t icv) {
  const std::uint32_t mask = 0x7Fu << field.second;
  if (field.first == 18) {
    put16(xf, 18, static_cast<std::uint16_t>((u16(xf, 18) & ~mask) | ((icv & 0x7Fu) << field.second)));
  } else {
    put32(xf, field.first, (u32(xf, field.first) & ~mask) | ((icv & 0x7Fu) << field.second));
  }
}

constexpr std::uint16_t kXfStyle = 0x0004;
bool isStyleXf(const Bytes& xf) { return u16(xf, 4) & kXfStyle; }
std::uint16_t parentOf(const Bytes& xf) { return u16(xf, 4) >> 4; }

// The indexed colours of an XFEXT's properties: (offset of the colour's
// value) for each full colour whose type is "indexed".
template <typename F>
void forEachIndexedColour(const Bytes& ext, F&& f) {
  const std::size_t count = u16(ext, 18);
  std::size_t at = 20;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t type = u16(ext, at);
    const std::uint16_t size = u16(ext, at + 2);
    if (size < 4) throw FormatError("an XFEXT property shorter than its header");
    need(ext, at, size);
    const bool fullColour = type == 4 || type == 5 || (type >= 7 && type <= 0x0B) || type == 0x0D;
    if (fullColour && size >= 4 + 8 && u16(ext, at + 4) == 1) f(at + 8);
    at += size;
  }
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

std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
  std::uint32_t d = 0;
  for (int s = 0; s < 24; s += 8) {
    const int x = static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF);
    d += static_cast<std::uint32_t>(x * x);
  }
  return d;
}

}  // namespace

std::uint32_t xfChecksum(const std::vector<Bytes>& xfs) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t v = i << 24;
      for (int b = 0; b < 8; ++b) v = (v & 0x80000000u) ? (v << 1) ^ 0xAFu : v << 1;
      t[i] = v;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (const auto& xf : xfs)
    for (std::uint8_t byte : xf) crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  return crc;
}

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

std::uint32_t StyleTables::rgb(std::uint16_t icv) const {
  if (icv < 8) return kFixedColours[icv];
  if (icv < 64) return palette_[icv - 8u];
  throw FormatError("a colour index beyond the palette");
}

void StyleTables::keepColour(std::uint16_t icv) { markUsed(icv); }

void StyleTables::readPalette(const Bytes& d) {
  const std::uint16_t n = std::min<std::uint16_t>(u16(d, 0), 56);
  for (std::size_t c = 0; c < n; ++c)
    palette_[c] = (std::uint32_t{u8(d, 2 + 4 * c)} << 16) | (std::uint32_t{u8(d, 3 + 4 * c)} << 8) | u8(d, 4 + 4 * c);
  hasPalette_ = true;
}

Record StyleTables::paletteRecord() const {
  Bytes d;
  push16(d, 56);
  for (std::uint32_t c : palette_) push32(d, ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16));
  return {rid::kPalette, std::move(d)};
}

void StyleTables::markUsed(std::uint16_t icv) {
  if (icv >= 8 && icv < 64) colourTaken_.set(icv);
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

std::uint16_t StyleTables::addFont(const Bytes& data, std::uint16_t preferred) {
  const std::string key = fontKey(data);
  if (preferred != 4 && fontPosition(preferred) < fonts_.size() && fontKey(fonts_[fontPosition(preferred)]) == key)
    return preferred;
  if (auto it = fontIndex_.find(key); it != fontIndex_.end()) return it->second;
  if (fonts_.size() >= kMaxFonts) throw LimitError("the workbook holds as many fonts as it can");
  fonts_.push_back(data);
  const std::uint16_t index = fontIndexAt(fonts_.size() - 1);
  fontIndex_.emplace(key, index);
  return index;
}

std::uint16_t StyleTables::addUserFormat(const Format& source) {
  const Format* same = findFormat(source.id);
  if (source.id >= kFirstUserFormat && same && same->text == source.text) return source.id;
  if (const auto it = userFormatByText_.find(source.text); it != userFormatByText_.end()) return it->second;
  if (highestUserFormat_ >= kLastUserFormat) throw LimitError("the workbook holds as many number formats as it can");
  Format added = source;
  added.id = static_cast<std::uint16_t>(highestUserFormat_ + 1);
  put16(added.data, 0, added.id);
  formats_.push_back(std::move(added));
  indexFormat(formats_.size() - 1);
  return formats_.back().id;
}

std::uint16_t StyleTables::addXf(const Bytes& xfData, const std::optional<Bytes>& xfExt, std::uint16_t preferred,
                                 bool shared) {
  const std::string key = xfKey(xfData, xfExt);
  Bytes data = xfData;
  std::optional<Bytes> ext = xfExt;
  if (extensionsOutside_ && ext) {
    ext.reset();
    data[17] &= ~0x02;  // fHasXFExt
  }
  const std::string storedKey = ext ? key : xfKey(data, ext);
  if (shared) {
    if (preferred < xfs_.size()) {
      const auto e = xfExts_.find(preferred);
      if (xfKey(xfs_[preferred], e == xfExts_.end() ? std::nullopt : std::optional(e->second)) == key) return preferred;
    }
    if (auto it = xfIndex_.find(key); it != xfIndex_.end()) return it->second;
    if (auto it = xfIndex_.find(storedKey); it != xfIndex_.end()) return it->second;
  }
  if (xfs_.size() >= kMaxXfs) throw LimitError("the workbook holds as many cell formats as it can (4,050)");
  const auto index = static_cast<std::uint16_t>(xfs_.size());
  xfs_.push_back(std::move(data));
  if (ext) {
    put16(*ext, 14, index);
    xfExts_.emplace(index, std::move(*ext));
  }
  xfIndex_.emplace(storedKey, index);
  return index;
}

std::uint16_t StyleTables::addStyle(const Style& source, const Bytes& xfData, const std::optional<Bytes>& ext) {
  const std::uint16_t index = addXf(xfData, ext, 0, false);
  Style s = source;
  s.xf = index;
  put16(s.data, 0, static_cast<std::uint16_t>((u16(s.data, 0) & 0xF000) | index));
  styles_.push_back(std::move(s));
  indexStyle(styles_.size() - 1);
  return index;
}

std::uint16_t StyleTables::placeColour(std::uint32_t colour) {
  for (std::uint16_t i = 8; i < 64; ++i)
    if (palette_[i - 8u] == colour) return i;
  for (std::uint16_t i = 0; i < 8; ++i)
    if (kFixedColours[i] == colour) return i;
  // A free slot: first one whose colour another index also shows (the
  // default palette holds ten such twins), then any, from the top down,
  // away from the basic colours at 8-15.
  auto twinned = [&](std::uint16_t i) {
    for (std::uint16_t j = 8; j < 64; ++j)
      if (j != i && palette_[j - 8u] == palette_[i - 8u]) return true;
    return false;
  };
  for (const bool needTwin : {true, false}) {
    for (std::uint16_t i = 63; i >= 8; --i) {
      if (colourTaken_.test(i) || (needTwin && !twinned(i))) continue;
      palette_[i - 8u] = colour;
      hasPalette_ = paletteChanged_ = true;
      return i;
    }
  }
  std::uint16_t best = 8;
  for (std::uint16_t i = 9; i < 64; ++i)
    if (distance(palette_[i - 8u], colour) < distance(palette_[best - 8u], colour)) best = i;
  return best;
}

Records StyleTables::xfCrcRecord() const {
  Bytes d;
  push16(d, rid::kXfCrc);
  d.resize(14, 0);
  push16(d, static_cast<std::uint16_t>(xfs_.size()));
  push32(d, xfChecksum(xfs_));
  return {{rid::kXfCrc, std::move(d)}};
}

Records StyleTables::write() const {
  if (!changed()) return block_;
  // Where each kind of addition goes: behind the last record of its kind,
  // else where the format's order puts it.
  auto lastOf = [&](std::initializer_list<std::uint16_t> ids) -> std::ptrdiff_t {
    for (std::size_t i = block_.size(); i-- > 0;)
      if (std::find(ids.begin(), ids.end(), block_[i].id) != ids.end()) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  struct Insert {
    std::ptrdiff_t after;
    Records records;
  };
  std::vector<Insert> inserts;
  auto add = [&](std::ptrdiff_t after, Records records) {
    if (!records.empty()) inserts.push_back({after, std::move(records)});
  };

  Records fonts, formats, xfs, exts, styles;
  for (std::size_t i = readFonts_; i < fonts_.size(); ++i) fonts.push_back({rid::kFont, fonts_[i]});
  for (std::size_t i = readFormats_; i < formats_.size(); ++i) formats.push_back({rid::kFormat, formats_[i].data});
  for (std::size_t i = readXfs_; i < xfs_.size(); ++i) {
    xfs.push_back({rid::kXf, xfs_[i]});
    if (auto e = xfExts_.find(static_cast<std::uint16_t>(i)); e != xfExts_.end()) exts.push_back({rid::kXfExt, e->second});
  }
  for (std::size_t i = readStyles_; i < styles_.size(); ++i) {
    styles.push_back({rid::kStyle, styles_[i].data});
    if (styles_[i].ext) styles.push_back({rid::kStyleExt, *styles_[i].ext});
  }
  const bool hadCrc = lastOf({rid::kXfCrc}) >= 0;
  add(lastOf({rid::kFont}), std::move(fonts));
  add(std::max(lastOf({rid::kFormat}), lastOf({rid::kFont})), std::move(formats));
  const std::ptrdiff_t lastXf = lastOf({rid::kXf});
  add(lastXf, std::move(xfs));
  if (!exts.empty() && !hadCrc && !crcStale_) {
    Records withCrc = xfCrcRecord();
    withCrc.insert(withCrc.end(), exts.begin(), exts.end());
    exts = std::move(withCrc);
  }
  add(std::max(lastOf({rid::kXfExt, rid::kXfCrc}), lastXf), std::move(exts));
  add(std::max(lastOf({rid::kStyle, rid::kStyleExt}), lastOf({rid::kXf, rid::kXfCrc, rid::kXfExt, rid::kDxf})),
      std::move(styles));
  Records palette;
  if (hasPalette_) palette.push_back(paletteRecord());
  const bool hadPalette = lastOf({rid::kPalette}) >= 0 || paletteOutside_;
  if (!hadPalette)
    add(lastOf({rid::kFont, rid::kFormat, rid::kXf, rid::kXfCrc, rid::kXfExt, rid::kDxf, rid::kStyle, rid::kStyleExt,
                rid::kTableStyles, rid::kTableStyle, rid::kTableStyleElement}),
        palette);

  Records out;
  // Additions behind the same record go in the format's order, as added above.
  auto insertAfter = [&](std::ptrdiff_t i) {
    for (auto& in : inserts)
      if (in.after == i) out.insert(out.end(), in.records.begin(), in.records.end());
  };
  insertAfter(-1);
  for (std::size_t i = 0; i < block_.size(); ++i) {
    const Record& r = block_[i];
    if (r.id == rid::kXfCrc && !crcStale_) {
      Record updated = r;
      put16(updated.data, 14, static_cast<std::uint16_t>(xfs_.size()));
      put32(updated.data, 16, xfChecksum(xfs_));
      out.push_back(std::move(updated));
    } else if (r.id == rid::kPalette && paletteChanged_) {
      out.push_back(palette.front());
    } else {
      out.push_back(r);
    }
    insertAfter(static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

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
