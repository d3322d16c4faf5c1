// A CSV file's text as Excel reads it on a Japanese system: its bytes, its
// encoding, and whether an .xls sheet can hold all it has. Nothing here
// knows an engine.
#pragma once

#include <string>
#include <string_view>

namespace velumar::csv {

// The whole file (files::readWholeFile); throws EngineError FileMissing,
// FileUnreadable or FileTooLarge naming `shownPath`.
std::string readCsvFile(const std::string& path, const std::string& shownPath);

// The encoding of a text file as Excel would read it on a Japanese system:
// UTF-16 and UTF-8 by their byte order marks, Shift_JIS otherwise, except
// that UTF-8 is recognised also without a mark.
enum class TextEncoding { Utf8, ShiftJis, Utf16Le, Utf16Be };
TextEncoding textEncoding(std::string_view bytes);
bool validUtf8(std::string_view bytes);

// An .xls sheet holds 65,536 rows of 256 columns, and at most 32,767
// characters in a cell; an engine must not cut whatever a CSV file has
// beyond that when it saves. Throws EngineError TooManyRows, TooManyColumns
// or CellTooLong naming `shownPath` for a file with a non-empty cell beyond
// these, counted as Excel's CSV import counts: fields quoted with double
// quotes may hold separators and line breaks; CR, LF and CR LF each end a
// line, and the last line needs no ending.
inline constexpr long kMaxSheetRows = 65536;
inline constexpr long kMaxSheetColumns = 256;
inline constexpr long kMaxCellText = 32767;
void checkCsvFitsSheet(std::string_view bytes, TextEncoding encoding, const std::string& shownPath);

}  // namespace velumar::csv
