#include "csv_formula_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "biff_ids.h"
#include "csv_cells.h"
#include "csv_formula.h"
#include "csv_workbook.h"
#include "text_codec.h"

namespace velumar::xls {

namespace {

// Where Excel's and the office's values might differ, or this engine cannot
// tell: the sheet goes to the office.
struct NotCertain {
  const char* why;
};

constexpr std::uint8_t kDiv0 = 0x07, kValueError = 0x0F;
constexpr std::size_t kMaxText = 32767;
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

std::uint32_t keyOf(std::uint16_t row, std::uint16_t column) { return std::uint32_t{column} << 16 | row; }

struct Value {
  enum class Type { Number, Text, Boolean, Error, Empty };
  Type type = Type::Empty;
  double number = 0;  // Number; Boolean 1 or 0; Error its code
  std::u16string text;

  static Value num(double v) {
    if (!std::isfinite(v)) throw NotCertain{"a result beyond the numbers"};
    if (v != 0 && std::fabs(v) < 2.2250738585072014e-308) throw NotCertain{"a result below the normal numbers"};
    return {Type::Number, v, {}};
  }
  static Value str(std::u16string s) {
    if (s.size() > kMaxText) throw NotCertain{"a text longer than a cell holds"};
    return {Type::Text, 0, std::move(s)};
  }
  static Value boolean(bool b) { return {Type::Boolean, b ? 1.0 : 0.0, {}}; }
  static Value error(std::uint8_t code) { return {Type::Error, static_cast<double>(code), {}}; }
  bool isError() const { return type == Type::Error; }
};

// A cell of the sheet that a formula reads.
struct Cell {
  enum class Type { Number, Text, Uncertain };  // Uncertain: a truth value or a formatted number
  Type type = Type::Number;
  double number = 0;
  std::u16string text;
};

bool hasDigit(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); });
}

// Whether a character has no upper or lower case: ASCII, Japanese script.
bool caseless(char16_t c) {
  return c < 0x80 || (c >= 0x3000 && c <= 0x30FF && c != 0x3000) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF61 && c <= 0xFF9F) || (c >= 0xAC00 && c <= 0xD7A3);
}
bool hasSurrogates(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
}
char16_t foldAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; }

// A number as Excel and the office both turn it into text: whole numbers,
// and decimals of up to 15 digits shown without an exponent.
std::u16string numberText(double v) {
  if (v == 0) {
    if (std::signbit(v)) throw NotCertain{"a negative zero"};
    return u"0";
  }
  const double a = std::fabs(v);
  if (a >= 1e15 || a < 1e-3) throw NotCertain{"a number whose text may differ"};
  char buf[40];
  if (v == std::trunc(v)) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return std::u16string(buf, buf + std::strlen(buf));
  }
  for (int digits = 1; digits <= 15; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) {
      if (std::strchr(buf, 'e')) break;
      return std::u16string(buf, buf + std::strlen(buf));
    }
  }
  throw NotCertain{"a number whose text may differ"};
}

enum class Rounding { Nearest, Up, Down };

// |v| rounded to `places` decimals from its decimal digits at `precision`
// significant digits, away from zero for Nearest and Up.
double roundedDecimal(double v, int places, Rounding mode, int precision) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*e", precision - 1, std::fabs(v));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  const int keep = exponent + 1 + places;  // digits in front of the cut
  if (keep >= precision) return std::fabs(v);
  std::string kept = keep > 0 ? digits.substr(0, static_cast<std::size_t>(keep)) : std::string();
  bool up = false;
  if (mode == Rounding::Nearest) up = keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5';
  else if (mode == Rounding::Up)
    up = digits.find_first_not_of('0', static_cast<std::size_t>(std::max(keep, 0))) != std::string::npos;
  if (kept.empty()) kept = "0";
  if (up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) kept.insert(kept.begin(), '1');
    else ++kept[i - 1];
  }
  return std::strtod((kept + "e" + std::to_string(-places)).c_str(), nullptr);
}

// ROUND, ROUNDUP and ROUNDDOWN: Excel and the office round the decimal
// digits a number shows; taken where its 15 digits and the digits that
// give it back exactly round alike.
double rounded(double v, double placesValue, Rounding mode) {
  if (placesValue != std::trunc(placesValue) || std::fabs(placesValue) > 15) throw NotCertain{"rounding places"};
  const int places = static_cast<int>(placesValue);
  const double a = roundedDecimal(v, places, mode, 15), b = roundedDecimal(v, places, mode, 17);
  if (a != b) throw NotCertain{"a rounding at a tie"};
  return std::signbit(v) ? -a : a;
}

}  // namespace

struct CsvFormulaCells::Impl {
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
    if (visits > kVisitBudget) throw NotCertain{"formulas over too many cells"};
  }

  void noteReads(const FormulaNode& n) {
    if (n.kind == FormulaNode::Kind::Ref || n.kind == FormulaNode::Kind::Area) {
      const CsvCellRef last = n.kind == FormulaNode::Kind::Ref ? n.first : n.last;
      readColumns += last.column - n.first.column + 1u;
      if (readColumns > kMaxReadColumns) throw CsvFormulaError("formulas that read too many ranges");
      for (unsigned c = n.first.column; c <= last.column; ++c) reads[c].emplace_back(n.first.row, last.row);
    }
    for (const FormulaNode& a : n.args) noteReads(a);
  }

  bool readsCell(std::uint16_t row, std::uint16_t column) const {
    const auto& runs = reads[column];
    auto it = std::upper_bound(runs.begin(), runs.end(), std::make_pair(row, std::uint16_t{0xFFFF}));
    return it != runs.begin() && std::prev(it)->second >= row;
  }

  // Every formula cell a formula refers to.
  void dependencies(const FormulaNode& n, std::vector<std::size_t>& out) {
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

  // The formulas in an order where each comes after those it reads; a
  // cycle is not taken.
  std::vector<std::size_t> order() {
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
};

namespace {

using Impl = CsvFormulaCells::Impl;
using T = Value::Type;
using K = FormulaNode::Kind;

class Evaluator {
 public:
  explicit Evaluator(Impl& sheet) : s_(sheet) {}

  Value formula(const FormulaNode& n) {
    Value v = eval(n);
    if (v.type == T::Empty) return Value::num(0);  // a formula showing an empty cell shows 0
    // The office keeps the sign of a zero; Excel shows none.
    if (v.type == T::Number && v.number == 0 && std::signbit(v.number)) throw NotCertain{"a negative zero"};
    // The office holds truth values as numbers: of its results only those
    // of its logical functions are saved as truth values, as Excel saves them.
    if (v.type == T::Boolean) {
      using F = CsvFunctionId;
      const bool logical = n.kind == K::Call && (n.function->id == F::And || n.function->id == F::Or ||
                                                 n.function->id == F::Not || n.function->id == F::IsBlank ||
                                                 n.function->id == F::IsNumber || n.function->id == F::IsText ||
                                                 n.function->id == F::Exact);
      if (!logical) throw NotCertain{"a truth value the office holds as a number"};
    }
    return v;
  }

 private:
  // The value of the cell at (row, column).
  Value cell(std::uint16_t row, std::uint16_t column) {
    s_.visit();
    const std::uint32_t key = keyOf(row, column);
    if (const auto f = s_.formulaAt.find(key); f != s_.formulaAt.end()) {
      const Value& v = s_.formulas[f->second].value;
      if (v.type == T::Boolean) throw NotCertain{"a truth value read from another formula"};
      return v;
    }
    const auto c = s_.cells.find(key);
    if (c == s_.cells.end()) return {};
    if (c->second.type == Cell::Type::Uncertain) throw NotCertain{"a truth value or a formatted number read"};
    if (c->second.type == Cell::Type::Text) return Value::str(c->second.text);
    return Value::num(c->second.number);
  }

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

  // Where both operands are errors, which one Excel and the office give
  // may differ unless they are the same.
  static std::optional<Value> firstError(const Value& a, const Value& b) {
    if (a.isError() && b.isError() && a.number != b.number) throw NotCertain{"two different errors"};
    if (a.isError()) return a;
    if (b.isError()) return b;
    return std::nullopt;
  }

  // A value as a number in arithmetic; nullopt for #VALUE!.
  static std::optional<double> number(const Value& v) {
    switch (v.type) {
      case T::Number: return v.number;
      // The office keeps a truth value's type through arithmetic and saves
      // such a result as a truth value, Excel as a number.
      case T::Boolean: throw NotCertain{"a truth value as a number"};
      case T::Empty: return 0.0;
      case T::Text:
        // Text that could read as a number, a date or a time is turned
        // into one by each in its own way.
        if (v.text.empty() || hasDigit(v.text)) throw NotCertain{"a text in arithmetic"};
        return std::nullopt;
      case T::Error: break;
    }
    return std::nullopt;
  }

  static std::u16string text(const Value& v) {
    switch (v.type) {
      case T::Text: return v.text;
      case T::Number: return numberText(v.number);
      case T::Empty: return {};
      default: throw NotCertain{"a truth value as text"};
    }
  }

  static std::optional<bool> truth(const Value& v) {
    switch (v.type) {
      case T::Number:
      case T::Boolean: return v.number != 0;
      case T::Empty: return false;
      case T::Text: throw NotCertain{"a text as a truth value"};
      case T::Error: break;
    }
    return std::nullopt;
  }

  // A sum or difference of numbers that almost cancel is set to 0 by
  // the office, and at times by Excel: not taken.
  static Value added(double a, double b) {
    const double r = a + b;
    if (r != 0 && std::fabs(r) < std::max(std::fabs(a), std::fabs(b)) * 0x1p-40)
      throw NotCertain{"a sum that almost cancels"};
    return Value::num(r);
  }

  Value arithmetic(char op, const Value& x, const Value& y) {
    if (auto e = firstError(x, y)) return *e;
    const auto a = number(x), b = number(y);
    if (!a || !b) return Value::error(kValueError);
    switch (op) {
      case '+': return added(*a, *b);
      case '-': return added(*a, -*b);
      case '*': return Value::num(*a * *b);
      case '/':
        if (*b == 0) return Value::error(kDiv0);
        return Value::num(*a / *b);
      default: {  // ^: whole powers of whole numbers, which are exact
        if (*a != std::trunc(*a) || *b != std::trunc(*b) || *b < 0 || *b > 1023 || (*a == 0 && *b == 0))
          throw NotCertain{"a power"};
        const double r = std::pow(*a, *b);
        if (std::fabs(r) > 9007199254740992.0) throw NotCertain{"a power beyond exact numbers"};
        return Value::num(r);
      }
    }
  }

  // -1, 0 or 1 as Excel and the office compare the values.
  static int compared(const Value& x, const Value& y) {
    const auto kind = [](const Value& v, const Value& other) {
      return v.type == T::Empty ? (other.type == T::Text ? T::Text : other.type == T::Empty ? T::Number : other.type)
                                : v.type;
    };
    const T tx = kind(x, y), ty = kind(y, x);
    if (tx == T::Boolean || ty == T::Boolean) {
      if (tx != ty) throw NotCertain{"a truth value compared with another type"};
      return x.number < y.number ? -1 : x.number > y.number ? 1 : 0;
    }
    if (tx == T::Number && ty == T::Number) {
      if (x.number == y.number) return 0;
      if (std::fabs(x.number - y.number) < std::max(std::fabs(x.number), std::fabs(y.number)) * 0x1p-40)
        throw NotCertain{"numbers that almost equal"};
      return x.number < y.number ? -1 : 1;
    }
    if (tx != ty) return tx == T::Number ? -1 : 1;  // numbers before texts
    return 2;                                        // two texts: by the operator
  }

  static Value comparison(char op, const Value& x, const Value& y) {
    if (auto e = firstError(x, y)) return *e;
    int c = compared(x, y);
    if (c == 2) {
      const std::u16string& a = x.text;
      const std::u16string& b = y.text;
      const bool ascii = std::all_of(a.begin(), a.end(), [](char16_t ch) { return ch < 0x80; }) &&
                         std::all_of(b.begin(), b.end(), [](char16_t ch) { return ch < 0x80; });
      std::u16string fa(a), fb(b);
      std::transform(fa.begin(), fa.end(), fa.begin(), foldAscii);
      std::transform(fb.begin(), fb.end(), fb.begin(), foldAscii);
      if (op == '=' || op == 'n') {
        if (fa != fb && !ascii) throw NotCertain{"texts compared beyond ASCII"};
        c = fa == fb ? 0 : 1;
      } else {
        // Collations agree on letters and digits alone.
        const auto alnum = [](const std::u16string& s) {
          return std::all_of(s.begin(), s.end(), [](char16_t ch) {
            return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z');
          });
        };
        if (!alnum(fa) || !alnum(fb)) throw NotCertain{"texts ordered beyond letters and digits"};
        c = fa < fb ? -1 : fa > fb ? 1 : 0;
      }
    }
    switch (op) {
      case '=': return Value::boolean(c == 0);
      case 'n': return Value::boolean(c != 0);
      case '<': return Value::boolean(c < 0);
      case '>': return Value::boolean(c > 0);
      case 'l': return Value::boolean(c <= 0);
      default: return Value::boolean(c >= 0);
    }
  }

  Value eval(const FormulaNode& n) {
    switch (n.kind) {
      case K::Number: return Value::num(n.number);
      case K::Text: return Value::str(n.text);
      case K::Boolean: return Value::boolean(n.number != 0);
      case K::Ref: return cell(n.first.row, n.first.column);
      case K::Area: throw NotCertain{"a range as one value"};
      case K::Paren: return eval(n.args[0]);
      case K::Unary: {
        const Value v = eval(n.args[0]);
        // A plus leaves its operand as it is, a text or an empty cell too.
        if (v.isError() || n.op == '+') return v;
        const auto a = number(v);
        if (!a) return Value::error(kValueError);
        return Value::num(n.op == '-' ? -*a : *a);
      }
      case K::Percent: {
        const Value v = eval(n.args[0]);
        if (v.isError()) return v;
        const auto a = number(v);
        if (!a) return Value::error(kValueError);
        return Value::num(*a / 100);
      }
      case K::Binary: {
        const Value a = eval(n.args[0]), b = eval(n.args[1]);
        switch (n.op) {
          case '+':
          case '-':
          case '*':
          case '/':
          case '^': return arithmetic(n.op, a, b);
          case '&': {
            if (auto e = firstError(a, b)) return *e;
            return Value::str(text(a) + text(b));
          }
          default: return comparison(n.op, a, b);
        }
      }
      case K::Call: return call(n);
    }
    return {};
  }

  // SUM, PRODUCT, AVERAGE, MIN, MAX, COUNT, COUNTA over their arguments:
  // numbers of ranges, numbers and truth values given as values.
  struct Tally {
    std::vector<double> numbers;  // in the order the office takes them: a range column by column
    std::vector<std::pair<std::uint16_t, double>> byRow;  // of the range being read, with their rows
    std::vector<double> rowOrder;                         // all of them, ranges row by row
    std::vector<std::size_t> argStarts;                   // where each argument's numbers begin
    std::size_t values = 0;
    std::optional<Value> error;
    void fail(const Value& e) {
      if (error && error->number != e.number) throw NotCertain{"two different errors"};
      if (!error) error = e;
    }
    // A range's numbers row by row: its columns' numbers of one row stay
    // in column order.
    void endRange() {
      std::stable_sort(byRow.begin(), byRow.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [at, v] : byRow) rowOrder.push_back(v);
      byRow.clear();
    }
  };

  // `countErrors`: COUNT and COUNTA, which pass over errors; `countAll`:
  // COUNTA, which also counts texts given as values.
  Tally tally(const FormulaNode& n, bool countErrors, bool countAll = false) {
    Tally t;
    for (const FormulaNode& a : n.args) {
      t.argStarts.push_back(t.numbers.size());
      if (isRange(a)) {
        eachCell(a, [&](const Value& v, std::uint16_t row) {
          ++t.values;
          if (v.type == T::Number) {
            t.numbers.push_back(v.number);
            t.byRow.emplace_back(row, v.number);
          } else if (v.type == T::Error && !countErrors) {
            t.fail(v);
          }
        });
        if (a.kind == K::Area && a.first.column != a.last.column) t.endRange();
        else {
          for (const auto& [at, v] : t.byRow) t.rowOrder.push_back(v);
          t.byRow.clear();
        }
        continue;
      }
      const Value v = eval(a);
      // An empty value comes from a reference (in parentheses, or IF's):
      // an empty cell, which no count counts.
      if (v.type != T::Empty) ++t.values;
      if (v.type == T::Boolean && !countErrors) throw NotCertain{"a truth value in a sum"};
      if (v.type == T::Number || v.type == T::Boolean) {
        t.numbers.push_back(v.number);
        t.rowOrder.push_back(v.number);
      } else if (v.type == T::Error) {
        if (!countErrors) t.fail(v);
      } else if (v.type == T::Text && !countAll) {
        throw NotCertain{"a text given to a sum"};
      }
    }
    return t;
  }

  // The sum of the numbers, where the order of adding them and the way of
  // adding (the office compensates rounding, Excel does not) cannot matter.
  static double sum(const Tally& t) {
    double naive = 0, rows = 0, compensated = 0, compensation = 0, biggest = 0;
    for (std::size_t i = 0; i < t.numbers.size(); ++i) {
      const double v = t.numbers[i];
      naive += v;
      rows += t.rowOrder[i];
      const double next = compensated + v;
      compensation += std::fabs(compensated) >= std::fabs(v) ? (compensated - next) + v : (v - next) + compensated;
      compensated = next;
      biggest = std::max(biggest, std::fabs(v));
    }
    if (naive != rows || naive != compensated + compensation) throw NotCertain{"a sum whose order of adding matters"};
    if (naive != 0 && std::fabs(naive) < biggest * 0x1p-40) throw NotCertain{"a sum that almost cancels"};
    return naive;
  }
  // The product, where the order of multiplying cannot matter: the office
  // takes the arguments from the last.
  static double product(const Tally& t) {
    double p = 1, rows = 1, lastFirst = 1;
    for (std::size_t i = 0; i < t.numbers.size(); ++i) {
      p *= t.numbers[i];
      rows *= t.rowOrder[i];
    }
    for (std::size_t a = t.argStarts.size(); a-- > 0;) {
      const std::size_t end = a + 1 < t.argStarts.size() ? t.argStarts[a + 1] : t.numbers.size();
      for (std::size_t i = t.argStarts[a]; i < end; ++i) lastFirst *= t.numbers[i];
    }
    if (p != rows || p != lastFirst) throw NotCertain{"a product whose order matters"};
    return p;
  }

  Value logical(const FormulaNode& n, bool all) {
    std::optional<Value> error;
    std::size_t seen = 0;
    bool result = all;
    const auto take = [&](const Value& v, std::uint16_t = 0) {
      if (v.type == T::Empty) return;
      if (v.type == T::Error) {
        if (error && error->number != v.number) throw NotCertain{"two different errors"};
        error = v;
        return;
      }
      const auto b = truth(v);
      ++seen;
      result = all ? result && *b : result || *b;
    };
    for (const FormulaNode& a : n.args) {
      if (isRange(a)) eachCell(a, take);
      else take(eval(a));
    }
    if (error) return *error;
    if (seen == 0) throw NotCertain{"AND or OR of no values"};
    return Value::boolean(result);
  }

  // A count of characters: whole and not negative.
  static std::size_t count(double v) {
    if (v != std::trunc(v) || v < 0) throw NotCertain{"a count of characters"};
    return v > kMaxText ? kMaxText + 1 : static_cast<std::size_t>(v);
  }

  Value call(const FormulaNode& n) {
    using F = CsvFunctionId;
    const F id = n.function->id;
    // The arguments as values, errors first.
    const auto values = [&](std::vector<Value>& out) -> std::optional<Value> {
      for (const FormulaNode& a : n.args) out.push_back(eval(a));
      std::optional<Value> error;
      for (const Value& v : out)
        if (v.isError()) {
          if (error && error->number != v.number) throw NotCertain{"two different errors"};
          error = v;
        }
      return error;
    };
    const auto textArg = [&](const Value& v) {
      std::u16string s = text(v);
      if (hasSurrogates(s)) throw NotCertain{"a text with surrogate pairs"};
      return s;
    };
    switch (id) {
      case F::Sum: {
        const Tally t = tally(n, false);
        return t.error ? *t.error : Value::num(sum(t));
      }
      case F::Product: {
        const Tally t = tally(n, false);
        return t.error ? *t.error : Value::num(t.numbers.empty() ? 0 : product(t));
      }
      case F::Average: {
        const Tally t = tally(n, false);
        if (t.error) return *t.error;
        if (t.numbers.empty()) return Value::error(kDiv0);
        return Value::num(sum(t) / static_cast<double>(t.numbers.size()));
      }
      case F::Min:
      case F::Max: {
        const Tally t = tally(n, false);
        if (t.error) return *t.error;
        if (t.numbers.empty()) return Value::num(0);
        return Value::num(id == F::Min ? *std::min_element(t.numbers.begin(), t.numbers.end())
                                       : *std::max_element(t.numbers.begin(), t.numbers.end()));
      }
      case F::Count: return Value::num(static_cast<double>(tally(n, true).numbers.size()));
      case F::CountA: return Value::num(static_cast<double>(tally(n, true, true).values));
      case F::If: {
        const Value c = eval(n.args[0]);
        if (c.isError()) return c;
        if (*truth(c)) return eval(n.args[1]);
        if (n.args.size() == 3) return eval(n.args[2]);
        return Value::boolean(false);
      }
      case F::And: return logical(n, true);
      case F::Or: return logical(n, false);
      // Errors are what these tell apart, not what they give.
      case F::IsBlank:
      case F::IsNumber:
      case F::IsText: {
        const Value v = eval(n.args[0]);
        if (v.type == T::Boolean) throw NotCertain{"a truth value, a number to the office"};
        return Value::boolean(v.type == (id == F::IsBlank ? T::Empty : id == F::IsNumber ? T::Number : T::Text));
      }
      default: break;
    }
    std::vector<Value> v;
    if (auto e = values(v)) return *e;
    const auto num = [&](std::size_t i) -> std::optional<double> { return number(v[i]); };
    switch (id) {
      case F::Not: return Value::boolean(!*truth(v[0]));
      case F::Abs:
      case F::Sign:
      case F::Int: {
        const auto a = num(0);
        if (!a) return Value::error(kValueError);
        if (id == F::Abs) return Value::num(std::fabs(*a));
        if (id == F::Sign) return Value::num(*a > 0 ? 1 : *a < 0 ? -1 : 0);
        // The office takes the whole part of the number's 15 digits.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", *a);
        if (std::floor(std::strtod(buf, nullptr)) != std::floor(*a)) throw NotCertain{"INT next to a whole number"};
        return Value::num(std::floor(*a));
      }
      case F::Round:
      case F::RoundUp:
      case F::RoundDown: {
        const auto a = num(0), places = num(1);
        if (!a || !places) return Value::error(kValueError);
        return Value::num(rounded(*a, *places,
                                  id == F::Round ? Rounding::Nearest : id == F::RoundUp ? Rounding::Up : Rounding::Down));
      }
      case F::Mod: {
        const auto a = num(0), b = num(1);
        // The office finds a zero divisor (a text's value) before the text,
        // Excel the text.
        if (!b || (!a && *b == 0)) throw NotCertain{"MOD of a text"};
        if (!a || !b) return Value::error(kValueError);
        if (*b == 0) return Value::error(kDiv0);
        constexpr double kExact = 9007199254740992.0;
        if (*a != std::trunc(*a) || *b != std::trunc(*b) || std::fabs(*a) > kExact || std::fabs(*b) > kExact)
          throw NotCertain{"MOD of fractions"};
        const auto x = static_cast<long long>(*a), y = static_cast<long long>(*b);
        long long r = x % y;
        if (r != 0 && ((r < 0) != (y < 0))) r += y;  // the sign of the divisor
        return Value::num(static_cast<double>(r));
      }
      case F::Len: return Value::num(static_cast<double>(textArg(v[0]).size()));
      case F::Left:
      case F::Right: {
        const std::u16string s = textArg(v[0]);
        std::size_t k = 1;
        if (v.size() > 1) {
          const auto c = num(1);
          if (!c) return Value::error(kValueError);
          k = count(*c);
        }
        k = std::min(k, s.size());
        return Value::str(id == F::Left ? s.substr(0, k) : s.substr(s.size() - k));
      }
      case F::Mid: {
        const std::u16string s = textArg(v[0]);
        const auto start = num(1), length = num(2);
        if (!start || !length) return Value::error(kValueError);
        if (*start < 1) throw NotCertain{"MID from before the text"};
        const std::size_t from = count(*start) - 1, k = count(*length);
        return Value::str(from >= s.size() ? std::u16string() : s.substr(from, k));
      }
      case F::Concatenate: {
        std::u16string s;
        for (const Value& a : v) {
          s += text(a);
          if (s.size() > kMaxText) throw NotCertain{"a text longer than a cell holds"};
        }
        return Value::str(std::move(s));
      }
      case F::Upper:
      case F::Lower: {
        std::u16string s = textArg(v[0]);
        for (char16_t& c : s) {
          if (!caseless(c)) throw NotCertain{"a change of case beyond ASCII"};
          if (id == F::Upper && c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 'a' + 'A');
          if (id == F::Lower) c = foldAscii(c);
        }
        return Value::str(std::move(s));
      }
      case F::Trim: {
        const std::u16string s = textArg(v[0]);
        // Japanese Excel also takes out ideographic spaces; the office does not.
        if (s.find(u'\u3000') != std::u16string::npos) throw NotCertain{"TRIM of an ideographic space"};
        std::u16string out;
        for (char16_t c : s)
          if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
        if (!out.empty() && out.back() == ' ') out.pop_back();
        return Value::str(std::move(out));
      }
      case F::Exact: return Value::boolean(text(v[0]) == text(v[1]));
      case F::Rept: {
        const std::u16string s = text(v[0]);
        const auto c = num(1);
        if (!c) return Value::error(kValueError);
        const std::size_t k = count(*c);
        if (s.size() * k > kMaxText) throw NotCertain{"a text longer than a cell holds"};
        std::u16string out;
        for (std::size_t i = 0; i < k; ++i) out += s;
        return Value::str(std::move(out));
      }
      default: break;
    }
    throw NotCertain{"a function"};
  }

  Impl& s_;
};

}  // namespace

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

void CsvFormulaCells::evaluate(std::u16string_view text, int year) {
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
  csv::forEachField(text, [&](long row, long column, std::u16string_view field) {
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
