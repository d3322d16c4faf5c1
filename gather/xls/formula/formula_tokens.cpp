#include "formula_tokens.h"

#include <string>

#include "biff_ids.h"
#include "conditional_format_layout.h"

namespace velumar::xls {

namespace {

std::string hex(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 4; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

void fits(std::span<const std::uint8_t> data, std::size_t offset, std::size_t size, const char* what) {
  if (offset > data.size() || size > data.size() - offset) throw FormatError(what);
}

// Characters of a string stored with a flags byte whose bit 0 says two bytes a character.
std::size_t charBytes(std::size_t count, std::uint8_t flags) { return count * ((flags & 1) ? 2 : 1); }

// The extra data of one PtgArray: a table of constants, one type byte each.
std::size_t skipArrayConstants(std::span<const std::uint8_t> extra, std::size_t at) {
  fits(extra, at, 3, "an array constant runs beyond the formula's extra data");
  const std::size_t values = (static_cast<std::size_t>(extra[at]) + 1) * (static_cast<std::size_t>(u16(extra, at + 1)) + 1);
  at += 3;
  // Every value takes at least nine bytes, so a hostile count ends at the data's end.
  for (std::size_t i = 0; i < values; ++i) {
    fits(extra, at, 1, "an array constant runs beyond the formula's extra data");
    std::size_t size = 0;
    switch (extra[at]) {
      case 0x00:  // empty
      case 0x01:  // number
      case 0x04:  // boolean
      case 0x10:  // error
        size = 9;
        break;
      case 0x02:  // string: cch, flags, characters
        fits(extra, at, 4, "an array constant runs beyond the formula's extra data");
        size = 4 + charBytes(u16(extra, at + 1), extra[at + 3]);
        break;
      default:
        throw FormatError("unknown array constant type " + hex(extra[at]));
    }
    fits(extra, at, size, "an array constant runs beyond the formula's extra data");
    at += size;
  }
  return at;
}

// The extra data of PtgMemArea: the areas its subexpression resolves to.
std::size_t skipMemAreas(std::span<const std::uint8_t> extra, std::size_t at) {
  fits(extra, at, 2, "a memory area list runs beyond the formula's extra data");
  const std::size_t size = 2 + 8 * static_cast<std::size_t>(u16(extra, at));
  fits(extra, at, size, "a memory area list runs beyond the formula's extra data");
  return at + size;
}

// The extra data of the multiple-cell label tokens of natural language formulas.
std::size_t skipLabelCells(std::span<const std::uint8_t> extra, std::size_t at) {
  fits(extra, at, 4, "a label cell list runs beyond the formula's extra data");
  const std::size_t size = 4 + 4 * static_cast<std::size_t>(u32(extra, at) & 0x3FFFFFFF);
  fits(extra, at, size, "a label cell list runs beyond the formula's extra data");
  return at + size;
}

// PtgName's name, PtgNameX's EXTERNSHEET entry and name, the 3-D tokens' EXTERNSHEET entry.
void renumberToken(std::span<std::uint8_t> token, std::uint8_t base, const TokenMap& map) {
  if (base == 0x23) {
    if (map.name) put32(token, 1, map.name(u32(token, 1)));
  } else if (base == 0x39 && map.externalName) {
    const auto [ixti, nameIndex] = map.externalName(u16(token, 1), u32(token, 3));
    put16(token, 1, ixti);
    put32(token, 3, nameIndex);
  } else if (base >= 0x39 && map.externSheet) {
    put16(token, 1, map.externSheet(u16(token, 1)));
  }
}

// Walks a token array and its extra data to their ends, renumbering where `map` is set; without
// a map it only checks that the array parses.
void walkTokens(std::span<std::uint8_t> rgce, std::span<const std::uint8_t> extra, const TokenMap* map) {
  const std::span<const std::uint8_t> tokens = rgce;
  std::size_t at = 0, extraAt = 0;
  while (at < tokens.size()) {
    const std::uint8_t ptg = tokens[at];
    if (ptg >= 0x80) throw FormatError("unknown formula token " + hex(ptg));
    // Operand tokens come in three classes (reference, value, array) that share one layout.
    const std::uint8_t base = ptg < 0x20 ? ptg : static_cast<std::uint8_t>((ptg & 0x1F) | 0x20);
    std::size_t size = 0;
    std::size_t subexpression = 0;  // bytes of tokens a memory token covers
    switch (base) {
      case 0x01:  // PtgExp
      case 0x02:  // PtgTbl
        size = 5;
        break;
      case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A:
      case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x11: case 0x12:
      case 0x13: case 0x14: case 0x15: case 0x16:  // operators, PtgParen, PtgMissArg
        size = 1;
        break;
      case 0x17:  // PtgStr: cch, flags, characters
        fits(tokens, at, 3, "a formula token runs beyond its token array");
        size = 3 + charBytes(tokens[at + 1], tokens[at + 2]);
        break;
      case 0x18:  // natural language tokens and PtgSxName
        fits(tokens, at, 2, "a formula token runs beyond its token array");
        switch (tokens[at + 1]) {
          case 0x01: case 0x02: case 0x03: case 0x06: case 0x07: case 0x0A: case 0x10: case 0x1D:
            break;
          case 0x0B: case 0x0D: case 0x0F:  // labels of several cells, listed in the extra data
            extraAt = skipLabelCells(extra, extraAt);
            break;
          default:
            throw FormatError("unknown formula token 0x18 " + hex(tokens[at + 1]));
        }
        size = 6;
        break;
      case 0x19:  // PtgAttr*
        fits(tokens, at, 4, "a formula token runs beyond its token array");
        switch (tokens[at + 1]) {
          case 0x04:  // PtgAttrChoose: a jump table of wCount + 1 offsets
            size = 4 + 2 * (static_cast<std::size_t>(u16(tokens, at + 2)) + 1);
            break;
          case 0x01: case 0x02: case 0x08: case 0x10: case 0x20: case 0x21: case 0x40: case 0x41:
            size = 4;
            break;
          default:
            throw FormatError("unknown formula token 0x19 " + hex(tokens[at + 1]));
        }
        break;
      case 0x1C:  // PtgErr
      case 0x1D:  // PtgBool
        size = 2;
        break;
      case 0x1E:  // PtgInt
      case 0x21:  // PtgFunc
        size = 3;
        break;
      case 0x1F:  // PtgNum
        size = 9;
        break;
      case 0x20:  // PtgArray: its values are in the extra data
        size = 8;
        extraAt = skipArrayConstants(extra, extraAt);
        break;
      case 0x22:  // PtgFuncVar
        size = 4;
        break;
      case 0x23:  // PtgName
      case 0x24:  // PtgRef
      case 0x2A:  // PtgRefErr
      case 0x2C:  // PtgRefN
        size = 5;
        break;
      case 0x25:  // PtgArea
      case 0x2B:  // PtgAreaErr
      case 0x2D:  // PtgAreaN
        size = 9;
        break;
      case 0x26:  // PtgMemArea: its areas are in the extra data
        extraAt = skipMemAreas(extra, extraAt);
        [[fallthrough]];
      case 0x27:  // PtgMemErr
      case 0x28:  // PtgMemNoMem
        size = 7;
        fits(tokens, at, size, "a formula token runs beyond its token array");
        subexpression = u16(tokens, at + 5);
        break;
      case 0x29:  // PtgMemFunc
        size = 3;
        fits(tokens, at, size, "a formula token runs beyond its token array");
        subexpression = u16(tokens, at + 1);
        break;
      case 0x39:  // PtgNameX
      case 0x3A:  // PtgRef3d
      case 0x3C:  // PtgRefErr3d
        size = 7;
        break;
      case 0x3B:  // PtgArea3d
      case 0x3D:  // PtgAreaErr3d
        size = 11;
        break;
      default:
        throw FormatError("unknown formula token " + hex(ptg));
    }
    fits(tokens, at, size, "a formula token runs beyond its token array");
    // The subexpression's tokens follow and are walked as any others; they must be there.
    fits(tokens, at + size, subexpression, "a memory token's subexpression runs beyond its token array");

    if (map) renumberToken(rgce.subspan(at, size), base, *map);
    at += size;
  }
}

}  // namespace

// Checked whole before anything is renumbered, so that an array that does not parse stays as it was.
void remapFormula(std::span<std::uint8_t> rgce, std::span<std::uint8_t> extra, const TokenMap& map) {
  walkTokens(rgce, extra, nullptr);
  walkTokens(rgce, extra, &map);
}

namespace {

// A formula that runs from `at` for `size` bytes, its extra data from its end to `extraEnd`.
void addFormula(std::vector<FormulaPlace>& places, std::span<const std::uint8_t> data, std::size_t at,
                std::size_t size, std::size_t extraEnd) {
  fits(data, at, size, "a formula runs beyond its record");
  if (size == 0) return;
  places.push_back({at, size, at + size, extraEnd - (at + size)});
}

// FORMULA, SHRFMLA, ARRAY: cce, rgce, then the extra data to the record's end.
std::vector<FormulaPlace> cellFormula(std::span<const std::uint8_t> data, std::size_t cceAt) {
  std::vector<FormulaPlace> places;
  const std::size_t cce = u16(data, cceAt);
  fits(data, cceAt + 2, cce, "a formula runs beyond its record");
  addFormula(places, data, cceAt + 2, cce, data.size());
  return places;
}

// NAME: the formula follows the name, whose characters' size its flags byte gives.
std::vector<FormulaPlace> nameFormula(std::span<const std::uint8_t> data) {
  std::vector<FormulaPlace> places;
  const std::size_t cch = u8(data, 3);
  const std::size_t cce = u16(data, 4);
  const std::size_t nameEnd = 15 + charBytes(cch, u8(data, 14));
  fits(data, 0, nameEnd, "a name runs beyond its record");
  fits(data, nameEnd, cce, "a name's formula runs beyond its record");
  addFormula(places, data, nameEnd, cce, data.size());
  return places;
}

// DV: flags, four strings (prompt title, error title, prompt, error), then two formulas
// of cce, two unused bytes and rgce each.
std::vector<FormulaPlace> validationFormulas(std::span<const std::uint8_t> data) {
  std::vector<FormulaPlace> places;
  std::size_t at = 4;
  for (int text = 0; text < 4; ++text) {
    const std::size_t cch = u16(data, at);
    at += 3 + charBytes(cch, u8(data, at + 2));
    fits(data, 0, at, "a validation's text runs beyond its record");
  }
  for (int formula = 0; formula < 2; ++formula) {
    const std::size_t cce = u16(data, at);
    fits(data, at + 4, cce, "a validation's formula runs beyond its record");
    addFormula(places, data, at + 4, cce, at + 4 + cce);
    at += 4 + cce;
  }
  return places;
}

// An ObjFmla whose cb field is at `at`: cce (15 bits), four unused bytes, rgce. cb 0 is no formula.
void addObjectFormula(std::vector<FormulaPlace>& places, std::span<const std::uint8_t> data, std::size_t at) {
  const std::size_t bytes = u16(data, at);
  if (bytes == 0) return;
  fits(data, at + 2, bytes, "an object's formula runs beyond its record");
  const std::size_t cce = u16(data, at + 2) & 0x7FFF;
  if (6 + cce > bytes) throw FormatError("an object's formula runs beyond its field");
  addFormula(places, data, at + 8, cce, at + 8 + cce);
}

// OBJ: a chain of subrecords (ft, cb, data) from ftCmo up to ftEnd. Objects in the layout of
// Excel 5 (some writers still put them into BIFF8 sheets) are no chain and hold no formula we know.
std::vector<FormulaPlace> objectFormulas(std::span<const std::uint8_t> data) {
  std::vector<FormulaPlace> places;
  if (data.size() < 4 || u16(data, 0) != 0x0015) return places;
  std::size_t at = 0;
  while (data.size() - at >= 4) {
    const std::uint16_t ft = u16(data, at);
    const std::size_t cb = u16(data, at + 2);
    switch (ft) {
      case 0x0000:  // ftEnd
        return places;
      case 0x0004:  // ftMacro: the ObjFmla starts at the cb field
      case 0x000E:  // ftSbsFmla
      case 0x0014:  // ftCblsFmla
        addObjectFormula(places, data, at + 2);
        break;
      case 0x0009:  // ftPictFmla: an ObjFmla of its own inside
        addObjectFormula(places, data, at + 4);
        break;
      case 0x0013:  // ftLbsData: its cb does not give its size, and it comes last
        addObjectFormula(places, data, at + 4);
        return places;
      default:
        break;
    }
    fits(data, at + 4, cb, "an object's subrecord runs beyond its record");
    at += 4 + cb;
  }
  return places;
}

}  // namespace

std::vector<FormulaPlace> formulasIn(std::uint16_t recordId, std::span<const std::uint8_t> data) {
  switch (recordId) {
    case rid::kFormula:  // cell, value, flags, chn, then the formula
      return cellFormula(data, 20);
    case rid::kShrFmla:  // range, reserved, cUse
      return cellFormula(data, 8);
    case rid::kArray:  // range, flags, unused
      return cellFormula(data, 12);
    case rid::kName:
      return nameFormula(data);
    case rid::kCf:
    case rid::kCf12:
      return conditionalFormatFormulas(recordId, data);
    case rid::kDv:
      return validationFormulas(data);
    case rid::kObj:
      return objectFormulas(data);
    case rid::kTxo: {  // a text box's link to a cell: an ObjFmla behind the fixed fields
      std::vector<FormulaPlace> places;
      if (data.size() >= 18) addObjectFormula(places, data, 16);
      return places;
    }
    case rid::kBrai: {  // a chart's series or label link: id, rt, flags, ifmt, cce, rgce
      std::vector<FormulaPlace> places;
      const std::size_t cce = u16(data, 6);
      addFormula(places, data, 8, cce, 8 + cce);
      return places;
    }
    // EXTERNNAME's formula is no token array: its references name the external workbook's
    // sheets by their place in its SUPBOOK, not EXTERNSHEET entries. CFEX holds no formula.
    default:
      return {};
  }
}

void remapRecordFormulas(std::uint16_t recordId, std::span<std::uint8_t> data, const TokenMap& map) {
  remapFormulasAt(data, formulasIn(recordId, data), map);
}

void remapFormulasAt(std::span<std::uint8_t> data, std::span<const FormulaPlace> places, const TokenMap& map) {
  for (const TokenMap* pass : {static_cast<const TokenMap*>(nullptr), &map})
    for (const FormulaPlace& place : places)
      walkTokens(data.subspan(place.rgce, place.rgceSize), data.subspan(place.extra, place.extraSize), pass);
}

}  // namespace velumar::xls
