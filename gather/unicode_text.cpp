#include "unicode_text.h"

#include <algorithm>
#include <iterator>

#include "case_folding_table.h"

namespace velumar::text {

namespace {

bool highSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool lowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUtf16(char32_t cp, std::u16string& out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// The code point at `i` of UTF-16 text, a pair taken as one; `length` gets
// its units. A lone surrogate stands for itself.
char32_t codePointAt(std::u16string_view text, std::size_t i, std::size_t& length) {
  const char32_t c = text[i];
  if (highSurrogate(c) && i + 1 < text.size() && lowSurrogate(text[i + 1])) {
    length = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  length = 1;
  return c;
}

}  // namespace

CodePoint codePointAt(std::string_view utf8, std::size_t at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  if (lead < 0x80) return {lead, 1, true};
  const std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > utf8.size()) return {lead, 1, false};
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(utf8[at + k]);
    if ((next & 0xC0) != 0x80) return {lead, 1, false};
    cp = (cp << 6) | (next & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {lead, 1, false};
  return {cp, length, true};
}

std::u16string utf16Of(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {  // most text
      out.push_back(static_cast<char16_t>(utf8[i++]));
      continue;
    }
    const CodePoint c = codePointAt(utf8, i);
    appendUtf16(c.valid ? c.value : U'\uFFFD', out);
    i += c.length;
  }
  return out;
}

std::string utf8Of(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size();) {
    std::size_t length = 1;
    char32_t cp = codePointAt(utf16, i, length);
    if (highSurrogate(cp) || lowSurrogate(cp)) cp = 0xFFFD;
    i += length;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string_view utf16Prefix(std::u16string_view text, std::size_t units) {
  if (units >= text.size()) return text;
  if (units > 0 && highSurrogate(text[units - 1]) && lowSurrogate(text[units])) --units;
  return text.substr(0, units);
}

char32_t foldedCase(char32_t c) {
  using detail::kFoldingRuns;
  // ASCII first: most names are.
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
  const auto run = std::upper_bound(std::begin(kFoldingRuns), std::end(kFoldingRuns), c,
                                    [](char32_t value, const detail::FoldingRun& r) { return value < r.first; });
  if (run == std::begin(kFoldingRuns)) return c;
  const detail::FoldingRun& r = *std::prev(run);
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

std::u16string foldedName(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = 1;
    const char32_t cp = codePointAt(name, i, length);
    appendUtf16(foldedCase(cp), out);
    i += length;
  }
  return out;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
  // Folding keeps a code point's number of units, so names of different
  // lengths differ.
  return a.size() == b.size() && foldedName(a) == foldedName(b);
}

}  // namespace velumar::text
