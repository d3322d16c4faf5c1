// Text as BIFF8 stores it: UTF-16 code units, from and to the UTF-8 the rest
// of the program speaks (the program's one codec, with the one folding of
// names Excel uses), and Excel's string forms inside records.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "biff_records.h"
#include "unicode_text.h"

namespace velumar::xls {

using text::foldedName;
using text::sameName;
using text::utf16Of;
using text::utf16Prefix;
using text::utf8Of;

// Whether text needs two bytes a character: a code unit beyond U+00FF.
bool needsWide(std::u16string_view text);

// `count` characters at `at`, one byte each or, where `wide`, two; throws
// FormatError beyond the data.
std::u16string charactersAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t count, bool wide);
// The characters of `text` as stored: one byte each where `wide` is not set.
void pushCharacters(Bytes& out, std::u16string_view text, bool wide);

// XLUnicodeString (cch of 16 bits, flags, characters) and
// ShortXLUnicodeString (cch of 8 bits): read at `at`, `end` getting where
// the string ends; written one byte a character wherever every character
// fits in one, as Excel writes them. A text longer than its count holds
// throws LimitError.
std::u16string unicodeStringAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t* end = nullptr);
std::u16string shortStringAt(std::span<const std::uint8_t> data, std::size_t at, std::size_t* end = nullptr);
void pushUnicodeString(Bytes& out, std::u16string_view text);
void pushShortString(Bytes& out, std::u16string_view text);

}  // namespace velumar::xls
