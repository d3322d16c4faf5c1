// The formulas of CSV fields that the engine takes itself: numbers, texts,
// truth values, references to cells of the same sheet, operators and a
// table of everyday functions, parsed as Excel reads them on a Japanese
// system and written as the token array Excel saves for them. Anything
// else (names, other sheets, volatile or unknown functions, spaces, arrays,
// whole rows or columns) is not taken: the office reads such a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biff_records.h"

namespace velumar::xls {

// The functions taken; what each computes is in csv_formula_functions.
enum class CsvFunctionId {
  Sum, Average, Min, Max, Count, CountA, If, And, Or, Not, Round, RoundUp, RoundDown, Int, Abs, Mod, Len,
  Left, Right, Mid, Concatenate, Upper, Lower, Trim, Product, Sign, IsBlank, IsNumber, IsText, Exact, Rept,
};

struct CsvFunction {
  const char* name;
  CsvFunctionId id;
  std::uint16_t excelIndex;  // in Excel's table of built-in functions
  int minArgs, maxArgs;      // equal: a fixed count, written as PtgFunc
  const char* argClasses;    // 'R' reference or 'V' value, one a parameter; the last repeats
};

struct CsvCellRef {
  std::uint16_t row = 0, column = 0;  // from 0
  bool rowRelative = true, columnRelative = true;
  bool operator==(const CsvCellRef&) const = default;
};

struct FormulaNode {
  enum class Kind { Number, Text, Boolean, Ref, Area, Unary, Percent, Binary, Paren, Call };
  // Binary operators: + - * / ^ & = < > and 'l' <=, 'g' >=, 'n' <>. Unary: + -.
  Kind kind = Kind::Number;
  double number = 0;  // Number; Boolean as 1 or 0
  std::u16string text;
  CsvCellRef first, last;  // Ref: first; Area: both, first the top left
  char op = 0;
  const CsvFunction* function = nullptr;
  std::vector<FormulaNode> args;  // operands and arguments
};

// The formula of a field that starts with '=', or nullopt where it is not
// one the engine takes (nor one of more than 2,000 characters).
std::optional<FormulaNode> parseCsvFormula(std::u16string_view field);

// Its token array as Excel saves a cell's formula: operand classes, PtgInt
// for small whole numbers, PtgAttrSum for a SUM of one argument, PtgAttrIf
// and PtgAttrGoto around IF's branches. nullopt where Excel would evaluate
// the formula otherwise than as a single value (a range where one value is
// wanted) or its tokens would not fit a record.
std::optional<Bytes> formulaTokens(const FormulaNode& formula);

}  // namespace velumar::xls
