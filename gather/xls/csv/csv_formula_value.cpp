// A number as text and rounded, as Excel and the office both do it.
#include "csv_formula_value.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velumar::xls::csv_values {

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

namespace {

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

}  // namespace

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

}  // namespace velumar::xls::csv_values
