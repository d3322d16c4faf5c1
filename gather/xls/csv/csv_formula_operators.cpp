// The operators of a CSV formula, and the cells and values they read.
#include <algorithm>
#include <cmath>

#include "csv_formula_evaluator.h"

namespace velumar::xls::csv_values {

Value Evaluator::formula(const FormulaNode& n) {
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

// The value of the cell at (row, column).
Value Evaluator::cell(std::uint16_t row, std::uint16_t column) {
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

// Where both operands are errors, which one Excel and the office give
// may differ unless they are the same.
std::optional<Value> Evaluator::firstError(const Value& a, const Value& b) {
  if (a.isError() && b.isError() && a.number != b.number) throw NotCertain{"two different errors"};
  if (a.isError()) return a;
  if (b.isError()) return b;
  return std::nullopt;
}

// A value as a number in arithmetic; nullopt for #VALUE!.
std::optional<double> Evaluator::number(const Value& v) {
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

std::u16string Evaluator::text(const Value& v) {
  switch (v.type) {
    case T::Text: return v.text;
    case T::Number: return numberText(v.number);
    case T::Empty: return {};
    default: throw NotCertain{"a truth value as text"};
  }
}

std::optional<bool> Evaluator::truth(const Value& v) {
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
Value Evaluator::added(double a, double b) {
  const double r = a + b;
  if (r != 0 && std::fabs(r) < std::max(std::fabs(a), std::fabs(b)) * 0x1p-40)
    throw NotCertain{"a sum that almost cancels"};
  return Value::num(r);
}

Value Evaluator::arithmetic(char op, const Value& x, const Value& y) {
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
int Evaluator::compared(const Value& x, const Value& y) {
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

Value Evaluator::comparison(char op, const Value& x, const Value& y) {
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

Value Evaluator::eval(const FormulaNode& n) {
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

}  // namespace velumar::xls::csv_values
