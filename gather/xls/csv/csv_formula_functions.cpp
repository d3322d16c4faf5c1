// The functions a CSV formula may call, as Excel and the office both work
// them out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "csv_formula_evaluator.h"

namespace velumar::xls::csv_values {

// SUM, PRODUCT, AVERAGE, MIN, MAX, COUNT, COUNTA over their arguments:
// numbers of ranges, numbers and truth values given as values.
struct Evaluator::Tally {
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
Evaluator::Tally Evaluator::tally(const FormulaNode& n, bool countErrors, bool countAll) {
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
double Evaluator::sum(const Tally& t) {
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
double Evaluator::product(const Tally& t) {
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

Value Evaluator::logical(const FormulaNode& n, bool all) {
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
std::size_t Evaluator::count(double v) {
  if (v != std::trunc(v) || v < 0) throw NotCertain{"a count of characters"};
  return v > kMaxText ? kMaxText + 1 : static_cast<std::size_t>(v);
}

Value Evaluator::call(const FormulaNode& n) {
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

}  // namespace velumar::xls::csv_values
