// The sheet copies' table of cases: for each kind of record that holds an
// index, records of it (one or a few, a drawing split over several records,
// an embedded chart) and the fields a copy through offsetMaps changes in
// them. Shared by the copy's tests and the record catalogue's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "biff_ids.h"
#include "sheet_copy.h"

namespace velumar::xls::cases {

// Little-endian bytes, written in order.
struct Build {
  Bytes b;
  Build& w8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Build& w16(std::uint16_t v) {
    push16(b, v);
    return *this;
  }
  Build& w32(std::uint32_t v) {
    push32(b, v);
    return *this;
  }
  Build& fill(std::size_t n, std::uint8_t v = 0) {
    b.insert(b.end(), n, v);
    return *this;
  }
  Build& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes done() const { return b; }
};

enum class Field { Xf, Sst, Font, Format, Colour, Ixti, Name, Drawing, Shape };
constexpr std::uint32_t delta(Field f) {
  switch (f) {
    case Field::Xf:
      return 100;
    case Field::Sst:
      return 1000;
    case Field::Font:
      return 7;
    case Field::Format:
      return 20;
    case Field::Colour:
      return 3;
    case Field::Ixti:
      return 2;
    case Field::Name:
      return 5;
    default:
      return 0;
  }
}

// A field the copy changes: `bytes` wide at `at` (for Drawing: the bytes
// the drawing map inverts), or `bits` of it from `shift`; by delta(field),
// or for a shape by the size of the drawing container whose map renumbers
// it (`by`).
struct Change {
  std::size_t record;  // within its case
  Field field;
  std::size_t at;
  std::size_t bytes;
  unsigned shift = 0, bits = 0;
  std::uint32_t by = 0;
};

inline void apply(const Change& c, Bytes& d) {
  if (c.field == Field::Drawing) {
    for (std::size_t i = c.at; i < c.at + c.bytes; ++i) d[i] ^= 0xFF;
    return;
  }
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < c.bytes; ++i) word |= static_cast<std::uint32_t>(d[c.at + i]) << (8 * i);
  if (c.bits == 0) {
    word += c.by != 0 ? c.by : delta(c.field);
  } else {
    const std::uint32_t mask = ((1u << c.bits) - 1) << c.shift;
    word = (word & ~mask) | ((((word & mask) >> c.shift) + delta(c.field)) << c.shift & mask);
  }
  for (std::size_t i = 0; i < c.bytes; ++i) d[c.at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Maps that add delta(field) to every index; the drawing map inverts a
// container's bytes behind its header and moves its shape ids by the
// container's size, so that a shape selection shows whose map it took.
inline CopyMaps offsetMaps(std::vector<std::size_t>* drawings) {
  CopyMaps m;
  m.xf = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Xf)); };
  m.sharedString = [](std::uint32_t v) { return v + delta(Field::Sst); };
  m.font = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Font)); };
  m.numberFormat = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Format)); };
  m.colour = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Colour)); };
  m.tokens.externSheet = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Ixti)); };
  m.tokens.name = [](std::uint32_t v) { return v + delta(Field::Name); };
  m.drawing = [drawings](std::span<std::uint8_t> d) -> ShapeIdMap {
    drawings->push_back(d.size());
    for (std::size_t i = 8; i < d.size(); ++i) d[i] ^= 0xFF;
    return [size = static_cast<std::uint32_t>(d.size())](std::uint32_t id) { return id + size; };
  };
  return m;
}

inline Bytes bofOf(std::uint16_t kind) { return Build().w16(bof::kBiff8).w16(kind).fill(12).done(); }
// PtgRef3d: ixti 1, row 2, column 3.
inline Build& ref3d(Build& b) { return b.w8(0x3A).w16(1).w16(2).w16(3); }
inline Bytes drawingHeader(std::uint32_t bodySize) { return Build().w16(0x000F).w16(0xF002).w32(bodySize).done(); }
inline Bytes join(Bytes a, const Bytes& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

inline Bytes stream(const Records& records) {
  Bytes out;
  appendRecords(records, out);
  return out;
}

struct Case {
  const char* what;
  Records records;
  std::vector<Change> changes;
};

inline std::vector<Case> sheetCases() {
  Bytes fontBlock = Build().fill(80).w32(10).fill(34).done();  // DXFFntD, icvFore 10
  // OBJ: ftCmo, then ftMacro: an ObjFmla (cb, cce, 4 unused, PtgRef3d), then ftEnd.
  Bytes objMacro =
      ref3d(Build().w16(0x15).w16(18).w16(0x19).w16(1).w16(0x4011).fill(12).w16(0x04).w16(13).w16(7).w32(0))
          .w32(0)
          .done();
  // MSODRAWINGSELECTION: an OfficeArtFDGSL (header, cpsp, dgslk, spidFocus, the shapes selected).
  const auto selection = [](std::vector<std::uint32_t> shapes) {
    Build b;
    b.w16(0).w16(art::kFdgsl).w32(static_cast<std::uint32_t>(12 + 4 * shapes.size()));
    b.w32(static_cast<std::uint32_t>(shapes.size())).w32(0).w32(shapes.front());
    for (std::uint32_t s : shapes) b.w32(s);
    return b.done();
  };
  return {
      {"BLANK", {{rid::kBlank, Build().w16(1).w16(2).w16(15).done()}}, {{0, Field::Xf, 4, 2}}},
      {"NUMBER", {{rid::kNumber, Build().w16(1).w16(2).w16(16).fill(8, 0x3F).done()}}, {{0, Field::Xf, 4, 2}}},
      {"LABEL", {{rid::kLabel, Build().w16(1).w16(2).w16(17).w16(2).w8(0).text("ab").done()}}, {{0, Field::Xf, 4, 2}}},
      {"BOOLERR", {{rid::kBoolErr, Build().w16(1).w16(2).w16(18).w8(1).w8(0).done()}}, {{0, Field::Xf, 4, 2}}},
      {"RK", {{rid::kRk, Build().w16(1).w16(2).w16(19).w32(0x3FF00000).done()}}, {{0, Field::Xf, 4, 2}}},
      {"MULRK",
       {{rid::kMulRk, Build().w16(1).w16(2).w16(20).w32(7).w16(21).w32(9).w16(3).done()}},
       {{0, Field::Xf, 4, 2}, {0, Field::Xf, 10, 2}}},
      {"MULBLANK",
       {{rid::kMulBlank, Build().w16(1).w16(2).w16(22).w16(23).w16(24).w16(4).done()}},
       {{0, Field::Xf, 4, 2}, {0, Field::Xf, 6, 2}, {0, Field::Xf, 8, 2}}},
      {"LABELSST",
       {{rid::kLabelSst, Build().w16(1).w16(2).w16(25).w32(70000).done()}},
       {{0, Field::Xf, 4, 2}, {0, Field::Sst, 6, 4}}},
      {"RSTRING",
       {{rid::kRString,
         Build().w16(1).w16(2).w16(26).w16(3).w8(0).text("abc").w16(2).w16(0).w16(5).w16(1).w16(6).done()}},
       {{0, Field::Xf, 4, 2}, {0, Field::Font, 16, 2}, {0, Field::Font, 20, 2}}},
      {"FORMULA and its STRING",
       {{rid::kFormula, ref3d(Build().w16(1).w16(2).w16(27).fill(8).w16(0).w32(0).w16(7)).done()},
        {rid::kString, Build().w16(2).w8(0).text("xy").done()}},
       {{0, Field::Xf, 4, 2}, {0, Field::Ixti, 23, 2}}},
      {"SHRFMLA",
       {{rid::kShrFmla, Build().w16(1).w16(3).w8(0).w8(0).w8(0).w8(2).w16(5).w8(0x23).w32(4).done()}},
       {{0, Field::Name, 11, 4}}},
      {"ARRAY",
       {{rid::kArray, ref3d(Build().w16(1).w16(3).w8(0).w8(0).w16(0).w32(0).w16(7)).done()}},
       {{0, Field::Ixti, 15, 2}}},
      {"ROW whose format counts, high flags kept",
       {{rid::kRow, Build().w16(1).w16(0).w16(4).w16(300).w16(0).w16(0).w16(0x0180).w16(0x1000 | 28).done()}},
       {{0, Field::Xf, 14, 2, 0, 12}}},
      {"ROW without fGhostDirty",
       {{rid::kRow, Build().w16(1).w16(0).w16(4).w16(300).w16(0).w16(0).w16(0x0100).w16(28).done()}},
       {}},
      {"COLINFO",
       {{rid::kColInfo, Build().w16(0).w16(3).w16(2000).w16(29).w16(0).w16(0).done()}},
       {{0, Field::Xf, 6, 2}}},
      {"DEFAULTROWHEIGHT", {{rid::kDefaultRowHeight, Build().w16(0).w16(255).done()}}, {}},
      {"WINDOW2",
       {{rid::kWindow2, Build().w16(0x06B6).w16(0).w16(0).w16(0x40).fill(10).done()}},
       {{0, Field::Colour, 6, 2}}},
      {"WINDOW2 too short for a colour", {{rid::kWindow2, Build().w16(0x06B6).w16(0).w16(0).done()}}, {}},
      {"SHEETEXT with its optional part",
       {{rid::kSheetExt, Build()
                             .w16(rid::kSheetExt)
                             .w16(0)
                             .fill(8)
                             .w32(0x28)
                             .w32(0x80000000 | 10)
                             .w32(0x80 | 10)
                             .w32(1)
                             .w32(10)
                             .fill(8)
                             .done()}},
       {{0, Field::Colour, 16, 4, 0, 7}, {0, Field::Colour, 20, 4, 0, 7}, {0, Field::Colour, 28, 4}}},
      {"PHONETICINFO",
       {{rid::kPhoneticInfo, Build().w16(30).w16(0x37).w16(1).w16(0).w16(0).w16(0).w16(0).done()}},
       {{0, Field::Font, 0, 2}}},
      {"CF: number format, font colour, borders, pattern, formula",
       {{rid::kCf, ref3d(Build()
                             .w8(1)
                             .w8(3)
                             .w16(7)
                             .w16(0)
                             .w32(0x36000000 | 0x3FFFFF)
                             .w16(0)
                             .w8(0)
                             .w8(14)
                             .text(std::string(fontBlock.begin(), fontBlock.end()))
                             .w32(8u << 16 | 9u << 23)
                             .w32(10 | 11u << 7 | 12u << 14)
                             .w16(1 << 10)
                             .w16(13 | 14 << 7))
                       .done()}},
       {{0, Field::Format, 13, 1},
        {0, Field::Colour, 94, 4},
        {0, Field::Colour, 132, 4, 16, 7},
        {0, Field::Colour, 132, 4, 23, 7},
        {0, Field::Colour, 136, 4, 0, 7},
        {0, Field::Colour, 136, 4, 7, 7},
        {0, Field::Colour, 136, 4, 14, 7},
        {0, Field::Colour, 142, 2, 0, 7},
        {0, Field::Colour, 142, 2, 7, 7},
        {0, Field::Ixti, 145, 2}}},
      {"CF12: pattern and an indexed colour extension",
       {{rid::kCf12, Build()
                         .w16(rid::kCf12)
                         .w16(0)
                         .fill(8)
                         .w8(2)
                         .w8(0)
                         .w16(0)
                         .w16(0)
                         .w32(38)
                         .w32(0x20000000)
                         .w16(0)
                         .w16(0)
                         .w16(13 | 14 << 7)
                         .fill(6)
                         .w16(1)
                         .w16(4)
                         .w16(20)
                         .w16(1)
                         .w16(0)
                         .w32(10)
                         .fill(8)
                         .w16(0)
                         .fill(22)
                         .done()}},
       {{0, Field::Colour, 30, 2, 0, 7}, {0, Field::Colour, 30, 2, 7, 7}, {0, Field::Colour, 48, 4}}},
      {"CF12 colour scale: an indexed colour and an RGB one",
       {{rid::kCf12, Build()
                         .w16(rid::kCf12)
                         .w16(0)
                         .fill(8)
                         .w8(3)
                         .w8(0)
                         .w16(0)
                         .w16(0)
                         .w32(0)
                         .w16(0)
                         .w16(0)
                         .fill(5)
                         .w8(16)
                         .fill(16)
                         .w16(0)
                         .w8(0)
                         .w8(2)
                         .w8(2)
                         .w8(0)
                         .w8(2)
                         .w16(0)
                         .fill(8)
                         .w8(3)
                         .w16(0)
                         .fill(8)
                         .fill(8)
                         .w32(1)
                         .w32(10)
                         .fill(8)
                         .fill(8)
                         .w32(2)
                         .w32(0xFF0000)
                         .fill(8)
                         .done()}},
       {{0, Field::Colour, 88, 4}}},
      {"CFEX of a CF rule",
       {{rid::kCfEx, Build()
                     .w16(rid::kCfEx)
                     .w16(1)
                     .fill(8)
                     .w32(0)
                     .w16(1)
                     .w16(0)
                     .w8(0)
                     .w8(0)
                     .w16(1)
                     .w8(1)
                     .w8(1)
                     .w32(10)
                     .w32(0x20000000)
                     .w16(0)
                     .w16(0)
                     .w16(13)
                     .w8(0)
                     .fill(16)
                     .done()}},
       {{0, Field::Colour, 38, 2, 0, 7}, {0, Field::Colour, 38, 2, 7, 7}}},
      {"DV",
       {{rid::kDv, ref3d(Build()
                             .w32(0)
                             .w16(1)
                             .w8(0)
                             .text("a")
                             .w16(1)
                             .w8(0)
                             .text("b")
                             .w16(1)
                             .w8(0)
                             .text("c")
                             .w16(1)
                             .w8(0)
                             .text("d")
                             .w16(7)
                             .w16(0))
                       .w16(0)
                       .w16(0)
                       .w16(0)
                       .done()}},
       {{0, Field::Ixti, 25, 2}}},
      {"drawing over MSODRAWING, OBJ, MSODRAWING, TXO with runs, CONTINUE; TXO of an empty text",
       {{rid::kMsoDrawing, join(drawingHeader(48), Bytes(20, 0x11))},
        {rid::kObj, objMacro},
        {rid::kMsoDrawing, Bytes(16, 0x22)},
        {rid::kTxo, Build().w16(0x0212).w16(0).fill(6).w16(5).w16(24).w16(0).w16(0).done()},
        {rid::kContinue, Build().w8(0).text("Hello").done()},
        {rid::kContinue, Build().w16(0).w16(5).w32(0).w16(2).w16(6).w32(0).w16(5).w16(0).w32(0).done()},
        {rid::kContinue, Bytes(12, 0x33)},
        {rid::kTxo, Build().w16(0x0212).w16(0).fill(6).w16(0).w16(0).w16(31).w16(0).done()},
        {rid::kNote, Build().w16(1).w16(2).w16(0).w16(1).w16(0).w8(0).done()},
        {rid::kMsoDrawingSelection, selection({1025, 1026})}},
       {{0, Field::Drawing, 8, 20},
        {1, Field::Ixti, 33, 2},
        {2, Field::Drawing, 0, 16},
        {6, Field::Drawing, 0, 12},
        {5, Field::Font, 2, 2},
        {5, Field::Font, 10, 2},
        {7, Field::Font, 14, 2},
        {9, Field::Shape, 16, 4, 0, 0, 56},
        {9, Field::Shape, 20, 4, 0, 0, 56},
        {9, Field::Shape, 24, 4, 0, 0, 56}}},
      {"drawing whose container header an OBJ cuts: the CONTINUE behind it carries the rest",
       {{rid::kMsoDrawing, Build().w16(0x000F).w16(0xF002).w16(8).done()},  // the length's high word cut off
        {rid::kObj, objMacro},
        {rid::kContinue, join(Bytes(2, 0), Bytes(8, 0x55))}},
       {{1, Field::Ixti, 33, 2}, {2, Field::Drawing, 2, 8}}},
      {"custom view",
       {{rid::kUserSViewBegin, Build().fill(16, 0xAB).w16(1).w16(0).w32(100).w16(20).w16(0).fill(36).done()},
        {rid::kUserSViewEnd, Build().w16(1).done()}},
       {{0, Field::Colour, 24, 2}}},
      {"embedded chart",
       {{rid::kBof, bofOf(bof::kChart)},
        {rid::kFontX, Build().w16(5).done()},
        {rid::kFbi, Build().w16(1).w16(2).w16(200).w16(0).w16(6).done()},
        {rid::kIFmtRecord, Build().w16(164).done()},
        {rid::kBrai, ref3d(Build().w8(1).w8(2).w16(1).w16(165).w16(7)).done()},
        {rid::kAlRuns, Build().w16(2).w16(0).w16(5).w16(3).w16(6).done()},
        {rid::kLineFormat, Build().w32(0).w16(0).w16(0).w16(0).w16(8).done()},
        {rid::kAreaFormat, Build().w32(0).w32(0).w16(1).w16(0).w16(9).w16(10).done()},
        {rid::kText, Build().w8(2).w8(2).w16(1).w32(0).fill(16).w16(0).w16(11).w16(0).w16(0).done()},
        {rid::kNumber, Build().w16(0).w16(0).w16(0).fill(8).done()},
        {rid::kMsoDrawing, join(drawingHeader(4), Bytes(4, 0x44))},
        {rid::kObj, objMacro},
        {rid::kTxo, Build().w16(0x0212).w16(0).fill(6).w16(0).w16(0).w16(32).w16(0).done()},
        {rid::kMsoDrawingSelection, selection({2049})},
        {rid::kFbi2, Build().w16(1).w16(2).w16(200).w16(0).w16(7).done()},
        {rid::kFrtFontList, Build().w16(rid::kFrtFontList).w16(0).w8(0).w8(0).w16(2).w16(0).w16(5).w16(0).w16(6).done()},
        {rid::kMarkerFormat, Build().w32(0).w32(0).w16(1).w16(0).w16(12).w16(13).w32(60).done()},
        {rid::kTick, Build().fill(26).w16(14).w16(0).done()},
        {rid::kWindow2, Build().w16(0x06B6).w16(0).w16(0).w16(0x40).fill(10).done()},
        {rid::kSheetExt, Build().w16(rid::kSheetExt).w16(0).fill(8).w32(20).w32(10).done()},
        {rid::kEof, {}}},
       {{1, Field::Font, 0, 2},
        {2, Field::Font, 8, 2},
        {3, Field::Format, 0, 2},
        {4, Field::Format, 4, 2},
        {4, Field::Ixti, 9, 2},
        {5, Field::Font, 4, 2},
        {5, Field::Font, 8, 2},
        {6, Field::Colour, 10, 2},
        {7, Field::Colour, 12, 2},
        {7, Field::Colour, 14, 2},
        {8, Field::Colour, 26, 2},
        {10, Field::Drawing, 8, 4},
        {11, Field::Ixti, 33, 2},
        {12, Field::Font, 14, 2},
        {13, Field::Shape, 16, 4, 0, 0, 12},
        {13, Field::Shape, 20, 4, 0, 0, 12},
        {14, Field::Font, 8, 2},
        {15, Field::Font, 10, 2},
        {15, Field::Font, 14, 2},
        {16, Field::Colour, 12, 2},
        {16, Field::Colour, 14, 2},
        {17, Field::Colour, 26, 2},
        {18, Field::Colour, 6, 2},
        {19, Field::Colour, 16, 4, 0, 7}}},
  };
}

}  // namespace velumar::xls::cases
