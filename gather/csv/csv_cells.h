// A CSV file's cells as Excel opens the file on a Japanese system: its text
// split into fields, and each field typed as a number (with the format it is
// shown in), a date or time, a truth value, a formula or text. Nothing here
// knows an engine or a file format.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "csv_text.h"

namespace velumar::csv {

// The file's text in UTF-16, its byte order mark left out. Bytes that do
// not decode become U+FFFD.
std::u16string decodedText(std::string_view bytes, TextEncoding encoding);
// The same of a part of the file's bytes behind its byte order mark (of
// this many bytes) that starts and ends between characters.
std::size_t byteOrderMarkLength(std::string_view bytes, TextEncoding encoding);
std::u16string decodedPart(std::string_view part, TextEncoding encoding);

struct CellValue {
  enum class Kind { Text, Number, Boolean, Formula };
  Kind kind = Kind::Text;
  double number = 0;      // a number's value, dates and times as serial numbers; 1 or 0 for truth values
  std::u16string_view format;  // a number's format code (a constant of this file's); empty for General
  bool operator==(const CellValue&) const = default;
};

// The value of one non-empty field, given the year that dates without one
// fall in. A text's text is the field itself.
CellValue typedValue(std::u16string_view field, int currentYear);

// The fields of the text, row and column from 0, with the text of each
// non-empty one; empty fields and lines give no call. Fields quoted with
// double quotes may hold commas, quotes (doubled) and line breaks; CR, LF
// and CR LF each end a line.
using FieldTake = std::function<void(long row, long column, std::u16string_view field)>;
void forEachField(std::u16string_view text, const FieldTake& take);
// The same of a file's bytes (NUL characters left out), decoded a piece of
// at least `pieceBytes` at a time (forEachLinePiece), so that a large file
// is never held whole in UTF-16; a piece that ends inside a quoted field is
// taken with the next.
inline constexpr std::size_t kTextPieceBytes = std::size_t{1} << 18;
void forEachField(CsvBytes& bytes, TextEncoding encoding, const FieldTake& take,
                  std::size_t pieceBytes = kTextPieceBytes);

// The year of today's date, local time.
int thisYear();

}  // namespace velumar::csv
