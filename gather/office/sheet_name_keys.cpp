#include "sheet_name_keys.h"

#include "sheet_names.h"
#include "unicode_text.h"

namespace velumar::office {

std::string nameKey(const std::string& name) { return text::utf8Of(text::foldedName(text::utf16Of(name))); }

bool foldsAlike(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xF0) != 0xE0 || i + 2 >= name.size()) return false;  // two or four bytes: other scripts
    const char32_t cp = (c & 0x0F) << 12 | (static_cast<unsigned char>(name[i + 1]) & 0x3F) << 6 |
                        (static_cast<unsigned char>(name[i + 2]) & 0x3F);
    const bool caseless = (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                          (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF);
    if (!caseless) return false;
    i += 3;
  }
  return true;
}

void TakenNames::add(std::string name) {
  allFoldAlike_ = allFoldAlike_ && foldsAlike(name);
  existing_.emplace(nameKey(name), std::move(name));
}

bool TakenNames::operator()(const std::string& candidate) const {
  if (refused_.count(candidate)) return true;
  const auto [from, to] = existing_.equal_range(nameKey(candidate));
  for (auto it = from; it != to; ++it)
    if (sheets::sameSheetName(it->second, candidate)) return true;
  return false;
}

}  // namespace velumar::office
