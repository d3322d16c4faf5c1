// A CSV formula's value, and the conversions that Excel and the office make
// alike (a number as text, rounding); where they may not, NotCertain.
// Internal to the CSV formulas' files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace velumar::xls::csv_values {

// Where Excel's and the office's values might differ, or this engine cannot
// tell: the sheet goes to the office.
struct NotCertain {
  const char* why;
};

constexpr std::uint8_t kDiv0 = 0x07, kValueError = 0x0F;
constexpr std::size_t kMaxText = 32767;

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

inline bool hasDigit(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); });
}

// Whether a character has no upper or lower case: ASCII, Japanese script.
inline bool caseless(char16_t c) {
  return c < 0x80 || (c >= 0x3000 && c <= 0x30FF && c != 0x3000) || (c >= 0x3400 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF61 && c <= 0xFF9F) || (c >= 0xAC00 && c <= 0xD7A3);
}
inline bool hasSurrogates(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
}
inline char16_t foldAscii(char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c - 'A' + 'a') : c; }

// A number as Excel and the office both turn it into text: whole numbers,
// and decimals of up to 15 digits shown without an exponent.
std::u16string numberText(double v);

enum class Rounding { Nearest, Up, Down };

// ROUND, ROUNDUP and ROUNDDOWN: Excel and the office round the decimal
// digits a number shows; taken where its 15 digits and the digits that
// give it back exactly round alike.
double rounded(double v, double placesValue, Rounding mode);

}  // namespace velumar::xls::csv_values
