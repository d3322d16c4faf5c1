// Shift_JIS text as Windows' code page 932 maps it, decoded by the
// system's own converter: iconv's CP932 on Linux (shift_jis.cpp),
// MultiByteToWideChar on Windows (windows/shift_jis.cpp). Both give the same
// text: a byte that starts no character of the code page (0x80, 0xA0,
// 0xFD to 0xFF, a lead byte without its trail, a pair the code page leaves
// unassigned) becomes one U+FFFD, and the byte after it is read afresh.
#pragma once

#include <string>
#include <string_view>

namespace velumar::csv {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

std::u16string fromShiftJis(std::string_view bytes);

}  // namespace velumar::csv
