#include "csv_formula_values.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "biff_ids.h"
#include "csv_cells.h"
#include "csv_formula.h"
#include "csv_formula_evaluator.h"
#include "csv_formula_sheet.h"
#include "csv_workbook.h"
#include "text_codec.h"

namespace velumar::xls {
using namespace csv_values;
using T = Value::Type;

void CsvFormulaCells::Impl::noteReads(const FormulaNode& n) {
  if (n.kind == FormulaNode::Kind::Ref || n.kind == FormulaNode::Kind::Area) {
    const CsvCellRef last = n.kind == FormulaNode::Kind::Ref ? n.first : n.last;
    readColumns += last.column - n.first.column + 1u;
    if (readColumns > kMaxReadColumns) throw CsvFormulaError("formulas that read too many ranges");
    for (unsigned c = n.first.column; c <= last.column; ++c) reads[c].emplace_back(n.first.row, last.row);
  }
  for (const FormulaNode& a : n.args) noteReads(a);
}

bool CsvFormulaCells::Impl::readsCell(std::uint16_t row, std::uint16_t column) const {
  const auto& runs = reads[column];
  auto it = std::upper_bound(runs.begin(), runs.end(), std::make_pair(row, std::uint16_t{0xFFFF}));
  return it != runs.begin() && std::prev(it)->second >= row;
}

CsvFormulaCells::CsvFormulaCells() : impl_(std::make_unique<Impl>()) { impl_->reads.resize(256); }
CsvFormulaCells::~CsvFormulaCells() = default;
CsvFormulaCells::CsvFormulaCells(CsvFormulaCells&&) noexcept = default;
CsvFormulaCells& CsvFormulaCells::operator=(CsvFormulaCells&&) noexcept = default;

bool CsvFormulaCells::empty() const { return impl_->formulas.empty(); }

void CsvFormulaCells::add(std::uint16_t row, std::uint16_t column, std::u16string_view field) {
  const auto at = "a formula in row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1);
  auto node = parseCsvFormula(field);
  if (!node) throw CsvFormulaError(at);
  auto tokens = formulaTokens(*node);
  if (!tokens) throw CsvFormulaError(at);
  if (impl_->formulas.size() >= kMaxFormulas) throw CsvFormulaError("too many formulas");
  impl_->noteReads(*node);
  impl_->formulaAt[keyOf(row, column)] = impl_->formulas.size();
  impl_->formulas.push_back({row, column, std::move(*node), std::move(*tokens), {}});
}

void CsvFormulaCells::evaluate(csv::CsvBytes& bytes, csv::TextEncoding encoding, int year) {
  Impl& s = *impl_;
  for (auto& runs : s.reads) {
    std::sort(runs.begin(), runs.end());
    std::size_t out = 0;
    for (const auto& run : runs) {
      if (out > 0 && runs[out - 1].second + 1u >= run.first) {
        runs[out - 1].second = std::max(runs[out - 1].second, run.second);
      } else {
        runs[out++] = run;
      }
    }
    runs.resize(out);
  }
  // The cells the formulas read, typed as the sheet holds them.
  csv::forEachField(bytes, encoding, [&](long row, long column, std::u16string_view field) {
    if (row > 0xFFFF || column > 0xFF) return;
    const auto r = static_cast<std::uint16_t>(row), c = static_cast<std::uint16_t>(column);
    if (!s.readsCell(r, c) || s.formulaAt.count(keyOf(r, c))) return;
    if (s.cells.size() >= kMaxReadCells) throw CsvFormulaError("formulas that read too many cells");
    const csv::CellValue v = csv::typedValue(field, year);
    Cell cell;
    if (v.kind == csv::CellValue::Kind::Text) {
      cell.type = Cell::Type::Text;
      cell.text = field;
    } else if (v.kind == csv::CellValue::Kind::Number && v.format.empty()) {
      cell.number = v.number;
    } else {
      cell.type = Cell::Type::Uncertain;
    }
    s.cells[keyOf(r, c)] = std::move(cell);
  });
  try {
    Evaluator e(s);
    for (std::size_t f : s.order()) s.formulas[f].value = e.formula(s.formulas[f].node);
  } catch (const NotCertain& n) {
    throw CsvFormulaError(std::string("a formula whose value is not certain: ") + n.why);
  }
  for (const auto& f : s.formulas) {
    if (f.value.type != T::Text) continue;
    if (3 + f.value.text.size() * (needsWide(f.value.text) ? 2 : 1) > kMaxRecordData)
      throw CsvFormulaError("a formula whose text needs more than one record");
  }
}

void CsvFormulaCells::appendRecords(std::uint16_t row, std::uint16_t column, std::uint16_t xf, Bytes& out) const {
  const auto found = impl_->formulaAt.find(keyOf(row, column));
  if (found == impl_->formulaAt.end()) return;
  const Impl::Formula& f = impl_->formulas[found->second];
  Bytes d;
  push16(d, row);
  push16(d, column);
  push16(d, xf);
  // The cached value: a number, or a marked kind with 0xFFFF at its end.
  const Value& v = f.value;
  if (v.type == T::Number) {
    std::uint64_t bits;
    std::memcpy(&bits, &v.number, sizeof bits);
    for (int i = 0; i < 8; ++i) d.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  } else {
    const std::uint8_t kind = v.type == T::Text ? (v.text.empty() ? 3 : 0) : v.type == T::Boolean ? 1 : 2;
    const std::uint8_t payload = v.type == T::Text ? 0 : static_cast<std::uint8_t>(v.number);
    for (std::uint8_t b : {kind, std::uint8_t{0}, payload, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                           std::uint8_t{0xFF}, std::uint8_t{0xFF}})
      d.push_back(b);
  }
  push16(d, 0);  // no flags: worked out like any other formula
  push32(d, 0);
  push16(d, static_cast<std::uint16_t>(f.tokens.size()));
  d.insert(d.end(), f.tokens.begin(), f.tokens.end());
  appendRecord({rid::kFormula, std::move(d)}, out);
  if (v.type == T::Text && !v.text.empty()) {
    Bytes s;
    pushUnicodeString(s, v.text);
    appendRecord({rid::kString, std::move(s)}, out);
  }
}

}  // namespace velumar::xls
