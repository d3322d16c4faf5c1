// Formula token arrays: 3-D references and names are renumbered in place
// while every other token, and the extra data behind the tokens, keeps its
// bytes; arrays that do not parse are refused; the token arrays of each
// formula-bearing record are found where they lie.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "biff_ids.h"
#include "formula_tokens.h"

namespace velumar::xls {
namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Renumbering that makes every changed field visible.
TokenMap shiftingMap() {
  TokenMap map;
  map.externSheet = [](std::uint16_t ixti) { return static_cast<std::uint16_t>(ixti + 0x10); };
  map.name = [](std::uint32_t index) { return index + 0x100; };
  map.externalName = [](std::uint16_t ixti, std::uint32_t index) {
    return std::pair{static_cast<std::uint16_t>(ixti + 0x20), index + 0x200};
  };
  return map;
}

TEST(FormulaTokens, RemapsReferencesAndNamesOnly) {
  const TokenMap shifting = shiftingMap();
  TokenMap sheetsOnly = shifting;
  sheetsOnly.externalName = nullptr;
  const TokenMap none;
  const Bytes ref3d = {0x3A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes ref3dShifted = {0x3A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes array = Bytes{0x40} + zeros(7);

  struct Case {
    const char* what;
    const TokenMap* map;
    Bytes rgce, extra, expected;
  };
  const Case cases[] = {
      {"3-D references of every class", &shifting,
       Bytes{0x3A, 0x01, 0x00, 0x05, 0x00, 0x02, 0xC0, 0x5B, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03,
             0x00, 0x7C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3D, 0xFF, 0xFF} + zeros(8),
       {},
       Bytes{0x3A, 0x11, 0x00, 0x05, 0x00, 0x02, 0xC0, 0x5B, 0x12, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x03,
             0x00, 0x7C, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3D, 0x0F, 0x00} + zeros(8)},
      {"names of every class", &shifting,
       {0x23, 0x05, 0x00, 0x00, 0x00, 0x43, 0xFF, 0xFF, 0x00, 0x00, 0x63, 0x01, 0x00, 0x00, 0x00},
       {},
       {0x23, 0x05, 0x01, 0x00, 0x00, 0x43, 0xFF, 0x00, 0x01, 0x00, 0x63, 0x01, 0x01, 0x00, 0x00}},
      {"external names", &shifting,
       {0x39, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x59, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00},
       {},
       {0x39, 0x22, 0x00, 0x03, 0x02, 0x00, 0x00, 0x59, 0x24, 0x00, 0x01, 0x02, 0x00, 0x00}},
      {"external names through the sheet map when no name map is set", &sheetsOnly,
       {0x39, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00},
       {},
       {0x39, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00}},
      {"an empty map changes nothing", &none,
       ref3d + Bytes{0x23, 0x05, 0x00, 0x00, 0x00, 0x39, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00},
       {},
       ref3d + Bytes{0x23, 0x05, 0x00, 0x00, 0x00, 0x39, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}},
      // Bytes that look like a 3-D reference inside other tokens: a walk out of step would
      // rewrite them, or lose the real reference at the end.
      {"operands and operators whose bytes look like tokens", &shifting,
       Bytes{0x17, 0x02, 0x00, 0x3A, 0x3A,                                // PtgStr, one byte a character
             0x17, 0x01, 0x01, 0x3A, 0x00,                                // PtgStr, two bytes a character
             0x1F, 0x3A, 0x3A, 0x3A, 0x3A, 0x3A, 0x3A, 0x3A, 0x3A,        // PtgNum
             0x1E, 0x3A, 0x00, 0x1D, 0x01, 0x1C, 0x17, 0x16,              // PtgInt, PtgBool, PtgErr, PtgMissArg
             0x19, 0x40, 0x00, 0x3A,                                      // PtgAttrSpace
             0x19, 0x04, 0x02, 0x00, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00,  // PtgAttrChoose and its jump table
             0x19, 0x02, 0x3A, 0x00, 0x19, 0x08, 0x3A, 0x00, 0x19, 0x10, 0x00, 0x00, 0x19, 0x01, 0x00, 0x00,
             0x21, 0x3A, 0x00, 0x42, 0x02, 0x3A, 0x00,                    // PtgFunc, PtgFuncVar
             0x03, 0x08, 0x11, 0x12, 0x14, 0x15,                          // operators, PtgParen
             0x24, 0x3A, 0x00, 0x3A, 0x00, 0x45, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00,  // PtgRef, PtgArea
             0x6C, 0x3A, 0x00, 0x3A, 0x00, 0x2D, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00,  // PtgRefN, PtgAreaN
             0x2A, 0x3A, 0x00, 0x3A, 0x00, 0x4B, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00, 0x3A, 0x00}  // PtgRefErr, PtgAreaErr
           + ref3d,
       {}, Bytes{}},
      {"array constants in the extra data, strings among them", &shifting,
       array + Bytes{0x60} + zeros(7) + ref3d,
       Bytes{0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 'a', 'b', 0x01} + zeros(8) +  // 2 x 1: "ab", 0.0
           Bytes{0x00, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x42, 0x30, 0x04, 0x01} + zeros(7) +  // 1 x 2: "\u3042", TRUE
           Bytes{0xEE, 0xEE},  // whatever follows is no concern of the tokens
       array + Bytes{0x60} + zeros(7) + ref3dShifted},
      {"memory tokens, their subexpressions and their areas", &shifting,
       Bytes{0x26, 0, 0, 0, 0, 0x07, 0x00} + ref3d + Bytes{0x29, 0x05, 0x00, 0x23, 0x01, 0x00, 0x00, 0x00} +
           Bytes{0x47, 0, 0, 0, 0, 0x00, 0x00, 0x68, 0, 0, 0, 0, 0x00, 0x00} + array,
       Bytes{0x01, 0x00} + zeros(8) + Bytes{0x00, 0x00, 0x00, 0x01} + zeros(8),
       Bytes{0x26, 0, 0, 0, 0, 0x07, 0x00} + ref3dShifted + Bytes{0x29, 0x05, 0x00, 0x23, 0x01, 0x01, 0x00, 0x00} +
           Bytes{0x47, 0, 0, 0, 0, 0x00, 0x00, 0x68, 0, 0, 0, 0, 0x00, 0x00} + array},
      {"natural language labels and pivot names", &shifting,
       Bytes{0x18, 0x0D, 0, 0, 0, 0, 0x18, 0x1D, 0x3A, 0, 0, 0, 0x18, 0x01, 0x3A, 0, 0, 0} + array + ref3d,
       Bytes{0x02, 0x00, 0x00, 0x00} + zeros(8) + Bytes{0x00, 0x00, 0x00, 0x10, 0x2A} + zeros(7),
       Bytes{0x18, 0x0D, 0, 0, 0, 0, 0x18, 0x1D, 0x3A, 0, 0, 0, 0x18, 0x01, 0x3A, 0, 0, 0} + array + ref3dShifted},
      {"PtgExp and PtgTbl", &shifting, {0x01, 0x3A, 0x00, 0x3A, 0x00}, {}, {0x01, 0x3A, 0x00, 0x3A, 0x00}},
      {"no tokens", &shifting, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes rgce = c.rgce, extra = c.extra;
    remapFormula(rgce, extra, *c.map);
    Bytes expected = c.expected;
    if (expected.empty() && !c.rgce.empty()) {  // only the trailing 3-D reference changes
      expected = c.rgce;
      expected[expected.size() - 6] = 0x11;
    }
    EXPECT_EQ(rgce, expected);
    EXPECT_EQ(extra, c.extra);
  }
}

TEST(FormulaTokens, RefusesArraysThatDoNotParse) {
  const Bytes array = Bytes{0x20} + zeros(7);
  struct Case {
    const char* what;
    Bytes rgce, extra;
  };
  const Case cases[] = {
      {"token 0x00", {0x00}, {}},
      {"an Excel 4 sheet token", {0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"an undefined operand", {0x2E, 0, 0}, {}},
      {"a token beyond the classes", {0x80}, {}},
      {"an unknown extended token", {0x18, 0x04, 0, 0, 0, 0}, {}},
      {"an unknown attribute", {0x19, 0x03, 0, 0}, {}},
      {"a cut 3-D reference", {0x3A, 0x01, 0x00, 0x00}, {}},
      {"a cut 3-D area", {0x3B, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"a string longer than the array", {0x17, 0x05, 0x00, 'a'}, {}},
      {"a two-byte string cut in its last character", {0x17, 0x02, 0x01, 'a', 0, 'b'}, {}},
      {"a jump table beyond the array", {0x19, 0x04, 0x03, 0x00, 0, 0, 0, 0}, {}},
      {"a cut number", {0x1F, 0, 0}, {}},
      {"a cut attribute", {0x19, 0x40, 0x00}, {}},
      {"an array without its constants", array, {}},
      {"an array constant string beyond the extra data", array, {0x00, 0x00, 0x00, 0x02, 0x05, 0x00, 0x00, 'a'}},
      {"an array with fewer constants than it says", array, Bytes{0x01, 0x00, 0x00, 0x01} + zeros(8)},
      {"an unknown array constant", array, Bytes{0x00, 0x00, 0x00, 0x07} + zeros(8)},
      {"a memory area without its areas", {0x26, 0, 0, 0, 0, 0, 0}, {}},
      {"memory areas beyond the extra data", {0x26, 0, 0, 0, 0, 0, 0}, Bytes{0x02, 0x00} + zeros(8)},
      {"a subexpression beyond the array", {0x29, 0x05, 0x00, 0x16}, {}},
      {"a label without its cells", {0x18, 0x0B, 0, 0, 0, 0}, Bytes{0x01, 0x00, 0x00, 0x00}},
  };
  const TokenMap map = shiftingMap();
  const Bytes ref3d = {0x3A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Behind a reference that would be renumbered: a refused array keeps its bytes.
    const Bytes broken = ref3d + c.rgce;
    Bytes rgce = broken, extra = c.extra;
    EXPECT_THROW(remapFormula(rgce, extra, map), FormatError);
    EXPECT_EQ(rgce, broken);
  }
}

using Places = std::vector<std::array<std::size_t, 4>>;
Places placesOf(std::uint16_t id, const Bytes& data) {
  Places places;
  for (const FormulaPlace& p : formulasIn(id, data)) places.push_back({p.rgce, p.rgceSize, p.extra, p.extraSize});
  return places;
}

// Record data assembled piece by piece, noting where each formula goes.
struct Builder {
  Bytes data;
  Places places;
  Builder& add(const Bytes& bytes) {
    data = data + bytes;
    return *this;
  }
  Builder& formula(const Bytes& rgce, const Bytes& extra = {}) {
    places.push_back({data.size(), rgce.size(), data.size() + rgce.size(), extra.size()});
    return add(rgce).add(extra);
  }
};

Bytes u16le(std::size_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
// An ObjFmla of one token array: cb, cce, four unused bytes, rgce, padding to an even size.
Bytes objFmlaHead(const Bytes& rgce) { return u16le(6 + rgce.size() + rgce.size() % 2) + u16le(rgce.size()) + zeros(4); }
Bytes objFmlaPad(const Bytes& rgce) { return zeros(rgce.size() % 2); }

TEST(FormulaTokens, FindsTheFormulasOfEachRecord) {
  const Bytes ref3d = {0x3A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes area3d = Bytes{0x3B, 0x02, 0x00} + zeros(8);
  const Bytes name = {0x23, 0x01, 0x00, 0x00, 0x00};
  const Bytes array = Bytes{0x20} + zeros(7);
  const Bytes constants = Bytes{0x00, 0x00, 0x00, 0x01} + zeros(8);

  struct Case {
    const char* what;
    std::uint16_t id;
    Builder record;
  };
  std::vector<Case> cases;
  cases.push_back({"FORMULA", rid::kFormula, Builder{}.add(zeros(20)).add(u16le(15)).formula(array + ref3d, constants)});
  cases.push_back({"SHRFMLA", rid::kShrFmla, Builder{}.add(zeros(8)).add(u16le(5)).formula(name)});
  cases.push_back({"ARRAY", rid::kArray, Builder{}.add(zeros(12)).add(u16le(8)).formula(array, constants)});
  cases.push_back({"NAME of one-byte characters", rid::kName,
                   Builder{}.add({0x00, 0x00, 0x00, 0x03}).add(u16le(7)).add(zeros(8)).add({0x00, 'A', 'b', 'c'})
                       .formula(ref3d)});
  cases.push_back({"built-in NAME of one two-byte character", rid::kName,
                   Builder{}.add({0x20, 0x00, 0x00, 0x01}).add(u16le(11)).add(zeros(8)).add({0x01, 0x06, 0x00})
                       .formula(area3d)});
  cases.push_back({"NAME without a formula", rid::kName,
                   Builder{}.add({0x00, 0x00, 0x00, 0x01}).add(u16le(0)).add(zeros(8)).add({0x00, 'x'})});
  // Number format (a string counting its own bytes), font and pattern blocks before the formulas.
  cases.push_back({"CF behind a differential format", rid::kCf,
                   Builder{}.add({0x01, 0x03}).add(u16le(3)).add(u16le(5))
                       .add({0x00, 0x00, 0x00, 0x26, 0x01, 0x00}).add(u16le(7)).add({0x02, 0x00, 0x00, '0', '%'})
                       .add(zeros(118 + 4)).formula({0x1E, 0x01, 0x00}).formula(name)});
  cases.push_back({"CF with alignment, border and protection blocks and one formula", rid::kCf,
                   Builder{}.add({0x02, 0x00}).add(u16le(5)).add(u16le(0))
                       .add({0x00, 0x00, 0x00, 0x58, 0x00, 0x00}).add(zeros(8 + 8 + 2)).formula(name)});
  cases.push_back({"CF12 with an empty format and the formula of when it applies", rid::kCf12,
                   Builder{}.add(zeros(12)).add({0x02, 0x00}).add(u16le(5)).add(u16le(0)).add(zeros(4 + 2))
                       .formula(name).add(u16le(7)).formula(ref3d).add(zeros(22))});
  cases.push_back({"CF12 with a sized format", rid::kCf12,
                   Builder{}.add(zeros(12)).add({0x01, 0x03}).add(u16le(3)).add(u16le(5)).add({0x08, 0, 0, 0})
                       .add(zeros(8)).formula({0x1E, 0x01, 0x00}).formula(name).add(u16le(0)).add(zeros(22))});
  // The values of scales and icon sets: a minimum (type 2) has neither formula nor number, a
  // number (1) has its number, a formula (7) its tokens.
  const auto cf12Head = [](std::uint8_t type) {
    return Builder{}.add(zeros(12)).add({type, 0x00}).add(u16le(0)).add(u16le(0)).add(zeros(4 + 2)).add(u16le(0))
        .add(zeros(5)).add({16}).add(zeros(16));
  };
  cases.push_back({"CF12 color scale with a formula among its points", rid::kCf12,
                   cf12Head(3).add({0, 0, 0, 0x02, 0x02, 0x03}).add({0x02}).add(u16le(0)).add(zeros(8))
                       .add({0x07}).add(u16le(7)).formula(ref3d).add(zeros(8)).add(zeros(2 * 24))});
  cases.push_back({"CF12 data bar from a number to a name", rid::kCf12,
                   cf12Head(4).add({0, 0, 0, 0x02, 0x00, 0x64}).add(zeros(16)).add({0x01}).add(u16le(0)).add(zeros(8))
                       .add({0x07}).add(u16le(5)).formula(name)});
  cases.push_back({"CF12 icon set", rid::kCf12,
                   cf12Head(6).add({0, 0, 0, 0x03, 0x01, 0x00}).add({0x04}).add(u16le(0)).add(zeros(8 + 5))
                       .add({0x07}).add(u16le(5)).formula(name).add(zeros(5))
                       .add({0x07}).add(u16le(7)).formula(ref3d).add(zeros(5))});
  cases.push_back({"DV behind four strings", rid::kDv,
                   Builder{}.add(zeros(4)).add({0x01, 0x00, 0x00, 'T', 0x01, 0x00, 0x01, 'E', 0x00, 0x00, 0x00, 0x00})
                       .add({0x01, 0x00, 0x00, 0x00}).add(u16le(5)).add(zeros(2)).formula(name)
                       .add(u16le(7)).add(zeros(2)).formula(ref3d).add(u16le(1)).add(zeros(8))});
  cases.push_back({"OBJ with a macro, a picture link and list box data", rid::kObj,
                   Builder{}.add({0x15, 0x00, 0x12, 0x00}).add(zeros(18))
                       .add({0x04, 0x00}).add(objFmlaHead(name)).formula(name).add(objFmlaPad(name))
                       .add({0x09, 0x00}).add(u16le(2 + 6 + ref3d.size() + 1 + 4)).add(objFmlaHead(ref3d))
                       .formula(ref3d).add(objFmlaPad(ref3d)).add(zeros(4))
                       .add({0x13, 0x00, 0xEE, 0x1F}).add(objFmlaHead(area3d)).formula(area3d)
                       .add(objFmlaPad(area3d)).add(zeros(8))});
  cases.push_back({"OBJ of a scroll bar linked to a cell, a check box without link", rid::kObj,
                   Builder{}.add({0x15, 0x00, 0x12, 0x00}).add(zeros(18)).add({0x0C, 0x00, 0x14, 0x00}).add(zeros(20))
                       .add({0x0E, 0x00}).add(objFmlaHead(ref3d)).formula(ref3d).add(objFmlaPad(ref3d))
                       .add({0x14, 0x00, 0x00, 0x00}).add({0x00, 0x00, 0x00, 0x00})});
  cases.push_back({"OBJ in the layout of Excel 5", rid::kObj,
                   Builder{}.add({0x61, 0x03, 0x00, 0x00, 0x01, 0x00, 0x61, 0x03}).add(zeros(34))});
  cases.push_back({"TXO linked to a cell", rid::kTxo,
                   Builder{}.add(zeros(16)).add(objFmlaHead(ref3d)).formula(ref3d).add(objFmlaPad(ref3d))});
  cases.push_back({"TXO without a link", rid::kTxo, Builder{}.add(zeros(18))});
  cases.push_back({"chart BRAI", rid::kBrai, Builder{}.add({0x01, 0x02, 0x00, 0x00, 0x00, 0x00}).add(u16le(11)).formula(area3d)});
  cases.push_back({"EXTERNNAME, whose formula names the external workbook's own sheets", rid::kExternName,
                   Builder{}.add(zeros(6)).add({0x01, 0x00, 'X'}).add(u16le(9)).add({0x3A, 0x00, 0x00, 0x00, 0x00})
                       .add(zeros(4))});
  cases.push_back({"LABEL", rid::kLabel, Builder{}.add(zeros(6)).add({0x01, 0x00, 0x00, 'a'})});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placesOf(c.id, c.record.data), c.record.places);
    // Each place holds a token array that walks to its end.
    Bytes data = c.record.data;
    remapRecordFormulas(c.id, data, shiftingMap());
  }
}

TEST(FormulaTokens, RefusesRecordsWhoseFieldsDoNotAddUp) {
  struct Case {
    const char* what;
    std::uint16_t id;
    Bytes data;
  };
  const Case cases[] = {
      {"FORMULA cut in its header", rid::kFormula, zeros(12)},
      {"FORMULA tokens beyond the record", rid::kFormula, zeros(20) + u16le(8) + Bytes{0x1E, 0x01, 0x00}},
      {"NAME beyond the record", rid::kName, Bytes{0, 0, 0, 0x09} + u16le(0) + zeros(8) + Bytes{0x00, 'a'}},
      {"NAME of two-byte characters cut", rid::kName, Bytes{0, 0, 0, 0x02} + u16le(0) + zeros(8) + Bytes{0x01, 'a', 0, 'b'}},
      {"NAME formula beyond the record", rid::kName, Bytes{0, 0, 0, 0x01} + u16le(5) + zeros(8) + Bytes{0x00, 'a', 0x23}},
      {"CF with a font block beyond the record", rid::kCf,
       Bytes{0x01, 0x01} + u16le(0) + u16le(0) + Bytes{0x00, 0x00, 0x00, 0x04, 0x00, 0x00} + zeros(100)},
      {"CF with a number format of no length", rid::kCf,
       Bytes{0x01, 0x01} + u16le(0) + u16le(0) + Bytes{0x00, 0x00, 0x00, 0x02, 0x01, 0x00} + u16le(0) + zeros(4)},
      {"CF formulas beyond the record", rid::kCf, Bytes{0x01, 0x01} + u16le(3) + u16le(3) + zeros(6) + Bytes{0x1E, 1, 0}},
      {"CF12 format beyond the record", rid::kCf12, zeros(12) + Bytes{0x01, 0x01} + u16le(0) + u16le(0) + Bytes{0x40, 0, 0, 0}},
      {"CF12 icon set with more icons than the record holds", rid::kCf12,
       zeros(12) + Bytes{0x06, 0x00} + u16le(0) + u16le(0) + zeros(4 + 2) + u16le(0) + zeros(5) + Bytes{16} +
           zeros(16) + Bytes{0, 0, 0, 0x05, 0x01, 0x00} + Bytes{0x04} + u16le(0) + zeros(8 + 5)},
      {"DV string beyond the record", rid::kDv, zeros(4) + Bytes{0x09, 0x00, 0x00, 'a'}},
      {"DV formula beyond the record", rid::kDv, zeros(4) + zeros(12) + u16le(5) + zeros(2) + Bytes{0x23}},
      {"OBJ subrecord beyond the record", rid::kObj, Bytes{0x15, 0x00, 0x40, 0x00} + zeros(18)},
      {"OBJ formula longer than its field", rid::kObj,
       Bytes{0x15, 0x00, 0x12, 0x00} + zeros(18) + Bytes{0x0E, 0x00} + u16le(8) + u16le(5) + zeros(4) +
           Bytes{0x23, 0x01, 0, 0, 0}},
      {"BRAI formula beyond the record", rid::kBrai, Bytes{0x01, 0x02, 0, 0, 0, 0} + u16le(7) + Bytes{0x3A, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(formulasIn(c.id, c.data), FormatError);
  }

  // A validation whose first formula parses and whose second does not is left as it was.
  const Bytes validation = zeros(4) + zeros(12) + u16le(7) + zeros(2) + Bytes{0x3A, 0x01, 0, 0, 0, 0, 0} + u16le(2) +
                           zeros(2) + Bytes{0x3A, 0x01} + u16le(0);
  Bytes data = validation;
  EXPECT_THROW(remapRecordFormulas(rid::kDv, data, shiftingMap()), FormatError);
  EXPECT_EQ(data, validation);
}

TEST(FormulaTokens, RemapsWholeRecords) {
  // A cell formula whose array constants lie between its tokens and the record's end, then a
  // name whose formula follows a name of two-byte characters.
  Bytes formula = zeros(20) + u16le(15) + Bytes{0x60} + zeros(7) + Bytes{0x3A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00} +
                  Bytes{0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x3A};
  Bytes expected = formula;
  expected[31] = 0x11;
  remapRecordFormulas(rid::kFormula, formula, shiftingMap());
  EXPECT_EQ(formula, expected);

  Bytes name = Bytes{0, 0, 0, 0x02} + u16le(12) + zeros(8) + Bytes{0x01, 0x3A, 0x00, 0x23, 0x00} +
               Bytes{0x23, 0x02, 0x00, 0x00, 0x00, 0x39, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  expected = name;
  expected[21] = 0x01;  // PtgName 2 -> 0x102
  expected[25] = 0x21;  // PtgNameX ixti 1 -> 0x21
  expected[28] = 0x02;  // and its name 1 -> 0x201
  remapRecordFormulas(rid::kName, name, shiftingMap());
  EXPECT_EQ(name, expected);
}

}  // namespace
}  // namespace velumar::xls
