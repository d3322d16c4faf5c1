#include "shift_jis.h"

#include <windows.h>

namespace velumar::csv {

namespace {

constexpr UINT kCodePage932 = 932;

bool leadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Bytes the code page's table leaves out, which Windows' converter would
// still map to U+0080 or characters of the private use area.
bool noCharacter(unsigned char b) { return b == 0x80 || b == 0xA0 || b >= 0xFD; }

// Appends the characters of whole ones; false, leaving `out` alone, when a
// character is not in the code page.
bool converted(std::string_view run, std::u16string& out) {
  if (run.empty()) return true;
  const int size = static_cast<int>(run.size());
  // Never more characters than bytes.
  std::wstring text(run.size(), L'\0');
  const int n = ::MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, run.data(), size, text.data(), size);
  if (n <= 0) return false;
  out.append(text.begin(), text.begin() + n);
  return true;
}

}  // namespace

std::u16string fromShiftJis(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  constexpr size_t kRun = 1 << 16;
  size_t at = 0;
  while (at < bytes.size()) {
    // A run of whole characters, converted in one call.
    size_t end = at;
    while (end < bytes.size() && end - at < kRun && !noCharacter(byteAt(end)) &&
           !(leadByte(byteAt(end)) && end + 1 == bytes.size()))
      end += leadByte(byteAt(end)) ? 2 : 1;
    if (end == at) {
      out += kReplacementCharacter;
      ++at;
      continue;
    }
    if (converted(bytes.substr(at, end - at), out)) {
      at = end;
      continue;
    }
    // Some pair of the run is not in the code page: character by character,
    // a byte that starts none replaced and the next read afresh.
    size_t i = at;
    while (i < end) {
      const size_t length = leadByte(byteAt(i)) ? 2 : 1;
      if (i + length > end) break;
      if (!noCharacter(byteAt(i)) && converted(bytes.substr(i, length), out)) {
        i += length;
      } else {
        out += kReplacementCharacter;
        ++i;
      }
    }
    at = i;
  }
  return out;
}

}  // namespace velumar::csv
