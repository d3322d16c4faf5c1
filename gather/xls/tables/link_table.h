// The link tables of a workbook's globals: SUPBOOK (the workbook itself,
// other workbooks, add-ins, DDE/OLE links) with their EXTERNNAME, XCT and CRN
// records, the EXTERNSHEET list that 3-D references point into, and NAME.
// Formulas reach them by index, and sheet positions inside them change when
// sheets are inserted in front; so the table holds the workbook's sheets by
// identity and writes positions only when asked for the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "biff_records.h"
#include "formula_tokens.h"

namespace velumar::xls {

using SheetId = std::uint32_t;  // a sheet's identity in its workbook, kept when sheets move

// A source cell's value as Excel caches it for a reference into another
// workbook.
struct CachedValue {
  enum class Kind : std::uint8_t { Empty, Number, Text, Boolean, Error };
  Kind kind = Kind::Empty;
  double number = 0;
  std::string text;       // UTF-8
  std::uint8_t code = 0;  // a Boolean's 0 or 1, an error's code (0x07 #DIV/0!, ...)
};
// The value of cell (row, col) of the source's sheet at 0-based `position`
// (in the source's sheet order).
using SourceCells = std::function<CachedValue(std::size_t position, std::uint16_t row, std::uint16_t col)>;

// Copies of a table are independent of one another.
class LinkTable {
 public:
  LinkTable();
  LinkTable(const LinkTable& other);
  LinkTable& operator=(const LinkTable& other);
  LinkTable(LinkTable&&) noexcept;
  LinkTable& operator=(LinkTable&&) noexcept;
  ~LinkTable();

  // Picks the link records out of every record of the globals substream;
  // `sheets[i]` is the id of the sheet at 0-based position i (BOUNDSHEET
  // order). Throws FormatError.
  static LinkTable read(const Records& globals, const std::vector<SheetId>& sheets);
  // NAME records, each with the CONTINUE, NAMECMT and like records behind
  // it, kept as their stream bytes rather than as records: a workbook of
  // many names holds them at their size in the file.
  struct NameRuns {
    Bytes bytes;
    // Each run of names: the index in the globals of the record it stood in
    // front of, and where its bytes end.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
  };
  // The records of a globals substream (as readRecords reads them) but for
  // its NAME records and those that go with them, which go to `names`.
  static Records readApartFromNames(std::span<const std::uint8_t> globals, NameRuns& names);
  // The table of globals read that way, which takes the names' bytes.
  static LinkTable read(const Records& globals, const std::vector<SheetId>& sheets, NameRuns&& names);

  // [begin, end) of the link block in the globals it was read from, or
  // begin == end at the place where such a block goes when there is none.
  std::size_t begin() const;
  std::size_t end() const;
  // Whether adoptions or cached cells added anything; sheets that moved are
  // no change.
  bool changed() const;

  // The link block for the workbook whose sheets are now `order` (ids in
  // position order). Records nothing changed in are the ones read. A
  // reference to a sheet not in `order` becomes a reference to a deleted
  // sheet; a name local to such a sheet throws std::invalid_argument.
  Records write(const std::vector<SheetId>& order) const;
  // The same block as runs: records made afresh, and the stream bytes of
  // the names the table holds as they are, but for their sheet fields.
  struct Run {
    Records records;
    std::span<const std::uint8_t> bytes;
    // Where a NAME's itab field is in `bytes`, and what it is written as.
    std::vector<std::pair<std::size_t, std::uint16_t>> tabs;
  };
  std::vector<Run> writeRuns(const std::vector<SheetId>& order) const;
  // The names read as runs of stream bytes (read with NameRuns), each with
  // the index in the globals of the record it goes in front of: how the
  // globals are written back where the table is as read.
  std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>> namesAsRead() const;

  // Makes this table ready for a copy of sheet `sourceSheet` of `source` (the
  // file `sourcePath`, whose sheets are named `sourceSheetNames` in position
  // order) that becomes sheet `copy` here, and returns the map its token
  // arrays are renumbered with. Entries are made as the map asks for them:
  // references to the sheet itself go to the copy, references to other sheets
  // of the source go into the source file as an external workbook, external
  // workbooks are shared with equal ones of this table, names used (global
  // ones, or names of other source sheets) are matched by name among this
  // table's global names or carried over as global names, and the sheet's
  // local names are copied at once. The map stays usable as long as it is
  // kept; it adds to this object's table until the object is assigned
  // another. Throws LimitError past the format's limits and FormatError for
  // an index the source does not have: adoptSheet then leaves the table as
  // it was, while a map call may leave entries half made (keep a copy of
  // the table to go back to).
  TokenMap adoptSheet(const LinkTable& source, SheetId sourceSheet, SheetId copy, const std::string& sourcePath,
                      const std::vector<std::string>& sourceSheetNames);

  // Caches the source cells that the formulas of `copy` (a sheet's records
  // renumbered with the map adoptSheet gave for `sourcePath`) reach in the
  // source file, as the XCT and CRN records Excel keeps behind a SUPBOOK, so
  // that the copy shows those values before the link is updated. Only the
  // SUPBOOK this table made for the source is filled: a file the workbook
  // already linked to keeps its own cache, and only cells that hold a value.
  // Areas of more than 65,536 cells stay uncached, as do areas beyond the
  // first 2 M cells a copy reaches and a shared formula's or a name's
  // relative references.
  void cacheSourceCells(const Records& copy, const std::string& sourcePath, const SourceCells& read);
  // Whether cacheSourceCells may keep any cell of the file: only references
  // into a book made for it are cached.
  bool cachesCellsOf(const std::string& sourcePath) const;

  struct State;

 private:
  static LinkTable read(const Records& globals, const std::vector<SheetId>& sheets, NameRuns* names);
  TokenMap adopt(const LinkTable& source, SheetId sourceSheet, SheetId copy, std::vector<std::function<void()>>* undo);
  std::shared_ptr<State> state_;
};

// A file path (UTF-8; '/' or '\' between folders, optionally a drive letter
// or a UNC server) as a SUPBOOK's encoded path: \x01, then \x01 and the drive
// (or '@' and the server), \x02 for the root, \x03 between folders, \x04 for
// "..".
std::u16string encodeVirtualPath(const std::string& path);

}  // namespace velumar::xls
