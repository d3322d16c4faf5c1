#include "csv_formula.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "text_codec.h"

namespace velumar::xls {

namespace {

using F = CsvFunctionId;

// Excel's function numbers, argument counts and operand classes.
constexpr CsvFunction kFunctions[] = {
    {"COUNT", F::Count, 0, 0, 30, "R"},
    {"IF", F::If, 1, 2, 3, "VRR"},
    {"SUM", F::Sum, 4, 0, 30, "R"},
    {"AVERAGE", F::Average, 5, 1, 30, "R"},
    {"MIN", F::Min, 6, 1, 30, "R"},
    {"MAX", F::Max, 7, 1, 30, "R"},
    {"SIGN", F::Sign, 26, 1, 1, "V"},
    {"ABS", F::Abs, 24, 1, 1, "V"},
    {"INT", F::Int, 25, 1, 1, "V"},
    {"ROUND", F::Round, 27, 2, 2, "VV"},
    {"REPT", F::Rept, 30, 2, 2, "VV"},
    {"MID", F::Mid, 31, 3, 3, "VVV"},
    {"LEN", F::Len, 32, 1, 1, "V"},
    {"AND", F::And, 36, 1, 30, "R"},
    {"OR", F::Or, 37, 1, 30, "R"},
    {"NOT", F::Not, 38, 1, 1, "V"},
    {"MOD", F::Mod, 39, 2, 2, "VV"},
    {"LOWER", F::Lower, 112, 1, 1, "V"},
    {"UPPER", F::Upper, 113, 1, 1, "V"},
    {"LEFT", F::Left, 115, 1, 2, "VV"},
    {"RIGHT", F::Right, 116, 1, 2, "VV"},
    {"EXACT", F::Exact, 117, 2, 2, "VV"},
    {"TRIM", F::Trim, 118, 1, 1, "V"},
    {"ISTEXT", F::IsText, 127, 1, 1, "V"},
    {"ISNUMBER", F::IsNumber, 128, 1, 1, "V"},
    {"ISBLANK", F::IsBlank, 129, 1, 1, "V"},
    {"COUNTA", F::CountA, 169, 0, 30, "R"},
    {"PRODUCT", F::Product, 183, 0, 30, "R"},
    {"ROUNDUP", F::RoundUp, 212, 2, 2, "VV"},
    {"ROUNDDOWN", F::RoundDown, 213, 2, 2, "VV"},
    {"CONCATENATE", F::Concatenate, 336, 0, 30, "V"},
};

constexpr int kMaxDepth = 64;            // nesting, as far as Excel nests functions
constexpr std::size_t kMaxFormula = 2000;  // characters
constexpr std::size_t kMaxTokens = 1800;  // the longest token array Excel 2003 writes
constexpr std::uint16_t kLastColumn = 255, kLastRow = 65535;

char16_t upper(char16_t c) { return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c; }
bool isLetter(char16_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
bool isNameChar(char16_t c) { return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '$'; }

struct NotTaken {};

class Parser {
 public:
  explicit Parser(std::u16string_view s) : s_(s) {}

  FormulaNode formula() {
    FormulaNode n = comparison();
    if (at_ != s_.size()) throw NotTaken{};
    return n;
  }

 private:
  bool take(char16_t c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool next(char16_t c) const { return at_ < s_.size() && s_[at_] == c; }

  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > kMaxDepth) throw NotTaken{};
    }
    ~Depth() { --d_; }
    int& d_;
  };

  static FormulaNode binary(char op, FormulaNode a, FormulaNode b) {
    FormulaNode n;
    n.kind = FormulaNode::Kind::Binary;
    n.op = op;
    n.args.push_back(std::move(a));
    n.args.push_back(std::move(b));
    return n;
  }

  FormulaNode comparison() {
    Depth d(depth_);
    FormulaNode n = concatenation();
    for (;;) {
      char op = 0;
      if (take('=')) op = '=';
      else if (take('<')) op = take('=') ? 'l' : take('>') ? 'n' : '<';
      else if (take('>')) op = take('=') ? 'g' : '>';
      else return n;
      // Excel joins texts before it compares them, the office compares
      // first: a comparison of a joined text is taken in parentheses only.
      FormulaNode right = concatenation();
      const auto joined = [](const FormulaNode& x) { return x.kind == FormulaNode::Kind::Binary && x.op == '&'; };
      if (joined(n) || joined(right)) throw NotTaken{};
      n = binary(op, std::move(n), std::move(right));
    }
  }
  FormulaNode concatenation() {
    FormulaNode n = additive();
    while (take('&')) n = binary('&', std::move(n), additive());
    return n;
  }
  FormulaNode additive() {
    FormulaNode n = multiplicative();
    for (;;) {
      if (take('+')) n = binary('+', std::move(n), multiplicative());
      else if (take('-')) n = binary('-', std::move(n), multiplicative());
      else return n;
    }
  }
  FormulaNode multiplicative() {
    FormulaNode n = power();
    for (;;) {
      if (take('*')) n = binary('*', std::move(n), power());
      else if (take('/')) n = binary('/', std::move(n), power());
      else return n;
    }
  }
  FormulaNode power() {
    FormulaNode n = percent();
    while (take('^')) n = binary('^', std::move(n), percent());
    return n;
  }
  // Negation binds tighter than the percent sign: -5% is (-5)%.
  FormulaNode percent() {
    FormulaNode n = unary();
    while (take('%')) {
      FormulaNode p;
      p.kind = FormulaNode::Kind::Percent;
      p.args.push_back(std::move(n));
      n = std::move(p);
    }
    return n;
  }
  FormulaNode unary() {
    Depth d(depth_);
    if (next('-') || next('+')) {
      FormulaNode n;
      n.kind = FormulaNode::Kind::Unary;
      n.op = static_cast<char>(s_[at_++]);
      n.args.push_back(unary());
      return n;
    }
    return primary();
  }

  FormulaNode primary() {
    if (at_ >= s_.size()) throw NotTaken{};
    const char16_t c = s_[at_];
    if (take('(')) {
      FormulaNode n;
      n.kind = FormulaNode::Kind::Paren;
      n.args.push_back(comparison());
      if (!take(')')) throw NotTaken{};
      return n;
    }
    if (c == '"') return text();
    if (isDigit(c) || c == '.') return number();
    if (isLetter(c) || c == '$') return word();
    throw NotTaken{};  // spaces, error values, arrays, names in quotes ...
  }

  FormulaNode text() {
    ++at_;
    FormulaNode n;
    n.kind = FormulaNode::Kind::Text;
    for (;;) {
      if (at_ >= s_.size()) throw NotTaken{};
      const char16_t c = s_[at_++];
      if (c == '"') {
        if (!take('"')) break;
      }
      n.text += c;
    }
    if (n.text.size() > 255) throw NotTaken{};  // what a PtgStr holds
    return n;
  }

  FormulaNode number() {
    std::string digits;
    const auto run = [&] {
      const std::size_t from = at_;
      while (at_ < s_.size() && isDigit(s_[at_])) digits += static_cast<char>(s_[at_++]);
      return at_ > from;
    };
    bool any = run();
    if (take('.')) {
      digits += '.';
      any = run() || any;
    }
    if (!any) throw NotTaken{};
    if (next('e') || next('E')) {
      ++at_;
      digits += 'e';
      if (next('+') || next('-')) digits += static_cast<char>(s_[at_++]);
      if (!run()) throw NotTaken{};
    }
    // A number runs into no name or reference: 1A, 1:1, 1.2.3.
    if (at_ < s_.size() && (isNameChar(s_[at_]) || s_[at_] == ':')) throw NotTaken{};
    FormulaNode n;
    n.number = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(n.number) || std::fabs(n.number) > 9.99999999999999e307) throw NotTaken{};
    if (n.number != 0 && std::fabs(n.number) < std::numeric_limits<double>::min()) throw NotTaken{};
    return n;
  }

  // A cell reference such as $B$12 within the sheet; nullopt for anything else.
  static std::optional<CsvCellRef> cellRef(std::u16string_view w) {
    CsvCellRef r;
    std::size_t i = 0;
    if (i < w.size() && w[i] == '$') {
      r.columnRelative = false;
      ++i;
    }
    unsigned column = 0;
    const std::size_t letters = i;
    while (i < w.size() && isLetter(w[i]) && i - letters < 3) column = column * 26 + (upper(w[i++]) - 'A' + 1);
    if (i == letters || column == 0 || column - 1 > kLastColumn) return std::nullopt;
    if (i < w.size() && w[i] == '$') {
      r.rowRelative = false;
      ++i;
    }
    if (i >= w.size() || w[i] == '0') return std::nullopt;
    unsigned long row = 0;
    for (; i < w.size(); ++i) {
      if (!isDigit(w[i]) || row > kLastRow + 1ul) return std::nullopt;
      row = row * 10 + (w[i] - '0');
    }
    if (row == 0 || row - 1 > kLastRow) return std::nullopt;
    r.column = static_cast<std::uint16_t>(column - 1);
    r.row = static_cast<std::uint16_t>(row - 1);
    return r;
  }

  FormulaNode word() {
    const std::size_t from = at_;
    while (at_ < s_.size() && isNameChar(s_[at_])) ++at_;
    const std::u16string_view w = s_.substr(from, at_ - from);
    if (take('(')) return call(w);
    if (const auto r = cellRef(w)) {
      FormulaNode n;
      n.kind = FormulaNode::Kind::Ref;
      n.first = *r;
      if (take(':')) {
        const std::size_t second = at_;
        while (at_ < s_.size() && isNameChar(s_[at_])) ++at_;
        const auto last = cellRef(s_.substr(second, at_ - second));
        // Excel turns a range written from its bottom or right around;
        // only ranges written from their top left corner are taken.
        if (!last || last->row < r->row || last->column < r->column) throw NotTaken{};
        n.kind = FormulaNode::Kind::Area;
        n.last = *last;
      }
      return n;
    }
    std::string name;
    for (char16_t c : w) name += static_cast<char>(upper(c));
    if (name == "TRUE" || name == "FALSE") {
      FormulaNode n;
      n.kind = FormulaNode::Kind::Boolean;
      n.number = name == "TRUE" ? 1 : 0;
      return n;
    }
    throw NotTaken{};  // a defined name, a reference beyond the sheet
  }

  FormulaNode call(std::u16string_view w) {
    std::string name;
    for (char16_t c : w) {
      if (c > 0x7F) throw NotTaken{};
      name += static_cast<char>(upper(c));
    }
    FormulaNode n;
    n.kind = FormulaNode::Kind::Call;
    for (const CsvFunction& f : kFunctions)
      if (name == f.name) n.function = &f;
    if (!n.function) throw NotTaken{};
    if (!take(')')) {
      do {
        // An argument left out (SUM(1,)) is not taken.
        if (next(',') || next(')')) throw NotTaken{};
        n.args.push_back(comparison());
      } while (take(','));
      if (!take(')')) throw NotTaken{};
    }
    const int count = static_cast<int>(n.args.size());
    if (count < n.function->minArgs || count > n.function->maxArgs) throw NotTaken{};
    return n;
  }

  std::u16string_view s_;
  std::size_t at_ = 0;
  int depth_ = 0;
};

// ---- tokens ----

// Token classes of a cell's formula: a reference where a function takes
// one, a value everywhere else. Functions and operators keep the value
// class they return; cell formulas need no array class.
enum Class : std::uint8_t { kRef = 0x20, kValue = 0x40 };

Class classOf(char c) { return c == 'R' ? kRef : kValue; }

void pushDouble(Bytes& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint16_t columnField(const CsvCellRef& r) {
  return static_cast<std::uint16_t>(r.column | (r.columnRelative ? 0x4000 : 0) | (r.rowRelative ? 0x8000 : 0));
}

struct Unwritable {};

class TokenWriter {
 public:
  Bytes out;

  // `wanted`: the class of the operand or argument the node stands for.
  void write(const FormulaNode& n, Class wanted) {
    using K = FormulaNode::Kind;
    switch (n.kind) {
      case K::Number:
        if (n.number >= 0 && n.number <= 65535 && n.number == std::floor(n.number) && !std::signbit(n.number)) {
          out.push_back(0x1E);
          push16(out, static_cast<std::uint16_t>(n.number));
        } else {
          out.push_back(0x1F);
          pushDouble(out, n.number);
        }
        return;
      case K::Text: {
        out.push_back(0x17);
        pushShortString(out, n.text);
        return;
      }
      case K::Boolean:
        out.push_back(0x1D);
        out.push_back(n.number != 0 ? 1 : 0);
        return;
      case K::Ref:
        out.push_back(static_cast<std::uint8_t>(0x04 | wanted));
        push16(out, n.first.row);
        push16(out, columnField(n.first));
        return;
      case K::Area:
        // A range gives one value only through an intersection with the
        // formula's cell, or an array: neither is taken.
        if (wanted != kRef) throw Unwritable{};
        out.push_back(0x25);
        push16(out, n.first.row);
        push16(out, n.last.row);
        push16(out, columnField(n.first));
        push16(out, columnField(n.last));
        return;
      case K::Paren:
        // Parentheses only group: what they hold stands where they do.
        write(n.args[0], wanted);
        out.push_back(0x15);
        return;
      case K::Unary:
      case K::Percent:
      case K::Binary:
        // Operators want the values of their operands.
        for (const FormulaNode& a : n.args) write(a, kValue);
        out.push_back(opcode(n));
        return;
      case K::Call:
        call(n, wanted);
        return;
    }
  }

 private:
  static std::uint8_t opcode(const FormulaNode& n) {
    using K = FormulaNode::Kind;
    if (n.kind == K::Percent) return 0x14;
    if (n.kind == K::Unary) return n.op == '-' ? 0x13 : 0x12;
    switch (n.op) {
      case '+': return 0x03;
      case '-': return 0x04;
      case '*': return 0x05;
      case '/': return 0x06;
      case '^': return 0x07;
      case '&': return 0x08;
      case '<': return 0x09;
      case 'l': return 0x0A;
      case '=': return 0x0B;
      case 'g': return 0x0C;
      case '>': return 0x0D;
      default: return 0x0E;  // <>
    }
  }

  void attr(std::uint8_t kind, std::uint16_t value) {
    out.push_back(0x19);
    out.push_back(kind);
    push16(out, value);
  }

  void call(const FormulaNode& n, Class wanted) {
    const CsvFunction& f = *n.function;
    const auto argClass = [&](std::size_t i) {
      const std::size_t count = std::strlen(f.argClasses);
      return classOf(f.argClasses[i < count ? i : count - 1]);
    };
    const std::size_t argc = n.args.size();
    if (f.id == CsvFunctionId::If) {
      // IF jumps over the branch it does not take.
      write(n.args[0], argClass(0));
      const std::size_t ifAt = out.size();
      attr(0x02, 0);
      write(n.args[1], argClass(1));
      const std::size_t gotoTrue = out.size();
      attr(0x08, 0);
      put16(out, ifAt + 2, static_cast<std::uint16_t>(out.size() - ifAt - 4));
      std::size_t gotoFalse = 0;
      if (argc == 3) {
        write(n.args[2], argClass(2));
        gotoFalse = out.size();
        attr(0x08, 0);
      }
      // IF gives what its branch gives: a reference where one is wanted.
      funcVar(f, argc, wanted);
      // A jump counts from behind its own token to behind IF's, less one.
      put16(out, gotoTrue + 2, static_cast<std::uint16_t>(out.size() - gotoTrue - 5));
      if (argc == 3) put16(out, gotoFalse + 2, static_cast<std::uint16_t>(out.size() - gotoFalse - 5));
      return;
    }
    for (std::size_t i = 0; i < argc; ++i) write(n.args[i], argClass(i));
    if (f.id == CsvFunctionId::Sum && argc == 1) {
      attr(0x10, 0);  // Excel writes a SUM of one argument so
    } else if (f.minArgs == f.maxArgs) {
      out.push_back(static_cast<std::uint8_t>(0x01 | kValue));
      push16(out, f.excelIndex);
    } else {
      funcVar(f, argc, kValue);
    }
  }

  void funcVar(const CsvFunction& f, std::size_t argc, Class cls) {
    out.push_back(static_cast<std::uint8_t>(0x02 | cls));
    out.push_back(static_cast<std::uint8_t>(argc));
    push16(out, f.excelIndex);
  }
};

}  // namespace

std::optional<FormulaNode> parseCsvFormula(std::u16string_view field) {
  // Longer formulas are rare; the bound keeps their trees shallow.
  if (field.size() < 2 || field.size() > kMaxFormula || field[0] != '=') return std::nullopt;
  try {
    return Parser(field.substr(1)).formula();
  } catch (const NotTaken&) {
    return std::nullopt;
  }
}

std::optional<Bytes> formulaTokens(const FormulaNode& formula) {
  TokenWriter w;
  try {
    w.write(formula, kValue);
  } catch (const Unwritable&) {
    return std::nullopt;
  }
  if (w.out.size() > kMaxTokens) return std::nullopt;
  return std::move(w.out);
}

}  // namespace velumar::xls
