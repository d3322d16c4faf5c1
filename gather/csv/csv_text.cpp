#include "csv_text.h"

#include <cerrno>
#include <cstring>

#include "owned_fd.h"
#include "spreadsheet.h"

namespace velumar::csv {

using sheets::EngineError;
using sheets::Failure;

std::string readCsvFile(const std::string& path, const std::string& shownPath) {
  const files::OwnedFd fd = files::openForReading(path);
  if (!fd) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  std::string bytes;
  if (!files::readAll(fd.get(), bytes)) throw EngineError(Failure::FileUnreadable, shownPath, std::strerror(errno));
  return bytes;
}

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<size_t>(len) > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, no surrogates, nothing beyond Unicode.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

TextEncoding textEncoding(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") return TextEncoding::Utf16Le;
  if (bytes.substr(0, 2) == "\xFE\xFF") return TextEncoding::Utf16Be;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return TextEncoding::Utf8;
  return validUtf8(bytes) ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

namespace {

// Reads a text one character at a time: the character where it is ASCII
// (all that CSV syntax uses), and how many UTF-16 units it takes, as the
// office counts a cell's length.
class TextReader {
 public:
  TextReader(std::string_view bytes, TextEncoding encoding) : bytes_(bytes), encoding_(encoding) {
    if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) at_ = 2;
    else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
  }
  bool done() const { return at_ >= bytes_.size(); }
  // The next character; 0x100 stands for any that is not ASCII.
  unsigned next(int& units) {
    const auto byte = [&](size_t i) { return i < bytes_.size() ? static_cast<unsigned char>(bytes_[i]) : 0u; };
    const unsigned c = byte(at_);
    units = 1;
    switch (encoding_) {
      case TextEncoding::Utf16Le:
      case TextEncoding::Utf16Be: {
        const unsigned unit = encoding_ == TextEncoding::Utf16Le ? c | byte(at_ + 1) << 8 : c << 8 | byte(at_ + 1);
        at_ += 2;
        return unit < 0x80 ? unit : 0x100;
      }
      case TextEncoding::Utf8:
        if (c < 0x80) {
          ++at_;
          return c;
        }
        // Lead bytes tell the length; a four-byte character is two units.
        at_ += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        units = c >= 0xF0 ? 2 : 1;
        return 0x100;
      case TextEncoding::ShiftJis:
        at_ += (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
        return c < 0x80 ? c : 0x100;
    }
    ++at_;
    return 0x100;
  }
  // Whether the next character is `wanted`, taking it if so.
  bool take(unsigned wanted) {
    if (done()) return false;
    const size_t at = at_;
    int units = 0;
    if (next(units) == wanted) return true;
    at_ = at;
    return false;
  }

 private:
  std::string_view bytes_;
  TextEncoding encoding_;
  size_t at_ = 0;
};

}  // namespace

void checkCsvFitsSheet(std::string_view bytes, TextEncoding encoding, const std::string& shownPath) {
  TextReader text(bytes, encoding);
  long row = 1, column = 1, length = 0;
  bool quoted = false, fieldStart = true;
  const auto endField = [&] {
    if (length > 0) {
      if (row > kMaxSheetRows) throw EngineError(Failure::TooManyRows, shownPath, "row " + std::to_string(row));
      if (column > kMaxSheetColumns)
        throw EngineError(Failure::TooManyColumns, shownPath, "column " + std::to_string(column));
      if (length > kMaxCellText)
        throw EngineError(Failure::CellTooLong, shownPath, std::to_string(length) + " characters");
    }
    length = 0;
    fieldStart = true;
  };
  while (!text.done()) {
    int units = 0;
    const unsigned c = text.next(units);
    if (quoted) {
      if (c != '"') length += units;
      else if (text.take('"')) ++length;  // a doubled quote is one
      else quoted = false;
      continue;
    }
    if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c == ',') {
      endField();
      ++column;
    } else if (c == '\r' || c == '\n') {
      if (c == '\r') text.take('\n');
      endField();
      ++row;
      column = 1;
    } else {
      length += units;
      fieldStart = false;
    }
  }
  endField();
}

}  // namespace velumar::csv
