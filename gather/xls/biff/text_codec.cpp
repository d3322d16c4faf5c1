#include "text_codec.h"

#include <algorithm>

namespace velumar::xls {

namespace {

std::u16string stringAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t count, std::size_t header,
                        std::size_t* end) {
  const bool wide = u8(data, at + header - 1) & 0x01;
  std::u16string text = charactersAt(data, at + header, count, wide);
  if (end) *end = at + header + count * (wide ? 2 : 1);
  return text;
}

}  // namespace

bool needsWide(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
}

std::u16string charactersAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t count, bool wide) {
  need(data, at, wide ? 2 * count : count);
  std::u16string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    text.push_back(wide ? static_cast<char16_t>(data[at + 2 * i] | (data[at + 2 * i + 1] << 8)) : data[at + i]);
  return text;
}

void pushCharacters(Bytes& out, std::u16string_view text, bool wide) {
  for (char16_t c : text) {
    if (wide)
      push16(out, c);
    else
      out.push_back(static_cast<std::uint8_t>(c));
  }
}

std::u16string unicodeStringAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t* end) {
  return stringAt(data, at, u16(data, at), 3, end);
}

std::u16string shortStringAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t* end) {
  return stringAt(data, at, u8(data, at), 2, end);
}

void pushUnicodeString(Bytes& out, std::u16string_view text) {
  if (text.size() > 0xFFFF) throw LimitError("a text longer than a string holds");
  const bool wide = needsWide(text);
  push16(out, static_cast<std::uint16_t>(text.size()));
  out.push_back(wide ? 0x01 : 0x00);
  pushCharacters(out, text, wide);
}

void pushShortString(Bytes& out, std::u16string_view text) {
  if (text.size() > 0xFF) throw LimitError("a text longer than a short string holds");
  const bool wide = needsWide(text);
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.push_back(wide ? 0x01 : 0x00);
  pushCharacters(out, text, wide);
}

}  // namespace velumar::xls
