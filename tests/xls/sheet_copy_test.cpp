// Sheet copies: a sheet of every kind of record that holds an index, an
// embedded chart and a drawing split over several records, copied with maps
// that add a known offset; each copy must differ from its original in those
// fields alone. Broken records are refused, and so are sheets whose records
// copySheet does not know.
#include "sheet_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "biff_ids.h"

namespace velumar::xls {
namespace {

// Little-endian bytes, written in order.
struct Build {
  // The data written so far. Each writer appends to it and returns the builder, so a chain lists a
  // record's fields in the order they are stored.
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
  // Returns a copy, which matters because most chains start from a temporary Build that is gone at
  // the end of the full expression. ref3d can take such a chain by reference because the writer
  // called before it already returned one.
  Bytes done() const { return b; }
};

enum class Field { Xf, Sst, Font, Format, Colour, Ixti, Name, Drawing };
// Each mapped kind has an offset of its own, so a field sent through the wrong map gets a wrong
// value: font 5 has to become 12, and an 8 would mean the colour map was used. Drawing has no
// offset because its bytes are inverted instead.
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
// the drawing map inverts), or `bits` of it from `shift`.
struct Change {
  std::size_t record;  // within its case
  Field field;
  std::size_t at;
  std::size_t bytes;
  // With bits left at 0 the whole field of `bytes` bytes is the index; otherwise shift and bits
  // cut it out of a little-endian word. A mapped field may be at most four bytes wide, as apply
  // gathers it in 32 bits.
  unsigned shift = 0, bits = 0;
};

void apply(const Change& c, Bytes& d) {
  if (c.field == Field::Drawing) {
    for (std::size_t i = c.at; i < c.at + c.bytes; ++i) d[i] ^= 0xFF;
    return;
  }
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < c.bytes; ++i) word |= static_cast<std::uint32_t>(d[c.at + i]) << (8 * i);
  if (c.bits == 0) {
    word += delta(c.field);
  } else {
    const std::uint32_t mask = ((1u << c.bits) - 1) << c.shift;
    // Adds within the bit field and puts the rest of the word back. In the ROW case 0x101C holds
    // 28 in its low 12 bits; that becomes 128, and the word 0x1080 keeps its high flag. The last
    // mask drops a carry out of the field.
    word = (word & ~mask) | ((((word & mask) >> c.shift) + delta(c.field)) << c.shift & mask);
  }
  for (std::size_t i = 0; i < c.bytes; ++i) d[c.at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Builds maps with the same offsets that apply uses for the expected bytes. The drawing map
// appends the size of each drawing it is handed, so the caller's vector must outlive the maps.
CopyMaps offsetMaps(std::vector<std::size_t>* drawings) {
  CopyMaps m;
  m.xf = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Xf)); };
  m.sharedString = [](std::uint32_t v) { return v + delta(Field::Sst); };
  m.font = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Font)); };
  m.numberFormat = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Format)); };
  m.colour = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Colour)); };
  m.tokens.externSheet = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + delta(Field::Ixti)); };
  m.tokens.name = [](std::uint32_t v) { return v + delta(Field::Name); };
  m.drawing = [drawings](std::span<std::uint8_t> d) {
    drawings->push_back(d.size());
    // The first eight bytes are the container's header and stay as they are, so its type and size
    // still describe the drawing.
    for (std::size_t i = 8; i < d.size(); ++i) d[i] ^= 0xFF;
  };
  return m;
}

// Sixteen bytes: the BIFF8 version, the kind of sheet and zeros. The kinds used below are 0x0010
// for a worksheet, 0x0020 for a chart and 0x0040, which uncopyable refuses.
Bytes bof(std::uint16_t kind) { return Build().w16(0x0600).w16(kind).fill(12).done(); }
// PtgRef3d: ixti 1, row 2, column 3.
Build& ref3d(Build& b) { return b.w8(0x3A).w16(1).w16(2).w16(3); }
// The eight-byte header that opens a drawing. bodySize leaves out the header itself, so
// drawingHeader(48) announces a drawing of 56 bytes, which may be spread over several records.
Bytes drawingHeader(std::uint32_t bodySize) { return Build().w16(0x000F).w16(0xF002).w32(bodySize).done(); }
Bytes join(Bytes a, const Bytes& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

Bytes stream(const Records& records) {
  Bytes out;
  appendRecords(records, out);
  return out;
}

// Consecutive records and the fields in them that a copy has to change. An empty list of changes
// means that the records must come through byte for byte.
struct Case {
  const char* what;
  Records records;
  std::vector<Change> changes;
};

// Offsets in the changes count from the start of the record data, without the 4-byte record
// header. Cell records begin with row and column, two bytes each, so their format stands at 4;
// LABELSST has its string index right behind that, at 6.
std::vector<Case> sheetCases() {
  // The block is 118 bytes long with its colour at 80. In the CF case it follows 12 bytes of fixed
  // fields and 2 of number format, so the colour lies at 14 + 80 = 94. The borders then start at
  // 132, the pattern at 140 and the formula at 144, whose ixti follows the token byte at 145.
  Bytes fontBlock = Build().fill(80).w32(10).fill(34).done();  // DXFFntD, icvFore 10
  // An object that stands between two MSODRAWING records and so interrupts the drawing's bytes: a
  // part of type 0x15 with 18 bytes of data, then an empty closing part. It is expected to come
  // through unchanged.
  Bytes objCmo = Build().w16(0x15).w16(18).w16(0x19).w16(1).w16(0x4011).fill(12).w16(0).w16(0).done();
  // Some cases differ in one detail. A ROW with flags 0x0100 lacks bit 0x80, so its format stays
  // 28. In the colour scale a colour of type 1 is an index and moves, one of type 2 is RGB and
  // stays. A TXO without text has its font at offset 14 of its own data; one with text has its
  // fonts in the runs of its second CONTINUE record, whose last entry marks the end of the text
  // and keeps its zero.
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
      {"DEFAULTROWHEIGHT", {{0x0225, Build().w16(0).w16(255).done()}}, {}},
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
       {{0x00EF, Build().w16(30).w16(0x37).w16(1).w16(0).w16(0).w16(0).w16(0).done()}},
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
       {{0x087B, Build()
                     .w16(0x087B)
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
        {rid::kObj, objCmo},
        {rid::kMsoDrawing, Bytes(16, 0x22)},
        {rid::kTxo, Build().w16(0x0212).w16(0).fill(6).w16(5).w16(24).w16(0).w16(0).done()},
        {rid::kContinue, Build().w8(0).text("Hello").done()},
        {rid::kContinue, Build().w16(0).w16(5).w32(0).w16(2).w16(6).w32(0).w16(5).w16(0).w32(0).done()},
        {rid::kContinue, Bytes(12, 0x33)},
        {rid::kTxo, Build().w16(0x0212).w16(0).fill(6).w16(0).w16(0).w16(31).w16(0).done()},
        {rid::kNote, Build().w16(1).w16(2).w16(0).w16(1).w16(0).w8(0).done()}},
       {{0, Field::Drawing, 8, 20},
        {2, Field::Drawing, 0, 16},
        {6, Field::Drawing, 0, 12},
        {5, Field::Font, 2, 2},
        {5, Field::Font, 10, 2},
        {7, Field::Font, 14, 2}}},
      {"embedded chart",
       {{rid::kBof, bof(0x0020)},
        {0x1026, Build().w16(5).done()},
        {0x1060, Build().w16(1).w16(2).w16(200).w16(0).w16(6).done()},
        {0x104E, Build().w16(164).done()},
        {0x1051, ref3d(Build().w8(1).w8(2).w16(1).w16(165).w16(7)).done()},
        {0x1050, Build().w16(2).w16(0).w16(5).w16(3).w16(6).done()},
        {0x1007, Build().w32(0).w16(0).w16(0).w16(0).w16(8).done()},
        {0x100A, Build().w32(0).w32(0).w16(1).w16(0).w16(9).w16(10).done()},
        {0x1025, Build().w8(2).w8(2).w16(1).w32(0).fill(16).w16(0).w16(11).w16(0).w16(0).done()},
        {rid::kNumber, Build().w16(0).w16(0).w16(0).fill(8).done()},
        {rid::kMsoDrawing, join(drawingHeader(4), Bytes(4, 0x44))},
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
        {10, Field::Drawing, 8, 4}}},
  };
}

TEST(SheetCopy, RenumbersEveryIndexAndNothingElse) {
  const std::vector<Case> cases = sheetCases();
  Records sheet{{rid::kBof, bof(0x0010)}};
  // All cases share one sheet, so a copy that loses its place in one record also shows in the
  // cases behind it.
  for (const Case& c : cases) sheet.insert(sheet.end(), c.records.begin(), c.records.end());
  sheet.push_back({rid::kEof, {}});

  // Collects the drawings' sizes in the order they are handed over. The sheet's drawing has 28 +
  // 16 + 12 = 56 bytes in three records; the chart's has 8 + 4 = 12 and comes first, because the
  // chart ends before the sheet does.
  std::vector<std::size_t> drawings;
  const Records copy = copySheet(sheet, offsetMaps(&drawings));
  ASSERT_EQ(copy.size(), sheet.size());
  // Record 0 is the sheet's BOF, so the cases start at 1. Stepping by each case's own record count
  // works because the copy has to have as many records as its source.
  std::size_t at = 1;
  for (const Case& c : cases) {
    // The expected data starts as the source and takes the listed changes, so an index left alone
    // and a byte changed by mistake both fail the comparison.
    std::vector<Bytes> expected;
    for (const Record& r : c.records) expected.push_back(r.data);
    for (const Change& change : c.changes) apply(change, expected[change.record]);
    for (std::size_t k = 0; k < c.records.size(); ++k) {
      EXPECT_EQ(copy[at + k].id, c.records[k].id) << c.what << ", record " << k;
      EXPECT_EQ(copy[at + k].data, expected[k]) << c.what << ", record " << k;
    }
    at += c.records.size();
  }
  // The chart's drawing is a container of its own, handed over at the chart's EOF.
  EXPECT_EQ(drawings, (std::vector<std::size_t>{12, 56}));
  // Comparing whole streams also checks the record headers: a drawing gathered from several
  // records has to be split again at the same places.
  EXPECT_EQ(stream(copySheet(sheet, CopyMaps{})), stream(sheet)) << "empty maps keep every byte";
}

// Sheets whose records each stand alone are copied on their bytes: the
// same bytes, the maps asked in the same order; any other sheet is left to
// copySheet, no map asked.
TEST(SheetCopy, OnItsBytesASheetOfPlainRecordsCopiesAlike) {
  const auto sheetOf = [](const Records& inner, std::uint16_t kind = 0x0010) {
    Records sheet{{rid::kBof, bof(kind)}};
    sheet.insert(sheet.end(), inner.begin(), inner.end());
    sheet.push_back({rid::kEof, {}});
    return sheet;
  };
  std::vector<std::string> asked;
  std::vector<std::size_t> drawings;
  CopyMaps maps = offsetMaps(&drawings);
  // Wraps a map so that it notes its label and the value before answering. The wrapped map is held
  // by value, so assigning the result back to the same member does not make it call itself. The
  // log is held by reference and also receives calls made through copies of the maps, such as
  // shifting below.
  const auto logged = [&](auto map, const char* what) {
    return [&asked, map, what](auto v) {
      asked.push_back(what + std::to_string(v));
      return map(v);
    };
  };
  maps.xf = logged(maps.xf, "xf ");
  maps.sharedString = logged(maps.sharedString, "sst ");
  maps.font = logged(maps.font, "font ");
  maps.colour = logged(maps.colour, "colour ");

  // Records that reach beyond themselves: drawings and what goes on in
  // CONTINUE records, conditional formats and validations, charts.
  const std::set<std::uint16_t> reaching = {rid::kMsoDrawing, rid::kContinue, rid::kTxo, rid::kObj, rid::kCf,
                                            rid::kCf12,       0x087B,          rid::kDv,  rid::kBof};
  Records plain;
  for (const Case& c : sheetCases()) {
    // One reaching record leaves the whole case to copySheet, even if plain ones stand beside it,
    // like the NUMBER inside the embedded chart.
    const bool leftToRecords = std::any_of(c.records.begin(), c.records.end(),
                                           [&](const Record& r) { return reaching.count(r.id) > 0; });
    const Records sheet = sheetOf(c.records);
    asked.clear();
    const auto onBytes = copySheetStream(stream(sheet), maps);
    const auto askedOnBytes = asked;
    asked.clear();
    const Bytes expected = stream(copySheet(sheet, maps));
    if (leftToRecords) {
      EXPECT_EQ(onBytes, std::nullopt) << c.what;
      // The refusal must come before the first question: a map that takes in new entries when
      // asked would otherwise be asked twice, once here and again by copySheet.
      EXPECT_TRUE(askedOnBytes.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(onBytes) << c.what;
    EXPECT_EQ(*onBytes, expected) << c.what;
    // Values and order have to agree, since a map that numbers entries as they come would answer
    // differently in another order.
    EXPECT_EQ(askedOnBytes, asked) << c.what;
    plain.insert(plain.end(), c.records.begin(), c.records.end());
  }
  // The plain records once more, together in one sheet, to catch anything carried over from one
  // record to the next.
  EXPECT_EQ(copySheetStream(stream(sheetOf(plain)), maps), stream(copySheet(sheetOf(plain), maps)));

  Bytes behindEof = stream(sheetOf(plain));
  appendRecord({rid::kBlank, Bytes(6)}, behindEof);
  Bytes cut = stream(sheetOf(plain));
  // An EOF without data is a bare 4-byte header, so cutting three bytes leaves a stream that ends
  // inside a record header.
  cut.resize(cut.size() - 3);
  // The same maps with a day shift and an isDate that answers true to whatever it is asked. With
  // these set, the byte copy has to decline a sheet that it copies otherwise.
  CopyMaps shifting = maps;
  shifting.dayShift = 1462;
  shifting.isDate = [](std::uint16_t) { return true; };
  // Cleared once for the four calls below, so the check at the end covers them together: no map
  // may be asked even where plain records stand ahead of the reason for refusing.
  asked.clear();
  EXPECT_EQ(copySheetStream(behindEof, maps), std::nullopt);
  EXPECT_EQ(copySheetStream(cut, maps), std::nullopt);
  EXPECT_EQ(copySheetStream(stream(sheetOf(plain, 0x0020)), maps), std::nullopt) << "a chart sheet";
  EXPECT_EQ(copySheetStream(stream(sheetOf(plain)), shifting), std::nullopt) << "dates shifted";
  EXPECT_TRUE(asked.empty());
}

TEST(SheetCopy, BrokenRecordsAndIndicesBeyondTheirFields) {
  struct Broken {
    const char* what;
    Records records;
    // Chooses the exception: true where a map moves an index beyond the bits of its field, which
    // is a LimitError, and false where the record itself is malformed, which is a FormatError.
    bool limit;
  };
  // A sound MULRK has 6 bytes for row and columns and 6 per cell; this one has 14, and 8 is no
  // multiple of 6. The RSTRING announces three runs and stores one, the CF holds 40 of its font
  // block's 118 bytes, the TXO announces 5 characters with no CONTINUE behind it, and the first
  // drawing announces 40 bytes and has 8.
  const std::vector<Broken> broken = {
      {"LABELSST cut short", {{rid::kLabelSst, Build().w16(1).w16(2).w16(15).w16(0).done()}}, false},
      {"MULRK of a broken size", {{rid::kMulRk, Build().w16(1).w16(2).w16(15).w32(0).w16(0).w16(9).done()}}, false},
      {"RSTRING whose runs run beyond it",
       {{rid::kRString, Build().w16(1).w16(2).w16(15).w16(1).w8(0).text("a").w16(3).w16(0).w16(5).done()}},
       false},
      {"ROW with fGhostDirty and no format", {{rid::kRow, Build().w16(1).fill(10).w16(0x0080).done()}}, false},
      {"CF whose font block is cut",
       {{rid::kCf, Build().w8(1).w8(3).w16(0).w16(0).w32(1u << 26).w16(0).fill(40).done()}},
       false},
      {"TXO without its text", {{rid::kTxo, Build().w16(0).w16(0).fill(6).w16(5).w16(16).w16(0).done()}}, false},
      {"drawing container longer than its records", {{rid::kMsoDrawing, join(drawingHeader(40), Bytes(8))}}, false},
      {"drawing that is no container", {{rid::kMsoDrawing, Build().w16(0xF).w16(0xF003).w32(0).done()}}, false},
      {"row format beyond 12 bits", {{rid::kRow, Build().w16(1).fill(10).w16(0x0080).w16(0x0FF0).done()}}, true},
      {"palette index beyond 7 bits",
       {{rid::kSheetExt, Build().w16(rid::kSheetExt).w16(0).fill(8).w32(20).w32(0x7E).done()}},
       true},
  };
  CopyMaps maps;
  // Small offsets are enough to pass the limits: 0x0FF0 + 0x20 = 0x1010 no longer fits the 12 bits
  // of a row's format, and with the colour map below 0x7E + 2 = 0x80 no longer fits 7 bits.
  maps.xf = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + 0x20); };
  maps.colour = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + 2); };
  for (const Broken& b : broken) {
    Records sheet{{rid::kBof, bof(0x0010)}};
    sheet.insert(sheet.end(), b.records.begin(), b.records.end());
    sheet.push_back({rid::kEof, {}});
    if (b.limit)
      EXPECT_THROW(copySheet(sheet, maps), LimitError) << b.what;
    else
      EXPECT_THROW(copySheet(sheet, maps), FormatError) << b.what;
  }
  // A sheet has to be framed by its BOF and EOF; the BLANK record used here is sound, so the
  // missing frame is what is refused.
  EXPECT_THROW(copySheet({{rid::kBof, bof(0x0010)}, {rid::kBlank, Bytes(6)}}, maps), FormatError) << "no EOF";
  EXPECT_THROW(copySheet({{rid::kBlank, Bytes(6)}, {rid::kEof, {}}}, maps), FormatError) << "no BOF";
}

TEST(SheetCopy, UncopyableNamesWhatIsInTheWay) {
  const auto sheetOf = [](Records inner, std::uint16_t kind = 0x0010) {
    Records sheet{{rid::kBof, bof(kind)}};
    sheet.insert(sheet.end(), inner.begin(), inner.end());
    sheet.push_back({rid::kEof, {}});
    return sheet;
  };
  // The records that copySheet renumbers in the first test must pass here as well, or a caller who
  // asks first would be turned away from a sheet that can be copied.
  Records everyKind{{rid::kBof, bof(0x0010)}};
  for (const Case& c : sheetCases()) everyKind.insert(everyKind.end(), c.records.begin(), c.records.end());
  everyKind.push_back({rid::kEof, {}});
  EXPECT_EQ(uncopyable(everyKind), std::nullopt);
  // A query table and a stray WINDOW1 hold no index either.
  EXPECT_EQ(uncopyable(sheetOf({{0x01AD, Bytes(20)}, {rid::kWindow1, Bytes(18)}})), std::nullopt);
  // A future record Excel itself passes on unknown: its own id in its
  // header, no cell reference, no alert. With either flag, or a header that
  // does not name it, it is refused.
  const auto future = [&](std::uint16_t id, std::uint16_t rt, std::uint16_t flags) {
    // The header holds the id low byte first, so 0x08C8 is stored as C8 08, then the flags. resize
    // pads the record with zeros to 17 bytes.
    Bytes d = {static_cast<std::uint8_t>(rt), static_cast<std::uint8_t>(rt >> 8), static_cast<std::uint8_t>(flags), 0};
    d.resize(17);
    return sheetOf({{id, d}});
  };
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C8, 0)), std::nullopt);
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C8, 1)), std::optional<std::string>("record 0x08C8 is not known"));
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C8, 2)), std::optional<std::string>("record 0x08C8 is not known"));
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C9, 0)), std::optional<std::string>("record 0x08C8 is not known"));

  // The last two turn on context. 0x1026 passes inside the embedded chart of sheetCases but not
  // directly in a worksheet, and the kind in the BOF rules out a sheet even with nothing between
  // BOF and EOF.
  const struct {
    Records sheet;
    const char* reason;
  } refused[] = {
      {sheetOf({{rid::kSxView, Bytes(44)}}), "a pivot table"},
      {sheetOf({{0x0871, Bytes(20)}}), "a table (list object)"},
      {sheetOf({{0x1234, Bytes(2)}}), "record 0x1234 is not known"},
      {sheetOf({{rid::kBof, bof(0x0020)}, {rid::kFont, Bytes(20)}, {rid::kEof, {}}}), "a chart with fonts of its own"},
      {sheetOf({{0x1026, Bytes(2)}}), "record 0x1026 is not known"},  // a chart record outside a chart
      {sheetOf({}, 0x0040), "not a worksheet or chart sheet"},
  };
  // uncopyable takes records or a raw stream, and both forms have to give the same reason word for
  // word.
  for (const auto& r : refused) {
    EXPECT_EQ(uncopyable(r.sheet), std::optional<std::string>(r.reason));
    EXPECT_EQ(uncopyable(stream(r.sheet)), std::optional<std::string>(r.reason)) << "on its bytes";
  }
  EXPECT_EQ(uncopyable(stream(everyKind)), std::nullopt);
  EXPECT_EQ(uncopyable(stream(future(0x08C8, 0x08C8, 0))), std::nullopt);
  // Each record here is of a known kind, the added BLANK included; its place behind the EOF is
  // what gets the stream refused.
  Bytes behindEof = stream(everyKind);
  appendRecord({rid::kBlank, Bytes(6)}, behindEof);
  EXPECT_EQ(uncopyable(behindEof), std::optional<std::string>("records behind the sheet's EOF"));
}

}  // namespace
}  // namespace velumar::xls
