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

// Where a piece of at least `least` bytes from `from` ends: behind the LF
// there (a byte no multi-byte character of these encodings holds, nor a
// UTF-16 unit but the LF itself), or at the end.
std::size_t pieceEnd(std::string_view bytes, TextEncoding encoding, std::size_t from, std::size_t least) {
  if (bytes.size() - from <= least) return bytes.size();
  if (encoding != TextEncoding::Utf16Le && encoding != TextEncoding::Utf16Be) {
    const std::size_t lf = bytes.find('\n', from + least - 1);
    return lf == std::string_view::npos ? bytes.size() : lf + 1;
  }
  const std::size_t low = encoding == TextEncoding::Utf16Le ? 0 : 1;
  for (std::size_t at = from + (least & ~std::size_t{1}); at + 1 < bytes.size(); at += 2)
    if (bytes[at + low] == '\n' && bytes[at + 1 - low] == 0) return at + 2;
  return bytes.size();
}

}  // namespace

void forEachField(std::u16string_view text, const FieldTake& take) {
  long row = 0;
  splitRows(text, true, row, &take);
}

void forEachField(std::string_view bytes, TextEncoding encoding, const FieldTake& take, std::size_t pieceBytes) {
  pieceBytes = std::max<std::size_t>(pieceBytes, 2);
  std::size_t from = std::min(bytes.size(), byteOrderMarkLength(bytes, encoding));
  std::u16string text;  // from the start of the first row not taken
  long row = 0;
  for (std::size_t least = pieceBytes;;) {
    const std::size_t to = pieceEnd(bytes, encoding, from, least);
    const std::size_t decodedFrom = text.size();
    text += decodedPart(bytes.substr(from, to - from), encoding);
    // NUL characters are dropped, as the office reads them.
    text.erase(std::remove(text.begin() + static_cast<std::ptrdiff_t>(decodedFrom), text.end(), u'\0'), text.end());
    from = to;
    if (from == bytes.size()) {
      splitRows(text, true, row, &take);
      return;
    }
    long rowsAhead = row;
    const std::size_t taken = splitRows(text, false, rowsAhead, nullptr);
    if (taken == 0) {
      // A row longer than the piece, or a quoted field that goes on: take
      // more at once, so that the row is not read over and over.
      least *= 2;
      continue;
    }
    splitRows(std::u16string_view(text).substr(0, taken), true, row, &take);
    text.erase(0, taken);
    least = pieceBytes;
  }
}

}  // namespace velumar::csv
