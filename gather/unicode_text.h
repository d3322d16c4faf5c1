// Text as Excel counts and compares it: UTF-8 (the program's own text) to
// and from UTF-16 (what workbooks store), and the one folding of case under
// which Excel takes two sheet names, or two defined names, as the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velumar::text {

// The character whose UTF-8 starts at `at`: its code point and bytes.
// A malformed sequence (a stray byte, a cut one, an overlong form, a
// surrogate, beyond U+10FFFF) is one invalid byte.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = false;
};
CodePoint codePointAt(std::string_view utf8, std::size_t at);

// UTF-16 code units of a UTF-8 string and back; what is malformed becomes
// U+FFFD.
std::u16string utf16Of(std::string_view utf8);
std::string utf8Of(std::u16string_view utf16);

// The most of `text` that fits `units` UTF-16 code units without cutting a
// surrogate pair in two.
std::u16string_view utf16Prefix(std::u16string_view text, std::size_t units);

// Names folded as Excel ignores their case: every letter of every script
// that has case, full-width Latin too, as Unicode's simple case folding
// maps them (one code point to one; a surrogate pair stays a pair). Equal
// folded forms are names Excel takes as the same.
char32_t foldedCase(char32_t c);
std::u16string foldedName(std::u16string_view name);
bool sameName(std::u16string_view a, std::u16string_view b);

}  // namespace velumar::text
