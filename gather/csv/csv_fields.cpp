// A CSV file's text split into fields, whole or a piece at a time.
#include <algorithm>

#include "csv_cells.h"

namespace velumar::csv {

namespace {

// The fields of `text`, which starts at a row's start, rows numbered on
// from `row`, to `take` (none: only where the rows end). Where the file's
// text goes on beyond (`whole` false), a row is taken only once its end is
// certain: it stops at the first row that may go on beyond and returns
// where that row starts; text.size() where every row was taken.
std::size_t splitRows(std::u16string_view text, bool whole, long& row, const FieldTake* take) {
  long column = 0;
  std::u16string field;
  size_t at = 0, rowStart = 0;
  const auto isEnd = [&](size_t i) { return i >= text.size() || text[i] == ',' || text[i] == '\r' || text[i] == '\n'; };
  while (at <= text.size()) {
    field.clear();
    bool quotedWell = false;
    if (at < text.size() && text[at] == '"') {
      // Quoted: to the quote that is not doubled. Where none ends it, or
      // something other than a separator follows it, the quote is a
      // character like any other.
      size_t i = at + 1;
      for (; i < text.size(); ++i) {
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          break;
        }
      }
      // The closing quote, or what follows it, may lie beyond.
      if (!whole && i + 1 >= text.size()) return rowStart;
      if (i < text.size() && isEnd(i + 1)) {
        at = i + 1;
        quotedWell = true;
      }
    }
    std::u16string_view taken = field;
    if (!quotedWell) {
      const size_t from = at;
      while (!isEnd(at)) ++at;
      taken = text.substr(from, at - from);
    }
    // The field, or a CR that may have its LF beyond, ends the text here.
    if (!whole && (at >= text.size() || (text[at] == '\r' && at + 1 >= text.size()))) return rowStart;
    if (!taken.empty() && take) (*take)(row, column, taken);
    if (at >= text.size()) break;
    if (text[at] == ',') {
      ++column;
    } else {
      if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      ++row;
      column = 0;
      rowStart = at + 1;
    }
    ++at;
  }
  return text.size();
}

}  // namespace

void forEachField(std::u16string_view text, const FieldTake& take) {
  long row = 0;
  splitRows(text, true, row, &take);
}

void forEachField(CsvBytes& bytes, TextEncoding encoding, const FieldTake& take, std::size_t pieceBytes) {
  std::u16string text;  // from the start of the first row not taken
  std::size_t enough = 0;  // the text to have before its rows are split again
  long row = 0;
  bool fileStart = true;
  forEachLinePiece(bytes, encoding, pieceBytes, [&](std::string_view piece) {
    if (fileStart) piece.remove_prefix(std::min(piece.size(), byteOrderMarkLength(piece, encoding)));
    fileStart = false;
    const std::size_t decodedFrom = text.size();
    text += decodedPart(piece, encoding);
    // NUL characters are dropped, as the office reads them.
    text.erase(std::remove(text.begin() + static_cast<std::ptrdiff_t>(decodedFrom), text.end(), u'\0'), text.end());
    if (text.size() < enough) return;
    long rowsAhead = row;
    const std::size_t taken = splitRows(text, false, rowsAhead, nullptr);
    if (taken == 0) {
      // A row longer than the piece, or a quoted field that goes on: split
      // again once the text has doubled, so that the row is not read over
      // and over.
      enough = 2 * text.size();
      return;
    }
    splitRows(std::u16string_view(text).substr(0, taken), true, row, &take);
    text.erase(0, taken);
    enough = 0;
  });
  splitRows(text, true, row, &take);
}

}  // namespace velumar::csv
