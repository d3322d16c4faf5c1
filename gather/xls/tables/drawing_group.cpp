#include "drawing_group.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "biff_ids.h"

namespace velumar::xls {
namespace {

using namespace art;
constexpr std::uint16_t kContainerVersion = 0xF;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kNoEntry = SIZE_MAX;
constexpr std::size_t kFbseFixedSize = 36;  // FBSE data up to its name
constexpr std::size_t kFbseRefCount = 24;   // cRef, in the FBSE's data
constexpr std::uint32_t kClusterSize = 1024;
// Shape ids stay below 0x03FFD7FF, drawing ids at most 0xFFE; a record's
// instance field (the picture store's count) holds 12 bits.
constexpr std::uint32_t kShapeIdLimit = 0x03FFD7FF;
constexpr std::uint32_t kMaxDrawingId = 0xFFE;
constexpr std::size_t kMaxStoreEntries = 0xFFF;
// Deeper nesting than any drawing has, yet far from exhausting the stack.
constexpr int kMaxDepth = 64;

// Properties whose value names a shape (hspNext, hspMaster) and those whose
// value, when not complex, is a 1-based index into the picture store (pib,
// pibPrint, fillBlip, lineFillBlip and the four border line fills). Any
// other property flagged fBid is taken for a picture index too.
constexpr std::array<std::uint16_t, 2> kShapeIdProperties = {0x008A, 0x0301};
constexpr std::array<std::uint16_t, 8> kPictureProperties = {0x0104, 0x010F, 0x0186, 0x01C5,
                                                             0x0545, 0x0585, 0x05C5, 0x0605};
constexpr std::uint16_t kPropertyIdMask = 0x3FFF;
constexpr std::uint16_t kPictureFlag = 0x4000;
constexpr std::uint16_t kComplexFlag = 0x8000;
constexpr std::uint32_t kPatriarchFlag = 0x0004;  // FSP: the drawing's top group, no shape of its own

struct Header {
  std::uint16_t version = 0;
  std::uint16_t instance = 0;
  std::uint16_t type = 0;
  std::size_t body = 0;  // offset of the record's data
  std::size_t end = 0;   // offset just past it
};

// The record header at `offset`; the record must lie within `end`.
Header header(std::span<const std::uint8_t> data, std::size_t offset, std::size_t end) {
  if (offset > end || end - offset < kHeaderSize) throw FormatError("an OfficeArt record header is cut short");
  const std::uint16_t versionInstance = u16(data, offset);
  Header h;
  h.version = versionInstance & 0xF;
  h.instance = static_cast<std::uint16_t>(versionInstance >> 4);
  h.type = u16(data, offset + 2);
  const std::uint32_t length = u32(data, offset + 4);
  h.body = offset + kHeaderSize;
  if (length > end - h.body) throw FormatError("an OfficeArt record runs beyond its container");
  h.end = h.body + length;
  return h;
}

void pushHeader(Bytes& out, std::uint16_t version, std::uint16_t instance, std::uint16_t type, std::size_t length) {
  push16(out, static_cast<std::uint16_t>(version | (instance << 4)));
  push16(out, type);
  push32(out, static_cast<std::uint32_t>(length));
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool contains(std::span<const std::uint16_t> ids, std::uint16_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Where a drawing names shapes and pictures, found before anything is changed.
struct DrawingScan {
  struct ShapeRef {
    std::size_t offset;
    std::uint32_t mask;  // the bits of the field that hold the id
  };
  std::optional<std::size_t> fdg;  // offset of the FDG record
  std::vector<std::size_t> shapes;  // each FSP's spid (its flags behind)
  std::vector<ShapeRef> shapeRefs;  // properties, rules and positions naming a shape
  std::vector<std::size_t> pictureRefs;
  std::vector<std::size_t> colours;  // OfficeArtCOLORREF values that may name palette entries
};

bool isPropertyTable(std::uint16_t type) { return type == kFopt || type == kSecondaryFopt || type == kTertiaryFopt; }

void scanProperties(std::span<const std::uint8_t> data, const Header& h, DrawingScan& scan) {
  const std::size_t count = h.instance;
  if (count * 6 > h.end - h.body) throw FormatError("a shape's property table runs beyond its record");
  for (std::size_t at : colourFields(data.subspan(h.body, h.end - h.body), count)) scan.colours.push_back(h.body + at);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = h.body + i * 6;
    const std::uint16_t opid = u16(data, entry);
    if (opid & kComplexFlag) continue;
    const std::uint16_t property = opid & kPropertyIdMask;
    if (contains(kShapeIdProperties, property))
      scan.shapeRefs.push_back({entry + 2, 0xFFFFFFFF});
    else if ((opid & kPictureFlag) || contains(kPictureProperties, property))
      scan.pictureRefs.push_back(entry + 2);
  }
}

void scanRecords(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end, int depth,
                 DrawingScan& scan) {
  if (depth > kMaxDepth) throw FormatError("a drawing nests its shapes too deeply");
  for (std::size_t offset = begin; offset < end;) {
    const Header h = header(data, offset, end);
    const std::size_t length = h.end - h.body;
    auto needLength = [&](std::size_t size) {
      if (length < size) throw FormatError("an OfficeArt record is shorter than its fields");
    };
    if (h.version == kContainerVersion) {
      scanRecords(data, h.body, h.end, depth + 1, scan);
    } else if (h.type == kFdg) {
      needLength(8);
      if (scan.fdg) throw FormatError("a drawing with two FDG records");
      scan.fdg = offset;
    } else if (h.type == kFsp) {
      needLength(8);
      scan.shapes.push_back(h.body);
    } else if (isPropertyTable(h.type)) {
      scanProperties(data, h, scan);
    } else if (h.type == kConnectorRule) {
      needLength(16);
      for (std::size_t field = 4; field <= 12; field += 4) scan.shapeRefs.push_back({h.body + field, 0xFFFFFFFF});
    } else if (h.type == kArcRule || h.type == kCalloutRule) {
      needLength(8);
      scan.shapeRefs.push_back({h.body + 4, 0xFFFFFFFF});
    } else if (h.type == kFpspl) {
      needLength(4);
      scan.shapeRefs.push_back({h.body, 0x3FFFFFFF});
    }
    offset = h.end;
  }
}

// An FBSE's picture, for telling identical ones apart: its types and digest,
// its size and the embedded picture behind its name.
struct PictureKey {
  std::span<const std::uint8_t> typesAndDigest;
  std::uint32_t size;
  std::span<const std::uint8_t> embedded;
  bool operator==(const PictureKey& other) const {
    return size == other.size && std::ranges::equal(typesAndDigest, other.typesAndDigest) &&
           std::ranges::equal(embedded, other.embedded);
  }
};

std::optional<PictureKey> pictureKey(std::span<const std::uint8_t> entry) {
  if (u16(entry, 2) != kFbse) return std::nullopt;
  const auto body = entry.subspan(kHeaderSize);
  const std::size_t nameEnd = kFbseFixedSize + u8(body, 33);
  return PictureKey{body.first(18), u32(body, 20), body.subspan(nameEnd)};
}

// Store entries that hold the same picture; entries other than FBSEs only
// when they are the same bytes.
bool samePicture(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const auto keyA = pictureKey(a), keyB = pictureKey(b);
  if (keyA || keyB) return keyA && keyB && *keyA == *keyB;
  return std::ranges::equal(a, b);
}

void checkStoreEntry(std::span<const std::uint8_t> entry) {
  if (u16(entry, 2) != kFbse) return;
  const auto body = entry.subspan(kHeaderSize);
  need(body, 0, kFbseFixedSize);
  need(body, kFbseFixedSize, u8(body, 33));
}

// The drawing's colours as they are to be, worked out before anything
// changes (the map may refuse one).
std::vector<std::uint32_t> renumberedColours(std::span<const std::uint8_t> drawing, const DrawingScan& scan,
                                             const ColourMap& colour) {
  std::vector<std::uint32_t> colours;
  for (std::size_t at : scan.colours) colours.push_back(renumberedColour(u32(drawing, at), colour));
  return colours;
}

// Applies `f(offset)` to each colour of a drawing group's record (its
// default shape properties), header included.
template <class F>
void forEachOptionColour(std::span<const std::uint8_t> record, F&& f) {
  const Header h = header(record, 0, record.size());
  if (!isPropertyTable(h.type)) return;
  DrawingScan scan;
  scanProperties(record, h, scan);
  for (std::size_t at : scan.colours) f(at);
}

// The defaults Excel writes into a new drawing group: fill and line colours,
// and the colours of the split menus.
Bytes defaultOptions() {
  Bytes out;
  pushHeader(out, 3, 3, kFopt, 18);
  push16(out, 0x00BF), push32(out, 0x00080008);
  push16(out, 0x0181), push32(out, 0x08000041);
  push16(out, 0x01C0), push32(out, 0x08000040);
  return out;
}

Bytes defaultSplitMenuColors() {
  Bytes out;
  pushHeader(out, 0, 4, kSplitMenuColors, 16);
  for (std::uint32_t colour : {0x0800000Du, 0x0800000Cu, 0x08000017u, 0x100000F7u}) push32(out, colour);
  return out;
}

}  // namespace

DrawingGroup DrawingGroup::read(std::span<const std::uint8_t> data) {
  DrawingGroup group;
  group.original_.assign(data.begin(), data.end());
  if (data.empty()) return group;
  const Header top = header(data, 0, data.size());
  if (top.type != kDggContainer || top.version != kContainerVersion)
    throw FormatError("the drawing group is no OfficeArtDggContainer");
  group.present_ = true;
  group.trailing_.assign(data.begin() + static_cast<std::ptrdiff_t>(top.end), data.end());
  bool haveFdgg = false, haveStore = false;
  for (std::size_t offset = top.body; offset < top.end;) {
    const Header h = header(data, offset, top.end);
    const auto record = data.subspan(offset, h.end - offset);
    const auto body = data.subspan(h.body, h.end - h.body);
    Child child;
    if (h.type == kFdgg) {
      if (haveFdgg) throw FormatError("a drawing group with two FDGG records");
      haveFdgg = true;
      child.part = Part::kFdgg;
      group.maxShapeId_ = u32(body, 0);
      const std::uint32_t clusterEntries = u32(body, 4);
      group.shapesSaved_ = u32(body, 8);
      group.drawingsSaved_ = u32(body, 12);
      if (clusterEntries == 0 || clusterEntries - 1 > (body.size() - 16) / 8)
        throw FormatError("the FDGG's clusters run beyond it");
      // Entries behind the announced count are kept as clusters: they may
      // hold ids a writer counted wrongly.
      for (std::size_t at = 16; at + 8 <= body.size(); at += 8)
        group.clusters_.push_back({u32(body, at), u32(body, at + 4)});
    } else if (h.type == kStoreContainer) {
      if (haveStore) throw FormatError("a drawing group with two picture stores");
      haveStore = true;
      child.part = Part::kStore;
      for (std::size_t at = h.body; at < h.end;) {
        const Header entry = header(data, at, h.end);
        const auto bytes = data.subspan(at, entry.end - at);
        checkStoreEntry(bytes);
        // More than the format can number: each adoption would compare its
        // pictures with every one of them.
        if (group.store_.size() >= kMaxStoreEntries)
          throw FormatError("a picture store of more entries than it can count");
        group.store_.emplace_back(bytes.begin(), bytes.end());
        at = entry.end;
      }
    } else {
      child.raw.assign(record.begin(), record.end());
    }
    group.children_.push_back(std::move(child));
    offset = h.end;
  }
  if (!haveFdgg) throw FormatError("a drawing group without its FDGG record");
  return group;
}

bool DrawingGroup::empty() const { return !present_; }
bool DrawingGroup::changed() const { return changed_; }

Bytes DrawingGroup::write() const {
  if (!changed_) return original_;
  Bytes body;
  for (const Child& child : children_) {
    switch (child.part) {
      case Part::kRaw:
        append(body, child.raw);
        break;
      case Part::kFdgg:
        pushHeader(body, 0, 0, kFdgg, 16 + 8 * clusters_.size());
        push32(body, maxShapeId_);
        push32(body, static_cast<std::uint32_t>(clusters_.size() + 1));
        push32(body, shapesSaved_);
        push32(body, drawingsSaved_);
        for (const Cluster& cluster : clusters_) push32(body, cluster.drawingId), push32(body, cluster.nextShape);
        break;
      case Part::kStore: {
        std::size_t length = 0;
        for (const Bytes& entry : store_) length += entry.size();
        pushHeader(body, kContainerVersion, static_cast<std::uint16_t>(store_.size()), kStoreContainer, length);
        for (const Bytes& entry : store_) append(body, entry);
        break;
      }
    }
  }
  Bytes out;
  pushHeader(out, kContainerVersion, 0, kDggContainer, body.size());
  append(out, body);
  append(out, trailing_);
  return out;
}

// The entry of this store holding the same picture as `entry`, or kNoEntry.
std::size_t DrawingGroup::storeIndex(std::span<const std::uint8_t> entry) const {
  for (std::size_t i = 0; i < store_.size(); ++i)
    if (samePicture(entry, store_[i])) return i;
  return kNoEntry;
}

ShapeIdMap DrawingGroup::adopt(std::span<std::uint8_t> drawing, const DrawingGroup& from, const ColourMap& colour) {
  // Everything is looked at and checked first: a drawing that is refused
  // leaves both the drawing and this group as they were.
  const Header top = header(drawing, 0, drawing.size());
  if (top.type != kDgContainer || top.version != kContainerVersion)
    throw FormatError("a sheet's drawing is no OfficeArtDgContainer");
  if (top.end != drawing.size()) throw FormatError("bytes behind a sheet's drawing");
  DrawingScan scan;
  scanRecords(drawing, top.body, top.end, 1, scan);
  if (!scan.fdg) throw FormatError("a drawing without its FDG record");
  const std::size_t fdgBody = *scan.fdg + kHeaderSize;
  const std::uint32_t shapeCount = u32(drawing, fdgBody);
  const std::uint32_t lastShape = u32(drawing, fdgBody + 4);

  // The drawing's clusters, each given one new in this group; the number of
  // a shape within its cluster stays, as OBJ ids follow it.
  std::map<std::uint32_t, std::uint32_t> clusterMap;
  for (std::size_t at : scan.shapes) clusterMap.emplace(u32(drawing, at) / kClusterSize, 0);
  if (clusterMap.empty()) clusterMap.emplace(lastShape / kClusterSize, 0);
  std::uint32_t nextCluster = static_cast<std::uint32_t>(clusters_.size() + 1);
  for (auto& [old, renumbered] : clusterMap) renumbered = nextCluster++;
  if (std::uint64_t{nextCluster} * kClusterSize > kShapeIdLimit)
    throw DrawingsFullError("the workbook has no shape ids left for a copied drawing");

  const std::uint32_t drawingId = newDrawingId();
  if (drawingId == 0) throw DrawingsFullError("the workbook has no drawing ids left for a copied drawing");
  if (shapeCount > UINT32_MAX - shapesSaved_ || drawingsSaved_ == UINT32_MAX)
    throw DrawingsFullError("the drawing group cannot count the copied shapes");

  const ShapeIdMap renumber = [clusterMap](std::uint32_t id) -> std::uint32_t {
    const auto found = clusterMap.find(id / kClusterSize);
    return found == clusterMap.end() ? 0 : found->second * kClusterSize + id % kClusterSize;
  };

  // Pictures: each index of `from`'s store becomes one of this store, an
  // entry here with the same picture or a copy appended behind.
  struct PictureUse {
    std::size_t index = 0;  // 0-based in this store, counting the entries to be appended
    std::uint32_t uses = 0;
  };
  std::map<std::uint32_t, PictureUse> pictureMap;
  std::vector<Bytes> appended;
  for (std::size_t at : scan.pictureRefs) {
    const std::uint32_t index = u32(drawing, at);
    if (index == 0 || index > from.store_.size()) continue;
    auto [use, isNew] = pictureMap.try_emplace(index);
    if (isNew) {
      const Bytes& entry = from.store_[index - 1];
      use->second.index = storeIndex(entry);
      if (use->second.index == kNoEntry) {
        const auto same = std::find_if(appended.begin(), appended.end(),
                                       [&](const Bytes& copy) { return samePicture(copy, entry); });
        use->second.index = store_.size() + static_cast<std::size_t>(same - appended.begin());
        if (same == appended.end()) {
          appended.push_back(entry);
          if (u16(entry, 2) == kFbse) put32(appended.back(), kHeaderSize + kFbseRefCount, 0);
        }
      }
    }
    ++use->second.uses;
    if (pictureMap.size() > kMaxStoreEntries) throw DrawingsFullError("the workbook's picture store is full");
  }
  if (store_.size() + appended.size() > kMaxStoreEntries)
    throw DrawingsFullError("the workbook's picture store is full");

  // A new group takes the defaults the drawing was made with, in this
  // workbook's palette as the drawing's own colours are.
  std::vector<Child> newChildren;
  if (!present_) {
    newChildren.push_back({Part::kFdgg, {}});
    for (const Child& child : from.children_) {
      if (child.part != Part::kRaw) continue;
      newChildren.push_back(child);
      Bytes& raw = newChildren.back().raw;
      forEachOptionColour(raw, [&](std::size_t at) { put32(raw, at, renumberedColour(u32(raw, at), colour)); });
    }
    if (newChildren.size() == 1) {
      newChildren.push_back({Part::kRaw, defaultOptions()});
      newChildren.push_back({Part::kRaw, defaultSplitMenuColors()});
    }
  }
  const std::vector<std::uint32_t> colours = renumberedColours(drawing, scan, colour);

  // Patching; nothing below throws but for want of memory.
  for (std::size_t i = 0; i < colours.size(); ++i) put32(drawing, scan.colours[i], colours[i]);
  changed_ = true;
  if (!present_) {
    present_ = true;
    children_ = std::move(newChildren);
  }
  if (!appended.empty() &&
      std::none_of(children_.begin(), children_.end(), [](const Child& c) { return c.part == Part::kStore; })) {
    const auto fdgg = std::find_if(children_.begin(), children_.end(),
                                   [](const Child& c) { return c.part == Part::kFdgg; });
    children_.insert(fdgg + 1, {Part::kStore, {}});
  }
  for (Bytes& entry : appended) store_.push_back(std::move(entry));
  for (std::size_t at : scan.pictureRefs) {
    const std::uint32_t index = u32(drawing, at);
    const auto use = pictureMap.find(index);
    put32(drawing, at, use == pictureMap.end() ? 0 : static_cast<std::uint32_t>(use->second.index + 1));
  }
  for (const auto& [index, use] : pictureMap) {
    Bytes& entry = store_[use.index];
    if (u16(entry, 2) != kFbse) continue;
    const std::uint32_t count = u32(entry, kHeaderSize + kFbseRefCount);
    put32(entry, kHeaderSize + kFbseRefCount, count > UINT32_MAX - use.uses ? UINT32_MAX : count + use.uses);
  }

  // Shapes: the clusters' highest numbers are taken before the ids change.
  std::map<std::uint32_t, std::uint32_t> nextShape;  // new cluster -> one past its highest number
  auto noteShape = [&](std::uint32_t id) {
    const auto found = clusterMap.find(id / kClusterSize);
    if (found == clusterMap.end()) return;
    std::uint32_t& next = nextShape[found->second];
    next = std::max(next, id % kClusterSize + 1);
  };
  for (std::size_t at : scan.shapes) noteShape(u32(drawing, at));
  noteShape(lastShape);
  for (std::size_t at : scan.shapes) put32(drawing, at, renumber(u32(drawing, at)));
  for (const auto& ref : scan.shapeRefs) {
    const std::uint32_t value = u32(drawing, ref.offset);
    const std::uint32_t id = value & ref.mask;
    if (id != 0) put32(drawing, ref.offset, (value & ~ref.mask) | renumber(id));
  }
  std::uint32_t newLast = renumber(lastShape);
  if (newLast == 0) {
    const auto& [cluster, next] = *nextShape.rbegin();
    newLast = cluster * kClusterSize + (next == 0 ? 0 : next - 1);
  }
  put16(drawing, *scan.fdg, static_cast<std::uint16_t>((u16(drawing, *scan.fdg) & 0xF) | (drawingId << 4)));
  put32(drawing, fdgBody + 4, newLast);

  for (const auto& [old, renumbered] : clusterMap) {
    const auto next = nextShape.find(renumbered);
    clusters_.push_back({drawingId, next == nextShape.end() ? 0 : next->second});
    const std::uint32_t highest = renumbered * kClusterSize + (next == nextShape.end() ? 0 : next->second);
    maxShapeId_ = std::max(maxShapeId_, highest);
  }
  shapesSaved_ += shapeCount;
  ++drawingsSaved_;
  return renumber;
}

void DrawingGroup::keepColours(const ColourMap& keep) const {
  for (const Child& child : children_)
    if (child.part == Part::kRaw)
      forEachOptionColour(child.raw, [&](std::size_t at) { renumberedColour(u32(child.raw, at), keep); });
}

void DrawingGroup::keepOwn(std::span<const std::uint8_t> drawing, const ColourMap& keep) {
  DrawingScan scan;
  scanRecords(drawing, 0, drawing.size(), 0, scan);
  renumberedColours(drawing, scan, keep);
  if (scan.fdg) ownDrawingIds_.insert(u16(drawing, *scan.fdg) >> 4);
}

// The next drawing id: one past the highest in use, as Excel numbers them;
// once that is beyond the format's, the lowest no drawing holds; 0 if none.
std::uint32_t DrawingGroup::newDrawingId() const {
  std::uint32_t highest = drawingsSaved_;
  for (const Cluster& cluster : clusters_) highest = std::max(highest, cluster.drawingId);
  if (highest < kMaxDrawingId) return highest + 1;
  std::vector<bool> used(kMaxDrawingId + 1);
  for (const Cluster& cluster : clusters_)
    if (cluster.drawingId <= kMaxDrawingId) used[cluster.drawingId] = true;
  for (std::uint32_t id : ownDrawingIds_)
    if (id <= kMaxDrawingId) used[id] = true;
  for (std::uint32_t id = 1; id <= kMaxDrawingId; ++id)
    if (!used[id]) return id;
  return 0;
}

bool DrawingGroup::shapeless(std::span<const std::uint8_t> drawing) {
  try {
    const Header top = header(drawing, 0, drawing.size());
    if (top.type != kDgContainer || top.version != kContainerVersion || top.end != drawing.size()) return false;
    DrawingScan scan;
    scanRecords(drawing, top.body, top.end, 1, scan);
    return scan.fdg && std::all_of(scan.shapes.begin(), scan.shapes.end(),
                                   [&](std::size_t at) { return (u32(drawing, at + 4) & kPatriarchFlag) != 0; });
  } catch (const FormatError&) {
    return false;
  }
}

}  // namespace velumar::xls
