// The drawing group: sheets' drawings copied in from other workbooks get
// drawing ids and shape id clusters of their own, every reference to their
// shapes follows, pictures are shared or taken over with their counts, and
// damaged groups and drawings are refused without a change.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "drawing_group.h"

namespace velumar::xls {
namespace {

const ColourMap kSameColours = [](std::uint16_t icv) { return icv; };

// OfficeArt records built by hand.
Bytes record(std::uint16_t version, std::uint16_t instance, std::uint16_t type, const Bytes& body) {
  Bytes out;
  push16(out, static_cast<std::uint16_t>(version | (instance << 4)));
  push16(out, type);
  push32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes container(std::uint16_t type, std::initializer_list<Bytes> children, std::uint16_t instance = 0) {
  Bytes body;
  for (const Bytes& child : children) body.insert(body.end(), child.begin(), child.end());
  return record(0xF, instance, type, body);
}
Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t value : values) push32(out, value);
  return out;
}
struct Property {
  std::uint16_t id;
  std::uint32_t value;
};
Bytes options(std::initializer_list<Property> properties) {
  Bytes body;
  for (const Property& p : properties) push16(body, p.id), push32(body, p.value);
  return record(3, static_cast<std::uint16_t>(properties.size()), 0xF00B, body);
}
Bytes shape(std::uint32_t spid, std::initializer_list<Property> properties = {}) {
  return container(0xF004, {record(2, 0, 0xF00A, words({spid, 0xA00})), options(properties),
                            record(0, 0, 0xF011, {})});
}
// A picture: an FBSE with its PNG blip embedded, told apart by `tag`.
Bytes picture(std::uint8_t tag, std::uint32_t refs) {
  Bytes blip(17, tag);            // digest and tag byte
  blip.insert(blip.end(), 40, tag);  // the "image"
  const Bytes embedded = record(0, 0x6E0, 0xF01E, blip);
  Bytes body{6, 6};
  body.insert(body.end(), 16, tag);  // rgbUid
  push16(body, 0xFF);
  push32(body, static_cast<std::uint32_t>(embedded.size()));
  push32(body, refs);
  push32(body, 0);
  body.insert(body.end(), {0, 0, 0, 0});
  body.insert(body.end(), embedded.begin(), embedded.end());
  return record(2, 6, 0xF007, body);
}
struct Cluster {
  std::uint32_t drawingId, next;
};
Bytes group(std::uint32_t spidMax, std::vector<Cluster> clusters, std::uint32_t shapes, std::uint32_t drawings,
            std::vector<Bytes> pictures) {
  Bytes fdgg = words({spidMax, static_cast<std::uint32_t>(clusters.size() + 1), shapes, drawings});
  for (const Cluster& c : clusters) push32(fdgg, c.drawingId), push32(fdgg, c.next);
  Bytes store;
  for (const Bytes& p : pictures) store.insert(store.end(), p.begin(), p.end());
  Bytes out = record(0, 0, 0xF006, fdgg);
  if (!pictures.empty()) {
    const Bytes bstore = record(0xF, static_cast<std::uint16_t>(pictures.size()), 0xF001, store);
    out.insert(out.end(), bstore.begin(), bstore.end());
  }
  const Bytes defaults = options({{0x00BF, 0x00080008}, {0x0181, 0x08000041}});
  out.insert(out.end(), defaults.begin(), defaults.end());
  return record(0xF, 0, 0xF000, out);
}
// A sheet's drawing: the patriarch group, a picture shape whose text chain
// goes on in the rectangle, the rectangle, a connector between the two, and
// the rule that ties the connector to them. `base` is the first id of its
// cluster; `pictureIndex` the picture's 1-based store index.
Bytes drawing(std::uint16_t drawingId, std::uint32_t base, std::uint32_t pictureIndex) {
  const Bytes patriarch =
      container(0xF004, {record(1, 0, 0xF009, Bytes(16, 0)), record(2, 0, 0xF00A, words({base, 5}))});
  return container(
      0xF002,
      {record(0, drawingId, 0xF008, words({4, base + 3})),
       container(0xF003, {patriarch, shape(base + 1, {{0x4104, pictureIndex}, {0x008A, base + 2}}),
                          shape(base + 2, {{0x0181, 0x0800000D}, {0x8380, 0}}), shape(base + 3)}),
       container(0xF005, {record(1, 0, 0xF012, words({2, base + 1, base + 2, base + 3, 1, 3}))}, 1)});
}

// What a written group and its drawings say, read back independently.
struct GroupView {
  std::uint32_t spidMax = 0, clusterEntries = 0, shapes = 0, drawings = 0;
  std::vector<Cluster> clusters;
  std::vector<std::uint32_t> pictureRefs;  // each picture's cRef
  std::vector<std::uint8_t> pictureTags;
  std::uint16_t storeCount = 0;
  bool hasDefaults = false;
};
struct DrawingView {
  std::uint32_t drawingId = 0, spidCur = 0;
  std::vector<std::uint32_t> spids, named, pictures;  // FSPs, shape references, picture indices
};
template <typename Visit>
void walk(const Bytes& data, std::size_t begin, std::size_t end, const Visit& visit) {
  for (std::size_t at = begin; at < end;) {
    const std::uint16_t vi = u16(data, at), type = u16(data, at + 2);
    const std::size_t body = at + 8, next = body + u32(data, at + 4);
    ASSERT_LE(next, end);
    visit(vi >> 4, type, body);
    if ((vi & 0xF) == 0xF) walk(data, body, next, visit);
    at = next;
  }
}
GroupView viewGroup(const Bytes& data) {
  GroupView v;
  walk(data, 0, data.size(), [&](std::uint16_t instance, std::uint16_t type, std::size_t body) {
    if (type == 0xF006) {
      v.spidMax = u32(data, body), v.clusterEntries = u32(data, body + 4);
      v.shapes = u32(data, body + 8), v.drawings = u32(data, body + 12);
      for (std::uint32_t i = 0; i + 1 < v.clusterEntries; ++i)
        v.clusters.push_back({u32(data, body + 16 + 8 * i), u32(data, body + 20 + 8 * i)});
    } else if (type == 0xF001) {
      v.storeCount = instance;
    } else if (type == 0xF007) {
      v.pictureRefs.push_back(u32(data, body + 24));
      v.pictureTags.push_back(data[body + 2]);
    } else if (type == 0xF00B && u16(data, body) == 0x00BF) {
      v.hasDefaults = true;
    }
  });
  return v;
}
DrawingView viewDrawing(const Bytes& data) {
  DrawingView v;
  walk(data, 0, data.size(), [&](std::uint16_t instance, std::uint16_t type, std::size_t body) {
    if (type == 0xF008) v.drawingId = instance, v.spidCur = u32(data, body + 4);
    if (type == 0xF00A) v.spids.push_back(u32(data, body));
    if (type == 0xF012)
      for (std::size_t field : {4, 8, 12}) v.named.push_back(u32(data, body + field));
    if (type == 0xF00B)
      for (std::size_t i = 0; i < instance; ++i) {
        const std::uint16_t id = u16(data, body + 6 * i);
        const std::uint32_t value = u32(data, body + 6 * i + 2);
        if (id == 0x008A) v.named.push_back(value);
        if (id == 0x4104) v.pictures.push_back(value);
      }
  });
  return v;
}

// Every shape id of every drawing once only; those and the last one given
// (spidCur) in a cluster the group records for that drawing, below its
// cspidCur, and below spidMax; references name shapes of their own drawing.
void expectConsistent(const GroupView& g, const std::vector<DrawingView>& drawings) {
  EXPECT_EQ(g.clusterEntries, g.clusters.size() + 1);
  std::set<std::uint32_t> seen;
  for (const DrawingView& d : drawings) {
    const std::set<std::uint32_t> own(d.spids.begin(), d.spids.end());
    for (std::uint32_t id : d.spids) EXPECT_TRUE(seen.insert(id).second) << id;
    std::vector<std::uint32_t> given = d.spids;
    given.push_back(d.spidCur);
    for (std::uint32_t id : given) {
      const std::uint32_t cluster = id / 1024;
      ASSERT_GE(cluster, 1u);
      ASSERT_LE(cluster, g.clusters.size()) << id;
      EXPECT_EQ(g.clusters[cluster - 1].drawingId, d.drawingId) << id;
      EXPECT_LT(id % 1024, g.clusters[cluster - 1].next) << id;
      EXPECT_LT(id, g.spidMax);
    }
    for (std::uint32_t id : d.named) EXPECT_TRUE(own.count(id)) << id;
  }
}

const Bytes kSourceGroup = group(3076, {{0, 1}, {1, 4}}, 4, 1, {picture(0x11, 1)});
const Bytes kSourceDrawing = drawing(1, 2048, 1);

TEST(DrawingGroup, AdoptedIntoAWorkbookWithoutDrawings) {
  const DrawingGroup source = DrawingGroup::read(kSourceGroup);
  DrawingGroup target = DrawingGroup::read({});
  EXPECT_TRUE(target.empty());
  EXPECT_TRUE(target.write().empty());

  Bytes copy = kSourceDrawing;
  target.adopt(copy, source, kSameColours);
  ASSERT_EQ(copy.size(), kSourceDrawing.size());
  EXPECT_TRUE(target.changed());
  EXPECT_FALSE(target.empty());

  const GroupView g = viewGroup(target.write());
  const DrawingView d = viewDrawing(copy);
  EXPECT_EQ(d.drawingId, 1u);
  EXPECT_EQ(d.spids, (std::vector<std::uint32_t>{1024, 1025, 1026, 1027}));
  EXPECT_EQ(d.spidCur, 1027u);
  EXPECT_EQ(d.named, (std::vector<std::uint32_t>{1026, 1025, 1026, 1027}));
  EXPECT_EQ(d.pictures, std::vector<std::uint32_t>{1});
  ASSERT_EQ(g.clusters.size(), 1u);
  EXPECT_EQ(g.clusters[0].drawingId, 1u);
  EXPECT_EQ(g.clusters[0].next, 4u);
  EXPECT_EQ(g.spidMax, 1028u);
  EXPECT_EQ(g.drawings, 1u);
  EXPECT_EQ(g.storeCount, 1u);
  EXPECT_EQ(g.pictureRefs, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(g.hasDefaults);  // the source's defaults, which its shapes were drawn with
  EXPECT_EQ(g.shapes, 4u);
  expectConsistent(g, {d});
  EXPECT_NO_THROW(DrawingGroup::read(target.write()));
}

TEST(DrawingGroup, AdoptedBesideDrawingsOfTheTarget) {
  // The target: two drawings of its own and two pictures, the source's among them.
  const Bytes targetBytes = group(2053, {{1, 4}, {2, 4}}, 8, 2, {picture(0x22, 1), picture(0x11, 1)});
  DrawingGroup target = DrawingGroup::read(targetBytes);
  EXPECT_EQ(target.write(), targetBytes);
  EXPECT_FALSE(target.changed());
  const Bytes own1 = drawing(1, 1024, 1), own2 = drawing(2, 2048, 2);

  // The second source holds two pictures, neither in the target, and its
  // drawing spreads over two clusters (its connector far from the rest), the
  // last id it gave away belonging to a shape since deleted.
  const DrawingGroup source = DrawingGroup::read(kSourceGroup);
  const DrawingGroup other =
      DrawingGroup::read(group(6000, {{1, 1}, {0, 0}, {0, 0}, {0, 0}, {1, 8}}, 4, 1,
                               {picture(0x33, 1), picture(0x44, 1)}));
  Bytes fromOther = drawing(1, 1024, 2);
  walk(fromOther, 0, fromOther.size(), [&](std::uint16_t, std::uint16_t type, std::size_t body) {
    if (type == 0xF00A && u32(fromOther, body) == 1027) put32(fromOther, body, 5 * 1024 + 7);
    if (type == 0xF008) put32(fromOther, body + 4, 5 * 1024 + 9);
    if (type == 0xF012) put32(fromOther, body + 12, 5 * 1024 + 7);
  });

  Bytes first = kSourceDrawing, second = kSourceDrawing, third = fromOther;
  target.adopt(first, source, kSameColours);
  target.adopt(second, source, kSameColours);  // the same sheet copied twice
  target.adopt(third, other, kSameColours);
  const GroupView g = viewGroup(target.write());
  const std::vector<DrawingView> drawings = {viewDrawing(own1), viewDrawing(own2), viewDrawing(first),
                                             viewDrawing(second), viewDrawing(third)};
  expectConsistent(g, drawings);
  EXPECT_EQ(g.drawings, 5u);
  EXPECT_EQ(g.shapes, 8u + 3 * 4);
  EXPECT_EQ(drawings[2].drawingId, 3u);
  EXPECT_EQ(drawings[3].drawingId, 4u);
  EXPECT_EQ(drawings[4].drawingId, 5u);
  EXPECT_EQ(drawings[2].spids.front(), 3u * 1024);  // clusters follow the target's
  // A shape keeps its number within its cluster, for the OBJ ids that follow it.
  EXPECT_EQ(drawings[4].spids, (std::vector<std::uint32_t>{5 * 1024, 5 * 1024 + 1, 5 * 1024 + 2, 6 * 1024 + 7}));
  EXPECT_EQ(drawings[4].spidCur, 6u * 1024 + 9);
  EXPECT_EQ(g.clusters.size(), 6u);
  EXPECT_EQ(g.spidMax, 6u * 1024 + 10);

  // The source's picture is the target's second: shared and counted twice
  // more; the other source's second picture is taken over behind.
  EXPECT_EQ(drawings[2].pictures, std::vector<std::uint32_t>{2});
  EXPECT_EQ(drawings[3].pictures, std::vector<std::uint32_t>{2});
  EXPECT_EQ(drawings[4].pictures, std::vector<std::uint32_t>{3});
  EXPECT_EQ(g.pictureTags, (std::vector<std::uint8_t>{0x22, 0x11, 0x44}));
  EXPECT_EQ(g.pictureRefs, (std::vector<std::uint32_t>{1, 3, 1}));
  EXPECT_EQ(g.storeCount, 3u);

  // What was written reads back, and takes in more.
  DrawingGroup again = DrawingGroup::read(target.write());
  Bytes fourth = kSourceDrawing;
  again.adopt(fourth, source, kSameColours);
  EXPECT_EQ(viewDrawing(fourth).drawingId, 6u);
  EXPECT_EQ(viewGroup(again.write()).pictureRefs, (std::vector<std::uint32_t>{1, 4, 1}));
}

// Each record header of `data` in turn made to claim one byte more.
std::vector<Bytes> lyingLengths(const Bytes& data) {
  std::vector<Bytes> out;
  walk(data, 0, data.size(), [&](std::uint16_t, std::uint16_t, std::size_t body) {
    Bytes lying = data;
    put32(lying, body - 4, u32(lying, body - 4) + 1);
    out.push_back(lying);
  });
  return out;
}

TEST(DrawingGroup, DamagedGroupsAreRefused) {
  std::vector<Bytes> damaged = lyingLengths(kSourceGroup);
  ASSERT_GE(damaged.size(), 5u);
  for (std::size_t cut : {1, 7, 8, 20, 40}) damaged.emplace_back(kSourceGroup.begin(), kSourceGroup.begin() + cut);
  Bytes tooManyClusters = kSourceGroup;
  put32(tooManyClusters, 8 + 8 + 4, 4);  // cidcl says three clusters, two are there
  damaged.push_back(tooManyClusters);
  damaged.push_back(container(0xF000, {options({})}));  // no FDGG
  damaged.push_back(container(0xF002, {}));             // not a drawing group
  for (std::size_t i = 0; i < damaged.size(); ++i)
    EXPECT_THROW(DrawingGroup::read(damaged[i]), FormatError) << i;
}

TEST(DrawingGroup, DamagedDrawingsAreRefusedUntouched) {
  std::vector<Bytes> damaged = lyingLengths(kSourceDrawing);
  ASSERT_GE(damaged.size(), 15u);
  for (std::size_t cut : {0, 7, 30, 100}) damaged.emplace_back(kSourceDrawing.begin(), kSourceDrawing.begin() + cut);
  Bytes behind = kSourceDrawing;
  behind.push_back(0);
  damaged.push_back(behind);
  damaged.push_back(container(0xF002, {container(0xF003, {shape(1024)})}));  // no FDG
  damaged.push_back(container(0xF002, {record(0, 1, 0xF008, words({1}))}));  // FDG cut short
  damaged.push_back(container(0xF002, {record(0, 1, 0xF008, words({1, 1024})),
                                       record(3, 2, 0xF00B, Bytes(6, 0))}));  // properties beyond their table
  Bytes nested = record(0, 0, 0xF00A, words({1024, 0}));
  for (int i = 0; i < 200; ++i) nested = container(0xF003, {nested});
  damaged.push_back(container(0xF002, {record(0, 1, 0xF008, words({1, 1024})), nested}));

  const DrawingGroup source = DrawingGroup::read(kSourceGroup);
  DrawingGroup target = DrawingGroup::read(kSourceGroup);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    Bytes copy = damaged[i];
    EXPECT_THROW(target.adopt(copy, source, kSameColours), FormatError) << i;
    EXPECT_EQ(copy, damaged[i]) << i;
  }
  EXPECT_FALSE(target.changed());
  EXPECT_EQ(target.write(), kSourceGroup);
}

// Clusters of one shape for drawings 1 to 4,094 but those left free.
std::vector<Cluster> drawingsBut(const std::set<std::uint32_t>& free) {
  std::vector<Cluster> clusters;
  for (std::uint32_t id = 1; id <= 0xFFE; ++id)
    if (!free.count(id)) clusters.push_back({id, 1});
  return clusters;
}

TEST(DrawingGroup, DrawingIdsRunOutOnlyWhenEveryOneIsTaken) {
  const DrawingGroup source = DrawingGroup::read(kSourceGroup);
  // Past the highest id, the lowest that no drawing holds, the group's or
  // the workbook's own (which the group may not list).
  const Bytes gapsBytes = group(4095 * 1024, drawingsBut({7, 900, 1000}), 4092, 4092, {});
  DrawingGroup gaps = DrawingGroup::read(gapsBytes);
  gaps.keepOwn(drawing(7, 7 * 1024, 0), kSameColours);
  for (std::uint32_t expected : {900u, 1000u}) {
    Bytes copy = kSourceDrawing;
    gaps.adopt(copy, source, kSameColours);
    EXPECT_EQ(viewDrawing(copy).drawingId, expected);
  }

  const std::vector<Bytes> full = {
      group(4095 * 1024, drawingsBut({}), 4094, 4094, {}),               // drawing ids used up
      group(0x03FFD000, std::vector<Cluster>(65524, {1, 1}), 1, 1, {}),  // shape id clusters used up
  };
  for (const Bytes& bytes : full) {
    DrawingGroup target = DrawingGroup::read(bytes);
    Bytes copy = kSourceDrawing;
    EXPECT_THROW(target.adopt(copy, source, kSameColours), DrawingsFullError);
    EXPECT_EQ(copy, kSourceDrawing);
    EXPECT_EQ(target.write(), bytes);
  }
  Bytes copy = kSourceDrawing;
  EXPECT_THROW(gaps.adopt(copy, source, kSameColours), DrawingsFullError);
}

// Every colour property of a shape, in each of the forms OfficeArtCOLORREF
// takes, and the stops of a shaded fill: only palette indices follow the map.
TEST(DrawingGroup, PaletteColoursFollowTheMap) {
  const ColourMap map = [](std::uint16_t icv) { return icv == 13 ? std::uint16_t{40} : icv; };
  const struct {
    std::uint16_t property;
    std::uint32_t before, after;
  } cases[] = {
      {0x0181, 0x0800000D, 0x08000028},  // fillColor, Excel's palette index (fSchemeIndex)
      {0x0183, 0x0100000D, 0x01000028},  // fillBackColor, fPaletteIndex
      {0x01C0, 0x0800000D, 0x08000028},  // lineColor
      {0x0201, 0x0800000D, 0x08000028},  // shadowColor
      {0x0559, 0x0800000D, 0x08000028},  // lineLeftColorExt, a table border
      {0x0287, 0x0800000D, 0x08000028},  // c3DExtrusionColor
      {0x039E, 0x0800000D, 0x08000028},  // borderRightColor
      {0x0107, 0x0800000D, 0x08000028},  // pictureTransparent
      {0x01C2, 0x0000000D, 0x0000000D},  // lineBackColor as RGB
      {0x0202, 0x1000000D, 0x1000000D},  // shadowHighlight, a system colour
      {0x0185, 0xFF00000D, 0xFF00000D},  // fillCrMod, ignored
      {0x0182, 0x0800000D, 0x0800000D},  // fillOpacity: no colour
      {0x01C3, 0x08000041, 0x08000041},  // lineCrMod, the window's colour
  };
  Bytes body;
  for (const auto& c : cases) push16(body, c.property), push32(body, c.before);
  Bytes stops;  // two stops of a colour and a position: nElems, nElemsAlloc, cbElem, then the stops
  push16(stops, 2), push16(stops, 2), push16(stops, 8);
  for (std::uint32_t value : {0x0800000Du, 0u, 0x00FF0000u, 0x10000u}) push32(stops, value);
  push16(body, 0x8197), push32(body, static_cast<std::uint32_t>(stops.size()));  // fillShadeColors, complex
  body.insert(body.end(), stops.begin(), stops.end());
  const Bytes table = record(3, static_cast<std::uint16_t>(std::size(cases) + 1), 0xF00B, body);
  const Bytes coloured = container(
      0xF002, {record(0, 1, 0xF008, words({2, 1025})),
               container(0xF003, {container(0xF004, {record(1, 0, 0xF009, Bytes(16, 0)),
                                                     record(2, 0, 0xF00A, words({1024, 5}))}),
                                  container(0xF004, {record(2, 0, 0xF00A, words({1025, 0xA00})), table})})});
  // The source's defaults come along into a target without drawings, in its palette too.
  const Bytes sourceGroup =
      record(0xF, 0, 0xF000, [] {
        Bytes out = record(0, 0, 0xF006, words({2048, 2, 2, 1, 1, 2}));
        const Bytes defaults = options({{0x0181, 0x0800000D}, {0x01C0, 0x08000040}});
        out.insert(out.end(), defaults.begin(), defaults.end());
        return out;
      }());
  DrawingGroup target = DrawingGroup::read({});
  Bytes copy = coloured;
  target.adopt(copy, DrawingGroup::read(sourceGroup), map);

  std::map<std::uint16_t, std::uint32_t> values;
  walk(copy, 0, copy.size(), [&](std::uint16_t instance, std::uint16_t type, std::size_t at) {
    if (type == 0xF00B)
      for (std::size_t i = 0; i < instance; ++i) values[u16(copy, at + 6 * i)] = u32(copy, at + 6 * i + 2);
  });
  for (const auto& c : cases) EXPECT_EQ(values[c.property], c.after) << std::hex << c.property;
  const std::size_t stopsAt = copy.size() - 16;
  EXPECT_EQ(u32(copy, stopsAt), 0x08000028u);
  EXPECT_EQ(u32(copy, stopsAt + 8), 0x00FF0000u);
  std::vector<std::uint16_t> kept;
  target.keepColours([&](std::uint16_t icv) {
    kept.push_back(icv);
    return icv;
  });
  EXPECT_EQ(kept, (std::vector<std::uint16_t>{40, 64}));
}

// LibreOffice writes a drawing of its patriarch group alone on every sheet.
TEST(DrawingGroup, ShapelessDrawingsAreToldApart) {
  const Bytes patriarchOnly = container(
      0xF002, {record(0, 1, 0xF008, words({1, 1024})),
               container(0xF003, {container(0xF004, {record(1, 0, 0xF009, Bytes(16, 0)),
                                                     record(2, 0, 0xF00A, words({1024, 5}))})})});
  EXPECT_TRUE(DrawingGroup::shapeless(patriarchOnly));
  EXPECT_FALSE(DrawingGroup::shapeless(kSourceDrawing));
  EXPECT_FALSE(DrawingGroup::shapeless(Bytes(patriarchOnly.begin(), patriarchOnly.end() - 1)));
  EXPECT_FALSE(DrawingGroup::shapeless(container(0xF002, {})));  // no FDG
}

}  // namespace
}  // namespace velumar::xls
