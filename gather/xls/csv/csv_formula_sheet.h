// What a CSV sheet's formulas are worked out over: the formulas, the cells
// they read, and the budgets that keep the work bounded. Internal to the CSV
// formulas' files.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "csv_formula.h"
#include "csv_formula_value.h"
#include "csv_formula_values.h"

namespace velumar::xls {
namespace csv_values {

// Cells visited by all formulas together, and dependencies followed: a
// sheet of formulas over long ranges is left to the office rather than
// worked out at length.
constexpr std::size_t kVisitBudget = 4'000'000;
// Cells held for the formulas to read, some 100 bytes each.
constexpr std::size_t kMaxReadCells = 500'000;
// What a file's formulas may hold in all: their trees and the columns of
// the ranges they read are kept until they are worked out.
constexpr std::size_t kMaxFormulas = 250'000;
constexpr std::size_t kMaxReadColumns = 1'000'000;

inline std::uint32_t keyOf(std::uint16_t row, std::uint16_t column) { return std::uint32_t{column} << 16 | row; }

// A cell of the sheet that a formula reads.
struct Cell {
  enum class Type { Number, Text, Uncertain };  // Uncertain: a truth value or a formatted number
  Type type = Type::Number;
  double number = 0;
  std::u16string text;
};

}  // namespace csv_values

struct CsvFormulaCells::Impl {
  using Value = csv_values::Value;
  using Cell = csv_values::Cell;
  struct Formula {
    std::uint16_t row, column;
    FormulaNode node;
    Bytes tokens;
    Value value;
  };
  std::vector<Formula> formulas;
  std::map<std::uint32_t, std::size_t> formulaAt;  // by keyOf
  std::map<std::uint32_t, Cell> cells;             // the cells formulas read, by keyOf
  // Per column, the rows formulas read: sorted, merged runs.
  std::vector<std::vector<std::pair<std::uint16_t, std::uint16_t>>> reads;
  std::size_t visits = 0;
  std::size_t readColumns = 0;  // a run noted for each column of each range

  void visit(std::size_t n = 1) {
    visits += n;
    if (visits > csv_values::kVisitBudget) throw csv_values::NotCertain{"formulas over too many cells"};
  }

  void noteReads(const FormulaNode& n);
  bool readsCell(std::uint16_t row, std::uint16_t column) const;
  // Every formula cell a formula refers to.
  void dependencies(const FormulaNode& n, std::vector<std::size_t>& out);
  // The formulas in an order where each comes after those it reads; a
  // cycle is not taken.
  std::vector<std::size_t> order();
};

}  // namespace velumar::xls
