#include "shift_jis.h"

#include <iconv.h>

#include <cerrno>

namespace velumar::csv {

std::u16string fromShiftJis(std::string_view bytes) {
  std::u16string out;
  iconv_t cd = ::iconv_open("UTF-16LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : kReplacementCharacter;
    return out;
  }
  std::string buffer(16384, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* at = buffer.data();
    size_t outLeft = buffer.size();
    const size_t done = ::iconv(cd, &in, &inLeft, &at, &outLeft);
    const int error = done == static_cast<size_t>(-1) ? errno : 0;
    for (const char* p = buffer.data(); p + 1 < at; p += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
    if (error == EILSEQ || error == EINVAL) {
      // A byte that starts no character of the code page: one replacement.
      out += kReplacementCharacter;
      ++in;
      --inLeft;
    } else if (error != 0 && error != E2BIG) {
      break;
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace velumar::csv
