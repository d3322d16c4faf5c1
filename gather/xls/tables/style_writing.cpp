// Entries added to the tables, shared where the table holds the same, and the
// block written with them in the places the format's order gives them.
#include "style_tables.h"

#include <algorithm>

#include "biff_ids.h"
#include "style_records.h"

namespace velumar::xls {
using namespace style_records;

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

}  // namespace velumar::xls
