// Text as BIFF8 stores it: UTF-16 code units, from and to the UTF-8 the rest
// of the program speaks.
#pragma once

#include <string>
#include <string_view>

namespace velumar::xls {

// UTF-16 code units of a UTF-8 string and back; a malformed sequence
// becomes U+FFFD.
std::u16string utf16Of(const std::string& utf8);
std::string utf8Of(std::u16string_view utf16);

}  // namespace velumar::xls
