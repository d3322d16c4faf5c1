// A CSV file's text as Excel reads it on a Japanese system: its bytes, its
// encoding, and whether an .xls sheet can hold all it has. Nothing here
// knows an engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velumar::csv {

// The whole file (files::readWholeFile); throws EngineError FileMissing,
// FileUnreadable or FileTooLarge naming `shownPath`.
std::string readCsvFile(const std::string& path, const std::string& shownPath);

// A file's bytes read a part at a time, so that a file of many megabytes
// is never held whole: each pass over it reads it again.
class CsvBytes {
 public:
  virtual ~CsvBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Up to `size` bytes from `from`, fewer only at the end; valid until the
  // next call.
  virtual std::string_view part(std::uint64_t from, std::size_t size) = 0;
  // Lets go of the open file until a part is read again (a job may keep
  // thousands of files to read once more when it writes its target).
  virtual void release() {}
};

// Bytes held in memory.
class HeldBytes final : public CsvBytes {
 public:
  explicit HeldBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string_view part(std::uint64_t from, std::size_t size) override { return bytes_.substr(from, size); }

 private:
  std::string_view bytes_;
};

// The file, checked and opened as readCsvFile reads it (and throwing as it
// does), read where asked. A pass over it from its start that reads other
// bytes than the first pass read (the file changed meanwhile) throws
// EngineError FileUnreadable, as does a file shorter than it was.
std::unique_ptr<CsvBytes> openCsvFile(const std::string& path, const std::string& shownPath);

// The encoding of a text file as Excel would read it on a Japanese system:
// UTF-16 and UTF-8 by their byte order marks, Shift_JIS otherwise, except
// that UTF-8 is recognised also without a mark.
enum class TextEncoding { Utf8, ShiftJis, Utf16Le, Utf16Be };
TextEncoding textEncoding(std::string_view bytes);
TextEncoding textEncoding(CsvBytes& bytes);
bool validUtf8(std::string_view bytes);

// The bytes from their start in pieces of at least `pieceBytes`, each but
// the last cut behind an LF (a byte that no multi-byte character of these
// encodings holds; of UTF-16, the unit itself), so that no piece splits a
// character or a CR LF. The bytes are read in parts of kReadBytes.
inline constexpr std::size_t kReadBytes = std::size_t{1} << 18;
using PieceTake = std::function<void(std::string_view piece)>;
void forEachLinePiece(CsvBytes& bytes, TextEncoding encoding, std::size_t pieceBytes, const PieceTake& take);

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
void checkCsvFitsSheet(CsvBytes& bytes, TextEncoding encoding, const std::string& shownPath);

}  // namespace velumar::csv
