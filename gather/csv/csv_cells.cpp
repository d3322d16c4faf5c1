#include "csv_cells.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "local_time.h"
#include "shift_jis.h"
#include "unicode_text.h"

namespace velumar::csv {

namespace {

constexpr char16_t kYen = 0xFFE5;  // the full-width yen sign, the currency sign of the Japanese locale

std::u16string fromUtf8(std::string_view s) { return text::utf16Of(s); }

std::u16string fromUtf16(std::string_view s, bool bigEndian) {
  std::u16string out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    out += static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
  }
  return out;
}

// ---- typing a field ----

bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

// A field's characters as the number scanner reads them: full-width digits
// as ASCII digits, and full-width separators and signs (，－．／) as ASCII
// where a full-width digit follows them, in `buffer` where there are any;
// nullopt for a field no number, date or time can be read from.
std::optional<std::u16string_view> scannable(std::u16string_view s, std::u16string& buffer) {
  const auto fullWidthDigit = [](char16_t c) { return c >= 0xFF10 && c <= 0xFF19; };
  bool wide = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (fullWidthDigit(c)) wide = true;
    else if (c >= 0xFF0C && c <= 0xFF0F) wide = true;  // ，－．／
    else if (!(c < 0x80 || c == kYen || c == u'年' || c == u'月' || c == u'日' || c == u'午' || c == u'前' || c == u'後'))
      return std::nullopt;
    if (c >= 0xFF0C && c <= 0xFF0F && (i + 1 >= s.size() || !fullWidthDigit(s[i + 1]))) return std::nullopt;
  }
  if (!wide) return s;
  buffer.clear();
  for (char16_t c : s) buffer += c >= 0xFF0C && c <= 0xFF19 ? static_cast<char16_t>(c - 0xFF00 + 0x20) : c;
  return std::u16string_view(buffer);
}

// Reads a run of ASCII digits at `at`, no more than `most`; false if none.
bool digits(std::u16string_view s, size_t& at, std::string& into, size_t most = std::u16string_view::npos) {
  const size_t from = at;
  while (at < s.size() && isDigit(s[at]) && at - from < most) into += static_cast<char>(s[at++]);
  return at > from && (at >= s.size() || !isDigit(s[at]) || most == std::u16string_view::npos);
}

long digitValue(const std::string& d) {
  long v = 0;
  for (char c : d) v = v > 100000000 ? v : v * 10 + (c - '0');
  return v;
}

void skipSpaces(std::u16string_view s, size_t& at) {
  while (at < s.size() && s[at] == ' ') ++at;
}

const std::u16string kScientific = u"0.00E+00";
const std::u16string kPercent = u"0%";
const std::u16string kYenFormat = u"[$\uFFE5-411]#,##0;[RED]\\-[$\uFFE5-411]#,##0";
const std::u16string kOutOfRange = u"@";  // what the office leaves on a number too small for a double
const std::u16string kFraction = u"# ?/?";
const std::u16string kDate = u"[$-411]yyyy/m/d";
const std::u16string kTime = u"hh:mm:ss";
const std::u16string kLongTime = u"[hh]:mm:ss";
const std::u16string kTimeFraction = u"[hh]:mm:ss.00";
const std::u16string kDateTime = u"[$-411]yyyy/m/d\\ h:mm";
const std::u16string kIsoDateTime = u"[$-411]yyyy\\-mm\\-dd\\ hh:mm:ss";
const std::u16string kIsoDateTimeFraction = u"[$-411]yyyy\\-mm\\-dd\\ hh:mm:ss.000";
const std::u16string kIsoDateTimeT = u"[$-411]yyyy\\-mm\\-dd\\Thh:mm:ss";

CellValue numberValue(double v, std::u16string_view format = {}) { return {CellValue::Kind::Number, v, format}; }

// Numbers: signs in front, behind or as parentheses, thousands separators
// every three digits, a decimal point, an exponent, a percent sign or the
// yen sign in front or behind.
std::optional<CellValue> number(std::u16string_view s) {
  size_t at = 0;
  int signs = 0;
  bool negative = false, paren = false, yen = false, percent = false, trailingSign = false;
  // in front: '(', a sign, the yen sign, spaces
  for (;;) {
    skipSpaces(s, at);
    if (at >= s.size()) return std::nullopt;
    const char16_t c = s[at];
    if (c == '(' && !paren && signs == 0) {
      paren = negative = true;
      ++signs;
    } else if ((c == '-' || c == '+') && signs == 0) {
      negative = c == '-';
      ++signs;
    } else if (c == kYen && !yen) {
      yen = true;
    } else if (c == '(' || c == '-' || c == '+' || c == kYen) {
      return std::nullopt;
    } else {
      break;
    }
    ++at;
  }
  std::string text, part;
  // digits, in groups of three behind the first
  if (digits(s, at, part)) {
    text += part;
    bool grouped = false;
    while (at + 1 < s.size() && s[at] == ',') {
      if (!grouped && part.size() > 3) return std::nullopt;
      grouped = true;
      ++at;
      part.clear();
      if (!digits(s, at, part) || part.size() != 3) return std::nullopt;
      text += part;
    }
  }
  const bool whole = !text.empty();
  bool fraction = false;
  if (at < s.size() && s[at] == '.') {
    ++at;
    text += '.';
    part.clear();
    fraction = digits(s, at, part);
    text += part;
  }
  if (!whole && !fraction) return std::nullopt;
  bool exponent = false;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    text += 'e';
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) text += static_cast<char>(s[at++]);
    part.clear();
    if (!digits(s, at, part)) return std::nullopt;
    text += part;
    exponent = true;
  }
  // behind: spaces, '%', a sign, the yen sign, ')'
  bool closed = false;
  for (;;) {
    skipSpaces(s, at);
    if (at >= s.size()) break;
    const char16_t c = s[at];
    if (c == '%' && !percent) {
      percent = true;
    } else if ((c == '-' || c == '+') && signs == 0) {
      negative = c == '-';
      trailingSign = true;
      ++signs;
    } else if (c == kYen && !yen) {
      yen = true;
    } else if (c == ')' && paren && !closed) {
      closed = true;
    } else {
      return std::nullopt;
    }
    ++at;
  }
  if (paren != closed) return std::nullopt;
  if (percent && (paren || trailingSign || yen || exponent)) return std::nullopt;
  if (yen && exponent) return std::nullopt;

  errno = 0;
  double value = std::strtod(text.c_str(), nullptr);
  if (std::isinf(value)) return std::nullopt;  // Excel keeps such a field as text
  if (negative) value = -value;
  if (percent) value /= 100;
  // Too small for a double: the office reads 0, leaving it in the text format.
  if (errno == ERANGE || (value != 0 && std::fabs(value) < 2.2250738585072014e-308)) return numberValue(0, kOutOfRange);
  if (value == 0) value = 0;  // no negative zero
  return numberValue(value, yen ? kYenFormat : percent ? kPercent : exponent ? kScientific : std::u16string_view());
}

// A whole number, a space or more and a fraction: "1 1/2".
std::optional<CellValue> mixedFraction(std::u16string_view s) {
  size_t at = 0;
  const bool negative = at < s.size() && s[at] == '-';
  if (negative) ++at;
  std::string whole, numerator, denominator;
  if (!digits(s, at, whole) || at >= s.size() || s[at] != ' ') return std::nullopt;
  skipSpaces(s, at);
  if (!digits(s, at, numerator) || at >= s.size() || s[at] != '/') return std::nullopt;
  ++at;
  if (!digits(s, at, denominator) || at != s.size()) return std::nullopt;
  const double d = std::strtod(denominator.c_str(), nullptr);
  if (d == 0) return std::nullopt;
  const double v = std::strtod(whole.c_str(), nullptr) + std::strtod(numerator.c_str(), nullptr) / d;
  return numberValue(negative ? -v : v, kFraction);
}

struct Time {
  double seconds = 0;  // from midnight, fractions included
  long hours = 0;
  bool fraction = false, negative = false;
};

// "H:MM", "H:MM:SS", "H:MM:SS.ff", with 午前 or 午後 behind; alone, also
// "H:" and a sign in front.
std::optional<Time> time(std::u16string_view s, bool alone) {
  size_t at = 0;
  Time t;
  if (alone && at < s.size() && (s[at] == '-' || s[at] == '+')) t.negative = s[at++] == '-';
  std::string h, m, sec, frac;
  if (!digits(s, at, h) || at >= s.size() || s[at] != ':') return std::nullopt;
  ++at;
  t.hours = digitValue(h);
  if (h.size() > 9) return std::nullopt;
  long minutes = 0, secs = 0;
  if (at == s.size()) {
    if (!alone || t.negative) return std::nullopt;
  } else {
    if (!digits(s, at, m, 2) || (minutes = digitValue(m)) > 59) return std::nullopt;
    if (at < s.size() && s[at] == ':') {
      ++at;
      if (!digits(s, at, sec, 2) || (secs = digitValue(sec)) > 59) return std::nullopt;
      if (at < s.size() && s[at] == '.') {
        ++at;
        if (!digits(s, at, frac)) return std::nullopt;
        t.fraction = true;
      }
    }
  }
  skipSpaces(s, at);
  if (at < s.size()) {
    const std::u16string_view rest = s.substr(at);
    if ((rest != u"午前" && rest != u"午後") || t.negative || t.hours > 12) return std::nullopt;
    if (t.hours == 12) t.hours = 0;
    if (rest == u"午後") t.hours += 12;
  }
  t.seconds = static_cast<double>(t.hours * 3600 + minutes * 60 + secs);
  if (t.fraction) t.seconds += std::strtod(("0." + frac).c_str(), nullptr);
  return t;
}

bool leapYear(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

long daysInMonth(long y, long m) {
  static const long days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days from 1 March of year 0 (proleptic Gregorian) to the date.
long dayNumber(long y, long m, long d) {
  if (m < 3) {
    --y;
    m += 12;
  }
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + d - 1;
}

// Excel's serial number of a date, with its 29 February 1900; nullopt for
// a date that is not one or lies outside 1900-9999.
std::optional<double> serial(long y, long m, long d) {
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
  if (y == 1900 && m == 2 && d == 29) return 60.0;
  if (d > daysInMonth(y, m)) return std::nullopt;
  long n = dayNumber(y, m, d) - dayNumber(1899, 12, 31);
  if (n >= 60) ++n;  // the day Excel counts in 1900 that was not
  return static_cast<double>(n);
}

// Years of one or two digits are 1930-2029.
long fullYear(const std::string& digits) {
  const long y = digitValue(digits);
  if (digits.size() > 2) return y;
  return y < 30 ? 2000 + y : 1900 + y;
}

struct Date {
  double serial = 0;
  bool iso = false;  // year-month-day with dashes and a four-digit year
};

// "Y/M/D" with '/', '-' or '.', "M/D" with '/' or '-' (this year), "Y年M月D日"
// and "M月D日"; `withTime`: the date of a date with a time, where '.' does
// not separate.
std::optional<Date> date(std::u16string_view s, int currentYear, bool withTime) {
  size_t at = 0;
  std::string a, b, c;
  if (!digits(s, at, a)) return std::nullopt;
  if (at < s.size() && (s[at] == u'年' || s[at] == u'月')) {
    long y = currentYear;
    if (s[at] == u'年') {
      if (a.size() > 4) return std::nullopt;
      y = fullYear(a);
      ++at;
      if (!digits(s, at, b, 2) || at >= s.size() || s[at] != u'月') return std::nullopt;
    } else {
      if (a.size() > 2) return std::nullopt;
      b = a;
    }
    ++at;
    if (!digits(s, at, c, 2) || at >= s.size() || s[at] != u'日' || at + 1 != s.size()) return std::nullopt;
    const auto n = serial(y, digitValue(b), digitValue(c));
    if (!n) return std::nullopt;
    return Date{*n, false};
  }
  if (at >= s.size()) return std::nullopt;
  const char16_t sep = s[at];
  if (sep != '/' && sep != '-' && (sep != '.' || withTime)) return std::nullopt;
  ++at;
  if (!digits(s, at, b, 2)) return std::nullopt;
  if (at == s.size()) {
    if (sep == '.' || a.size() > 2) return std::nullopt;
    const auto n = serial(currentYear, digitValue(a), digitValue(b));
    if (!n) return std::nullopt;
    return Date{*n, false};
  }
  if (s[at] != sep) return std::nullopt;
  ++at;
  if (!digits(s, at, c, 2) || at != s.size() || a.size() > 4) return std::nullopt;
  const auto n = serial(fullYear(a), digitValue(b), digitValue(c));
  if (!n) return std::nullopt;
  return Date{*n, sep == '-' && a.size() == 4};
}

std::optional<CellValue> timeValue(std::u16string_view s) {
  const auto t = time(s, true);
  if (!t) return std::nullopt;
  const double v = (t->negative ? -t->seconds : t->seconds) / 86400;
  const std::u16string& format = t->fraction ? kTimeFraction : t->negative || t->hours >= 24 ? kLongTime : kTime;
  return numberValue(v == 0 ? 0 : v, format);
}

// A date, spaces (or a 'T' behind a date with dashes) and a time.
std::optional<CellValue> dateTime(std::u16string_view s, int currentYear) {
  size_t cut = s.find(' ');
  bool letterT = false;
  if (cut == std::u16string_view::npos) {
    cut = s.find('T');
    letterT = true;
    if (cut == std::u16string_view::npos) return std::nullopt;
  }
  const auto d = date(s.substr(0, cut), currentYear, true);
  if (!d || (letterT && !d->iso)) return std::nullopt;
  size_t at = cut + 1;
  if (!letterT) skipSpaces(s, at);
  const auto t = time(s.substr(at), false);
  if (!t) return std::nullopt;
  const std::u16string& format = letterT ? kIsoDateTimeT
                                 : d->iso ? (t->fraction ? kIsoDateTimeFraction : kIsoDateTime)
                                          : kDateTime;
  return numberValue(d->serial + t->seconds / 86400, format);
}

bool equalsIgnoringCase(std::u16string_view s, std::u16string_view upper) {
  if (s.size() != upper.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if ((s[i] >= 'a' && s[i] <= 'z' ? s[i] - 32 : s[i]) != upper[i]) return false;
  return true;
}

}  // namespace

std::size_t byteOrderMarkLength(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) return 2;
  return encoding == TextEncoding::Utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

std::u16string decodedPart(std::string_view part, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf16Le:
      return fromUtf16(part, false);
    case TextEncoding::Utf16Be:
      return fromUtf16(part, true);
    case TextEncoding::Utf8:
      return fromUtf8(part);
    case TextEncoding::ShiftJis:
      return fromShiftJis(part);
  }
  return {};
}

std::u16string decodedText(std::string_view bytes, TextEncoding encoding) {
  return decodedPart(bytes.substr(std::min(bytes.size(), byteOrderMarkLength(bytes, encoding))), encoding);
}

CellValue typedValue(std::u16string_view field, int currentYear) {
  const CellValue text{CellValue::Kind::Text, 0, {}};
  size_t first = 0, last = field.size();
  while (first < last && field[first] == ' ') ++first;
  while (last > first && field[last - 1] == ' ') --last;
  const std::u16string_view trimmed = field.substr(first, last - first);
  if (trimmed.empty()) return text;
  if (field.size() > 1 && field[0] == '=') return {CellValue::Kind::Formula, 0, {}};
  if (equalsIgnoringCase(trimmed, u"TRUE")) return {CellValue::Kind::Boolean, 1, {}};
  if (equalsIgnoringCase(trimmed, u"FALSE")) return {CellValue::Kind::Boolean, 0, {}};
  // Whole numbers of up to 15 digits, most fields of most files, are exact
  // in a double and need no scanner.
  const size_t sign = trimmed[0] == '-' ? 1 : 0;
  if (trimmed.size() > sign && trimmed.size() - sign <= 15 &&
      std::all_of(trimmed.begin() + static_cast<std::ptrdiff_t>(sign), trimmed.end(), isDigit)) {
    double v = 0;
    for (size_t i = sign; i < trimmed.size(); ++i) v = v * 10 + (trimmed[i] - '0');
    return numberValue(sign && v != 0 ? -v : v);
  }
  // So are decimals of up to 15 digits: their digits and the power of ten
  // are exact in a double, and so the quotient is the scanner's value.
  if (const size_t point = trimmed.find('.'); point != std::u16string_view::npos && point > sign &&
                                              point + 1 < trimmed.size() && trimmed.size() - sign - 1 <= 15) {
    const auto allDigits = [](std::u16string_view d) { return std::all_of(d.begin(), d.end(), isDigit); };
    if (allDigits(trimmed.substr(sign, point - sign)) && allDigits(trimmed.substr(point + 1))) {
      static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
      double m = 0;
      for (size_t i = sign; i < trimmed.size(); ++i)
        if (i != point) m = m * 10 + (trimmed[i] - '0');
      const double v = m / kPowers[trimmed.size() - point - 1];
      return numberValue(sign && v != 0 ? -v : v);
    }
  }
  std::u16string buffer;
  const auto s = scannable(trimmed, buffer);
  if (!s) return text;
  if (auto v = number(*s)) return *v;
  const bool ascii = trimmed.find_first_of(u"\uFF10\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16\uFF17\uFF18\uFF19") ==
                     std::u16string_view::npos;
  if (ascii)
    if (auto v = mixedFraction(*s)) return *v;
  if (auto v = timeValue(*s)) return *v;
  if (auto d = date(*s, currentYear, false)) return numberValue(d->serial, kDate);
  if (auto v = dateTime(*s, currentYear)) return *v;
  return text;
}

int thisYear() { return localTime(std::time(nullptr)).tm_year + 1900; }

}  // namespace velumar::csv
