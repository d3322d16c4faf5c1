// The layout of a conditional format's rule (CF, CF12, CFEX), walked in one
// place: where its differential format keeps a number format's index and
// palette colours, where a colour scale or data bar keeps its colours, and
// where its formulas lie. A copy renumbers what it finds here; the token
// arrays are those formulasIn gives for the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formula_tokens.h"

namespace velumar::xls {

// A palette index: `bits` bits from bit `shift` of the little-endian word of
// `bytes` bytes at `at`; 32 bits for a field that is the index itself.
struct PaletteField {
  std::size_t at = 0;
  std::uint8_t bytes = 4;
  std::uint8_t shift = 0;
  std::uint8_t bits = 32;
};

struct ConditionalFormatLayout {
  std::optional<std::size_t> numberFormat;  // the byte of a built-in number format's index
  std::vector<PaletteField> colours;        // in the record's order
  std::vector<FormulaPlace> formulas;       // in the record's order, empty ones left out
};

// The layout of a CF, CF12 or CFEX record's data (joined with its CONTINUE
// records); nothing for other records. Throws FormatError for a rule whose
// fields do not add up.
ConditionalFormatLayout conditionalFormatLayout(std::uint16_t recordId, std::span<const std::uint8_t> data);
// Its formulas alone, the insides of a sized differential format not looked at.
std::vector<FormulaPlace> conditionalFormatFormulas(std::uint16_t recordId, std::span<const std::uint8_t> data);

}  // namespace velumar::xls
