#include "date_formats.h"

#include <memory>
#include <unordered_map>

namespace velumar::xls {
namespace {

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool startsWithFolded(std::u16string_view text, std::size_t at, std::u16string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

}  // namespace

bool isDateFormatText(std::u16string_view f) {
  // The codes outside literal text, in order; 'm' is told apart afterwards.
  std::u16string codes;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char16_t c = lower(f[i]);
    if (c == u'"') {
      const std::size_t close = f.find(u'"', i + 1);
      if (close == std::u16string_view::npos) break;
      i = close;
    } else if (c == u'\\' || c == u'_' || c == u'*') {
      ++i;  // an escaped character, a space as wide as one, a fill
    } else if (c == u'[') {
      const std::size_t close = f.find(u']', i + 1);
      if (close == std::u16string_view::npos) break;
      // Elapsed hours, minutes, seconds; colours, conditions, locales are no codes.
      const std::u16string_view inner = f.substr(i + 1, close - i - 1);
      if (!inner.empty() && (lower(inner[0]) == u'h' || lower(inner[0]) == u'm' || lower(inner[0]) == u's') &&
          inner.find_first_not_of(inner[0]) == std::u16string_view::npos)
        codes += lower(inner[0]) == u'm' ? u'n' : lower(inner[0]);  // [m] counts minutes
      i = close;
    } else if (startsWithFolded(f, i, u"general")) {
      i += 6;
    } else if (startsWithFolded(f, i, u"am/pm")) {
      i += 4;
    } else if (startsWithFolded(f, i, u"a/p")) {
      i += 2;
    } else if (c == u'e' && i + 1 < f.size() && (f[i + 1] == u'+' || f[i + 1] == u'-')) {
      ++i;  // an exponent
    } else if (c == u'y' || c == u'd' || c == u'e' || c == u'g' || c == u'h' || c == u's' || c == u'm') {
      codes += c;
    }
  }
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char16_t c = codes[i];
    if (c == u'y' || c == u'd' || c == u'e' || c == u'g') return true;
    if (c != u'm') continue;
    // A run of m right behind hours or right in front of seconds is minutes.
    std::size_t end = i;
    while (end < codes.size() && codes[end] == u'm') ++end;
    const bool minutes = (i > 0 && codes[i - 1] == u'h') || (end < codes.size() && codes[end] == u's');
    if (!minutes) return true;
    i = end - 1;
  }
  return false;
}

bool isBuiltInDateFormat(std::uint16_t id) {
  return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
         (id >= 50 && id <= 58);
}

std::function<bool(std::uint16_t)> dateXfs(const StyleTables& styles) {
  auto known = std::make_shared<std::unordered_map<std::uint16_t, bool>>();
  return [&styles, known](std::uint16_t xf) {
    const auto it = known->find(xf);
    if (it != known->end()) return it->second;
    bool date = false;
    if (xf < styles.xfCount()) {
      const std::uint16_t format = u16(styles.xf(xf), 2);
      const auto text = styles.formatText(format);
      date = text ? isDateFormatText(*text) : isBuiltInDateFormat(format);
    }
    known->emplace(xf, date);
    return date;
  };
}

}  // namespace velumar::xls
