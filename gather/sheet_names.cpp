#include "sheet_names.h"

#include <algorithm>

#include <string_view>
#include <vector>

namespace velumar::sheets {

namespace {

// Decodes UTF-8 into code points; malformed bytes count as themselves.
std::vector<char32_t> codePoints(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len == 1 || i + len > s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The length in bytes of the UTF-8 sequence that starts with byte c.
size_t sequenceLength(unsigned char c) {
  return c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
}

char32_t fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= U'Ａ' && c <= U'Ｚ') return c + 0x20;  // full-width Latin
  return c;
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
    const size_t len = std::min(sequenceLength(static_cast<unsigned char>(name[i])), name.size() - i);
    const std::vector<char32_t> c = codePoints(std::string_view(name).substr(i, len));
    if (c.size() == 1 && refusedInName(c.front()))
      out += '_';
    else
      out.append(name, i, len);
    i += len;
  }
  return out;
}

}  // namespace

bool sameSheetName(const std::string& a, const std::string& b) {
  const auto ca = codePoints(a), cb = codePoints(b);
  if (ca.size() != cb.size()) return false;
  for (size_t i = 0; i < ca.size(); ++i)
    if (fold(ca[i]) != fold(cb[i])) return false;
  return true;
}

int utf16Length(const std::string& s) {
  int units = 0;
  for (char32_t c : codePoints(s)) units += c > 0xFFFF ? 2 : 1;
  return units;
}

std::string utf16Prefix(const std::string& s, int units) {
  size_t i = 0;
  int used = 0;
  while (i < s.size()) {
    const size_t len = sequenceLength(static_cast<unsigned char>(s[i]));
    const int cost = len == 4 ? 2 : 1;
    if (used + cost > units) break;
    used += cost;
    i += len;
  }
  return s.substr(0, i);
}

bool acceptableSheetName(const std::string& name) {
  if (name.empty() || utf16Length(name) > kMaxSheetName) return false;
  if (name.front() == '\'' || name.back() == '\'') return false;
  for (char32_t c : codePoints(name))
    if (refusedInName(c)) return false;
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
