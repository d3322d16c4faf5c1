// A formula's value worked out over the cells of its sheet, by Excel's rules:
// the operators and the cells they read in csv_formula_operators.cpp, the
// functions in csv_formula_functions.cpp. Internal to the CSV formulas' files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "csv_formula.h"
#include "csv_formula_sheet.h"
#include "csv_formula_value.h"

namespace velumar::xls::csv_values {

class Evaluator {
 public:
  using Impl = CsvFormulaCells::Impl;
  using T = Value::Type;
  using K = FormulaNode::Kind;

  explicit Evaluator(Impl& sheet) : s_(sheet) {}

  Value formula(const FormulaNode& n);

 private:
  Value cell(std::uint16_t row, std::uint16_t column);

  // Every non-empty cell of a reference or range argument, column by
  // column, with its row.
  template <typename Take>
  void eachCell(const FormulaNode& n, Take take) {
    const CsvCellRef last = n.kind == K::Ref ? n.first : n.last;
    for (unsigned c = n.first.column; c <= last.column; ++c) {
      s_.visit();  // a look into the column, whatever it holds
      const auto column = static_cast<std::uint16_t>(c);
      const auto from = keyOf(n.first.row, column), to = keyOf(last.row, column);
      auto cellAt = s_.cells.lower_bound(from);
      auto formulaAt = s_.formulaAt.lower_bound(from);
      // Both maps in step, so that the column's cells come in row order.
      for (;;) {
        const bool cellLeft = cellAt != s_.cells.end() && cellAt->first <= to;
        const bool formulaLeft = formulaAt != s_.formulaAt.end() && formulaAt->first <= to;
        if (!cellLeft && !formulaLeft) break;
        s_.visit();
        if (formulaLeft && (!cellLeft || formulaAt->first < cellAt->first)) {
          const Value& v = s_.formulas[formulaAt->second].value;
          if (v.type == T::Boolean) throw NotCertain{"a truth value read from another formula"};
          take(v, static_cast<std::uint16_t>(formulaAt->first));
          ++formulaAt;
          continue;
        }
        const Cell& cell = cellAt->second;
        if (cell.type == Cell::Type::Uncertain) throw NotCertain{"a truth value or a formatted number read"};
        take(cell.type == Cell::Type::Text ? Value{T::Text, 0, cell.text} : Value{T::Number, cell.number, {}},
             static_cast<std::uint16_t>(cellAt->first));
        ++cellAt;
      }
    }
  }

  static bool isRange(const FormulaNode& n) { return n.kind == K::Ref || n.kind == K::Area; }
  static std::optional<Value> firstError(const Value& a, const Value& b);
  static std::optional<double> number(const Value& v);
  static std::u16string text(const Value& v);
  static std::optional<bool> truth(const Value& v);
  static Value added(double a, double b);
  Value arithmetic(char op, const Value& x, const Value& y);
  static int compared(const Value& x, const Value& y);
  static Value comparison(char op, const Value& x, const Value& y);
  Value eval(const FormulaNode& n);

  struct Tally;
  Tally tally(const FormulaNode& n, bool countErrors, bool countAll = false);
  static double sum(const Tally& t);
  static double product(const Tally& t);
  Value logical(const FormulaNode& n, bool all);
  static std::size_t count(double v);
  Value call(const FormulaNode& n);

  Impl& s_;
};

}  // namespace velumar::xls::csv_values
