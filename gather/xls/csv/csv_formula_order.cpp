// The order in which a sheet's formulas are worked out: each after the
// formulas whose cells it reads.
#include "csv_formula_sheet.h"

namespace velumar::xls {
using namespace csv_values;

void CsvFormulaCells::Impl::dependencies(const FormulaNode& n, std::vector<std::size_t>& out) {
  if (n.kind == FormulaNode::Kind::Ref || n.kind == FormulaNode::Kind::Area) {
    const CsvCellRef last = n.kind == FormulaNode::Kind::Ref ? n.first : n.last;
    for (unsigned c = n.first.column; c <= last.column; ++c) {
      visit();  // a look into the column, whatever it holds
      const auto column = static_cast<std::uint16_t>(c);
      for (auto it = formulaAt.lower_bound(keyOf(n.first.row, column));
           it != formulaAt.end() && it->first <= keyOf(last.row, column); ++it) {
        visit();
        out.push_back(it->second);
      }
    }
  }
  for (const FormulaNode& a : n.args) dependencies(a, out);
}

std::vector<std::size_t> CsvFormulaCells::Impl::order() {
  enum : std::uint8_t { kNew, kOpen, kDone };
  std::vector<std::uint8_t> state(formulas.size(), kNew);
  std::vector<std::size_t> out;
  out.reserve(formulas.size());
  struct Frame {
    std::size_t formula;
    std::vector<std::size_t> deps;
    std::size_t next = 0;
  };
  for (std::size_t start = 0; start < formulas.size(); ++start) {
    if (state[start] != kNew) continue;
    std::vector<Frame> stack;
    const auto open = [&](std::size_t f) {
      state[f] = kOpen;
      Frame frame{f, {}};
      dependencies(formulas[f].node, frame.deps);
      stack.push_back(std::move(frame));
    };
    open(start);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.deps.size()) {
        state[top.formula] = kDone;
        out.push_back(top.formula);
        stack.pop_back();
        continue;
      }
      const std::size_t d = top.deps[top.next++];
      if (state[d] == kOpen) throw NotCertain{"a circular reference"};
      if (state[d] == kNew) open(d);
    }
  }
  return out;
}

}  // namespace velumar::xls
