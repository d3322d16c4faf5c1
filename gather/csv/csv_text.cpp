#include "csv_text.h"

#include "file_checks.h"
#include "spreadsheet.h"
#include "unicode_text.h"

namespace velumar::csv {

using sheets::EngineError;
using sheets::Failure;

std::string readCsvFile(const std::string& path, const std::string& shownPath) {
  std::string bytes;
  files::readWholeFile(path, shownPath, bytes);
  return bytes;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const text::CodePoint c = text::codePointAt(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

TextEncoding textEncoding(std::string_view bytes) {
  HeldBytes held(bytes);
  return textEncoding(held);
}

TextEncoding textEncoding(CsvBytes& bytes) {
  const std::string_view start = bytes.part(0, 3);
  if (start.substr(0, 2) == "\xFF\xFE") return TextEncoding::Utf16Le;
  if (start.substr(0, 2) == "\xFE\xFF") return TextEncoding::Utf16Be;
  if (start == "\xEF\xBB\xBF") return TextEncoding::Utf8;
  // Pieces cut at line ends split no character.
  bool valid = true;
  forEachLinePiece(bytes, TextEncoding::Utf8, kReadBytes, [&](std::string_view piece) { valid = valid && validUtf8(piece); });
  return valid ? TextEncoding::Utf8 : TextEncoding::ShiftJis;
}

namespace {

// Reads a text one character at a time: the character where it is ASCII
// (all that CSV syntax uses), and how many UTF-16 units it takes, as the
// office counts a cell's length.
class TextReader {
 public:
  // From `at` in the bytes; at the file's start, behind its mark.
  TextReader(std::string_view bytes, TextEncoding encoding, bool fileStart, size_t at)
      : bytes_(bytes), encoding_(encoding), at_(at) {
    if (!fileStart) return;
    if (encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be) at_ = 2;
    else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
  }
  bool done() const { return at_ >= bytes_.size(); }
  // Where the next character starts: beyond the bytes where the last
  // character read (one that does not decode) takes bytes beyond them.
  size_t at() const { return at_; }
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
  HeldBytes held(bytes);
  checkCsvFitsSheet(held, encoding, shownPath);
}

void checkCsvFitsSheet(CsvBytes& bytes, TextEncoding encoding, const std::string& shownPath) {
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
  // Pieces cut at line ends: a character that does not decode may take
  // the first bytes of the next.
  bool fileStart = true;
  size_t carried = 0;
  forEachLinePiece(bytes, encoding, kReadBytes, [&](std::string_view piece) {
    TextReader text(piece, encoding, fileStart, carried);
    fileStart = false;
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
    carried = text.at() - piece.size();
  });
  endField();
}

}  // namespace velumar::csv
