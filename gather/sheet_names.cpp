#include "sheet_names.h"

#include <algorithm>

#include <string_view>

#include "unicode_text.h"

namespace velumar::sheets {

namespace {

// The UTF-16 of a name, where a malformed byte stands for itself as a lone
// surrogate, which no character is: such names compare apart.
std::u16string codeUnits(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const text::CodePoint c = text::codePointAt(s, i);
    if (c.valid)
      out += text::utf16Of(s.substr(i, c.length));
    else
      out.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(s[i])));
    i += c.length;
  }
  return out;
}

constexpr std::string_view kRefusedInName = ":\\/?*[]";

// Control characters (C0, DEL and C1) have no place in a name a user reads
// on a tab, whatever file name they came from.
bool controlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool refusedInName(char32_t c) {
  return controlCharacter(c) || (c < 0x80 && kRefusedInName.find(static_cast<char>(c)) != std::string_view::npos);
}

// The name with each character refused in a sheet name replaced by "_".
std::string withRefusedReplaced(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const text::CodePoint c = text::codePointAt(name, i);
    if (c.valid && refusedInName(c.value))
      out += '_';
    else
      out.append(name, i, c.length);
    i += c.length;
  }
  return out;
}

}  // namespace

bool sameSheetName(const std::string& a, const std::string& b) { return text::sameName(codeUnits(a), codeUnits(b)); }

int utf16Length(const std::string& s) {
  int units = 0;
  for (size_t i = 0; i < s.size();) {
    const text::CodePoint c = text::codePointAt(s, i);
    units += c.valid && c.value > 0xFFFF ? 2 : 1;
    i += c.length;
  }
  return units;
}

std::string utf16Prefix(const std::string& s, int units) {
  size_t i = 0;
  int used = 0;
  while (i < s.size()) {
    const text::CodePoint c = text::codePointAt(s, i);
    const int cost = c.valid && c.value > 0xFFFF ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    i += c.length;
  }
  return s.substr(0, i);
}

bool acceptableSheetName(const std::string& name) {
  if (name.empty() || utf16Length(name) > kMaxSheetName) return false;
  if (name.front() == '\'' || name.back() == '\'') return false;
  for (size_t i = 0; i < name.size();) {
    const text::CodePoint c = text::codePointAt(name, i);
    if (c.valid && refusedInName(c.value)) return false;
    i += c.length;
  }
  return true;
}

std::string textSheetName(const std::string& fileStem) {
  return bookSheetName(fileStem, 1, 1, [](const std::string&) { return false; });
}

std::string copyName(const std::string& name, const NameTaken& taken, int* nextNumber) {
  if (!taken(name)) return name;
  for (int k = nextNumber ? std::max(*nextNumber, 2) : 2;; ++k) {
    const std::string suffix = " (" + std::to_string(k) + ")";
    std::string candidate = utf16Prefix(name, kMaxSheetName - utf16Length(suffix)) + suffix;
    if (!taken(candidate)) {
      if (nextNumber) *nextNumber = k + 1;
      return candidate;
    }
  }
}

std::string bookSheetName(const std::string& book, std::int32_t sheetCount, std::int32_t position,
                          const NameTaken& takenByOther) {
  std::string base = withRefusedReplaced(book);
  // Excel also refuses a name that starts or ends with an apostrophe.
  if (!base.empty() && base.front() == '\'') base.front() = '_';
  if (!base.empty() && base.back() == '\'') base.back() = '_';
  if (base.empty()) base = "_";

  const std::string suffix = sheetCount <= 1 ? std::string() : "(" + std::to_string(position) + ")";
  const int room = kMaxSheetName - utf16Length(suffix);
  std::string candidate = utf16Prefix(base, room) + suffix;
  // Shortening may have left an apostrophe at the end.
  if (suffix.empty() && candidate.back() == '\'') candidate.back() = '_';
  for (int k = 2; takenByOther(candidate); ++k) {
    const std::string tie = " (" + std::to_string(k) + ")";
    candidate = utf16Prefix(base, room - utf16Length(tie)) + tie + suffix;
  }
  return candidate;
}

}  // namespace velumar::sheets
