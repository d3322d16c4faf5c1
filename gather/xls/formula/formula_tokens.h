// Formula token arrays of BIFF8 (Rgce) and the records that hold them. A
// sheet copied into another workbook keeps its formulas byte for byte apart
// from the indices into workbook-level tables: 3-D references point at
// EXTERNSHEET entries and names at NAME or EXTERNNAME records, which differ
// between workbooks. Renumbering keeps every field's size, so records keep
// their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "biff_records.h"

namespace velumar::xls {

// How a copy's token arrays are renumbered into the target workbook. An empty
// function leaves the field as is.
struct TokenMap {
  // ixti of PtgRef3d, PtgArea3d, PtgRefErr3d, PtgAreaErr3d (every class) and
  // of PtgNameX
  std::function<std::uint16_t(std::uint16_t ixti)> externSheet;
  // PtgName: the 1-based index of a NAME record of the workbook
  std::function<std::uint32_t(std::uint32_t nameIndex)> name;
  // PtgNameX: (ixti, 1-based EXTERNNAME index within the SUPBOOK the ixti
  // names) -> new pair. When set, it is used for PtgNameX instead of
  // externSheet.
  std::function<std::pair<std::uint16_t, std::uint32_t>(std::uint16_t ixti, std::uint32_t nameIndex)> externalName;
};

// Rewrites the token array `rgce` in place; `extra` is the data that follows
// it in the record (array constants of PtgArray, PtgMemArea's areas, ...),
// possibly empty; walked as far as the tokens need it. Throws FormatError for
// a token array that does not parse (unknown token, a token or its extra data
// beyond the array), and leaves it unchanged.
void remapFormula(std::span<std::uint8_t> rgce, std::span<std::uint8_t> extra, const TokenMap& map);

// The token arrays of one record: where rgce and its extra data lie in the
// record's data.
struct FormulaPlace {
  std::size_t rgce = 0, rgceSize = 0, extra = 0, extraSize = 0;
};
// Every token array of a record of this id, in order; empty for records
// without formulas, and a formula of no tokens is left out. Known: FORMULA,
// SHRFMLA, ARRAY, NAME, CF, CF12, DV, OBJ, TXO and chart BRAI. `data` is the
// record's data joined with its CONTINUE records where it has any. Throws
// FormatError for a record whose fields do not add up.
std::vector<FormulaPlace> formulasIn(std::uint16_t recordId, std::span<const std::uint8_t> data);

// Remaps every token array of a record (formulasIn + remapFormula); a record
// with one array that does not parse is left unchanged.
void remapRecordFormulas(std::uint16_t recordId, std::span<std::uint8_t> data, const TokenMap& map);
// The same for token arrays found already.
void remapFormulasAt(std::span<std::uint8_t> data, std::span<const FormulaPlace> places, const TokenMap& map);

}  // namespace velumar::xls
