#include "csv_workbook.h"
#include "text_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "biff_ids.h"
#include "compound_file.h"
#include "csv_cells.h"
#include "csv_formula_values.h"
#include "csv_text.h"
#include "paths.h"
#include "shared_strings.h"
#include "sheet_names.h"
#include "spreadsheet.h"
#include "workbook_file.h"

namespace velumar::xls {

namespace {

constexpr std::uint16_t kFirstUserFormat = 164;
constexpr std::uint16_t kCellXfs = 16;  // XF 0-14 are style XFs, 15 the default cell XF
constexpr std::uint16_t kDefaultXf = 15;
constexpr std::size_t kRowBlock = 32;

Record record(std::uint16_t id, Bytes data) { return {id, std::move(data)}; }

Record bof(std::uint16_t kind) {
  Bytes d;
  push16(d, bof::kBiff8);
  push16(d, kind);
  push16(d, 0x0DBB);  // build and year of the application that wrote it, as Excel 2003 writes them
  push16(d, 0x07CC);
  push32(d, 0x000080C9);  // file history flags
  push32(d, 0x00000206);  // the lowest BIFF version that reads all of it
  return record(rid::kBof, std::move(d));
}

// Excel's default font on a Japanese system: ＭＳ Ｐゴシック, 11 points.
Bytes japaneseDefaultFont() {
  Bytes d;
  push16(d, 220);     // height in twips
  push16(d, 0);       // no italics, strike-through ...
  push16(d, 0x7FFF);  // the window text colour
  push16(d, 400);     // normal weight
  push16(d, 0);       // no super- or subscript
  d.push_back(0);     // no underline
  d.push_back(3);     // modern family
  d.push_back(128);   // the Shift_JIS character set
  d.push_back(0);
  pushShortString(d, u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF");
  return d;
}

Bytes xf(std::uint16_t font, std::uint16_t format, bool style) {
  Bytes d;
  push16(d, font);
  push16(d, format);
  push16(d, style ? 0xFFF5 : 0x0001);  // locked; a style XF has no parent, a cell XF has Normal
  d.push_back(0x20);                   // bottom aligned
  d.push_back(0);
  d.push_back(0);
  // A cell XF that has a number format of its own says so.
  d.push_back(style ? 0 : format != 0 ? 0x04 : 0);
  d.insert(d.end(), 8, 0);  // no borders, no fill
  push16(d, 0x20C0);        // the system's window colours for the pattern
  return d;
}

// The sheet's substream, BOF to EOF, written as its cells come: rows in
// blocks of 32, their ROW records, then their cells. A sheet may hold
// millions of cells, so each goes straight into the stream, and its text
// straight into the shared strings.
class SheetWriter {
 public:
  // `fontHeight`: of the default font, which sets the rows' height;
  // `textSize`: the characters of the file, which tell roughly how large
  // the sheet grows.
  SheetWriter(int year, std::uint16_t fontHeight, std::size_t textSize)
      : year_(year), rowHeight_(static_cast<std::uint16_t>((fontHeight * 32 + 12) / 25)) {  // as the office lays out rows
    // Room for the cells of most files and the globals put in front at the
    // end; pages never written take no memory.
    stream_.reserve(4 * textSize + 65536);
    appendRecord(bof(bof::kWorksheet), stream_);
    Bytes dr;
    push16(dr, 0);
    push16(dr, rowHeight_);
    appendRecord(record(rid::kDefaultRowHeight, std::move(dr)), stream_);
    // Columns of the standard width: Excel fits no column to a text file's
    // cells when it opens one.
    Bytes dcw;
    push16(dcw, 8);
    appendRecord(record(rid::kDefColWidth, std::move(dcw)), stream_);
    dimensionsAt_ = stream_.size();
    appendRecord(record(rid::kDimensions, Bytes(14, 0)), stream_);  // filled in once the sheet is complete
  }

  void add(long row, long column, std::u16string_view field) {
    const csv::CellValue v = csv::typedValue(field, year_);
    const auto r = static_cast<std::uint16_t>(row), c = static_cast<std::uint16_t>(column);
    if (rows_.empty() || rows_.back().row != r) {
      if (rows_.size() == kRowBlock) flushBlock();
      rows_.push_back({r, c, c});
      lastRow_ = r + 1u;
    }
    rows_.back().last = std::max(rows_.back().last, c);
    columns_ = std::max(columns_, c + 1u);
    std::uint8_t bytes[18];
    const auto put = [&](std::size_t at, std::uint16_t value) {
      bytes[at] = static_cast<std::uint8_t>(value);
      bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    const auto cell = [&](std::uint16_t id, std::uint16_t size, std::uint16_t xf) {
      put(0, id);
      put(2, size);
      put(4, r);
      put(6, c);
      put(8, xf);
      return static_cast<std::size_t>(4 + size);
    };
    std::size_t size = 0;
    switch (v.kind) {
      case csv::CellValue::Kind::Formula:
        // Its records once every formula's value is known.
        formulas_.add(r, c, field);
        formulaPlaces_.push_back({block_.size(), r, c});
        break;
      case csv::CellValue::Kind::Text: {
        size = cell(rid::kLabelSst, 10, kDefaultXf);
        const std::uint32_t index = stringIndex(field);
        put(10, static_cast<std::uint16_t>(index));
        put(12, static_cast<std::uint16_t>(index >> 16));
        strings_.countUses(1);
        break;
      }
      case csv::CellValue::Kind::Boolean:
        size = cell(rid::kBoolErr, 8, kDefaultXf);
        bytes[10] = v.number != 0 ? 1 : 0;
        bytes[11] = 0;
        break;
      case csv::CellValue::Kind::Number: {
        size = cell(rid::kNumber, 14, xfOf(v.format));
        std::uint64_t bits;
        std::memcpy(&bits, &v.number, sizeof bits);
        for (int i = 0; i < 8; ++i) bytes[10 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        break;
      }
    }
    block_.insert(block_.end(), bytes, bytes + size);
  }

  // Works out the formulas over the file's text, before it goes.
  void evaluateFormulas(std::u16string_view text) {
    if (!formulas_.empty()) formulas_.evaluate(text, year_);
  }

  SharedStringTable& strings() { return strings_; }
  const std::vector<std::u16string>& formats() const { return formats_; }

  // The complete substream.
  Bytes finish() {
    flushBlock();
    Bytes dim;
    push32(dim, 0);
    push32(dim, lastRow_);
    push16(dim, 0);
    push16(dim, static_cast<std::uint16_t>(columns_));
    push16(dim, 0);
    std::copy(dim.begin(), dim.end(), stream_.begin() + static_cast<std::ptrdiff_t>(dimensionsAt_ + 4));
    Bytes w;
    push16(w, 0x06B6);  // grid, headers, zeros, outline symbols; selected and active
    push16(w, 0);
    push16(w, 0);
    push32(w, 0x40);
    push16(w, 0);
    push16(w, 0);
    push32(w, 0);
    appendRecord(record(rid::kWindow2, std::move(w)), stream_);
    appendRecord(record(rid::kEof, {}), stream_);
    if (formulaPlaces_.empty()) return std::move(stream_);
    Bytes out;
    out.reserve(stream_.size() + formulaPlaces_.size() * 48);
    std::size_t from = 0;
    for (const FormulaPlace& p : formulaPlaces_) {
      out.insert(out.end(), stream_.begin() + static_cast<std::ptrdiff_t>(from),
                 stream_.begin() + static_cast<std::ptrdiff_t>(p.at));
      formulas_.appendRecords(p.row, p.column, kDefaultXf, out);
      from = p.at;
    }
    out.insert(out.end(), stream_.begin() + static_cast<std::ptrdiff_t>(from), stream_.end());
    return out;
  }

 private:
  struct Row {
    std::uint16_t row, first, last;
  };

  // The block's ROW records, then its cells.
  void flushBlock() {
    // Formulas placed in the block now have their place in the stream.
    for (std::size_t i = flushedPlaces_; i < formulaPlaces_.size(); ++i)
      formulaPlaces_[i].at += stream_.size() + rows_.size() * 20;
    flushedPlaces_ = formulaPlaces_.size();
    for (const Row& row : rows_) {
      std::uint8_t d[20];
      const std::uint16_t fields[] = {rid::kRow, 16, row.row, row.first, static_cast<std::uint16_t>(row.last + 1),
                                      rowHeight_, 0, 0, 0x0100, 0x000F};  // the default cell XF
      for (std::size_t i = 0; i < std::size(fields); ++i) {
        d[2 * i] = static_cast<std::uint8_t>(fields[i]);
        d[2 * i + 1] = static_cast<std::uint8_t>(fields[i] >> 8);
      }
      stream_.insert(stream_.end(), d, d + sizeof d);
    }
    stream_.insert(stream_.end(), block_.begin(), block_.end());
    rows_.clear();
    block_.clear();
  }

  // Texts repeat down a column: each is made a shared string once, which
  // the table finds by its stored form.
  std::uint32_t stringIndex(std::u16string_view text) {
    stored_.clear();
    pushUnicodeString(stored_, text);
    return strings_.add(std::span<const std::uint8_t>(stored_));
  }

  // Formats are few: each one's XF is kCellXfs + its index.
  std::uint16_t xfOf(std::u16string_view format) {
    if (format.empty()) return kDefaultXf;
    std::size_t i = 0;
    while (i < formats_.size() && formats_[i] != format) ++i;
    if (i == formats_.size()) formats_.emplace_back(format);
    return static_cast<std::uint16_t>(kCellXfs + i);
  }

  int year_;
  std::uint16_t rowHeight_;
  SharedStringTable strings_;
  Bytes stored_;  // the text being made a shared string
  std::vector<std::u16string> formats_;
  Bytes stream_;
  std::size_t dimensionsAt_ = 0;
  CsvFormulaCells formulas_;
  // Where each formula's records go: in block_ until it is flushed, then
  // in stream_.
  struct FormulaPlace {
    std::size_t at;
    std::uint16_t row, column;
  };
  std::vector<FormulaPlace> formulaPlaces_;
  std::size_t flushedPlaces_ = 0;
  std::vector<Row> rows_;  // of the block being written
  Bytes block_;            // its cell records, headers included
  std::uint32_t lastRow_ = 0;
  unsigned columns_ = 0;  // up to the last that holds a cell
};

Records globals(const SheetWriter& sheet, const Bytes& font, const std::u16string& name) {
  Records out;
  out.push_back(bof(bof::kGlobals));
  Bytes cp;
  push16(cp, 1200);  // UTF-16
  out.push_back(record(rid::kCodePage, std::move(cp)));
  Bytes w;
  for (std::uint16_t v : {0x0000, 0x0000, 0x4000, 0x2000, 0x0038, 0x0000, 0x0000, 0x0001, 0x0258}) push16(w, v);
  out.push_back(record(rid::kWindow1, std::move(w)));
  Bytes dm;
  push16(dm, 0);  // dates from 1900
  out.push_back(record(rid::kDate1904, std::move(dm)));
  for (int i = 0; i < 5; ++i) out.push_back(record(rid::kFont, font));  // 0-3 and 5
  for (std::size_t i = 0; i < sheet.formats().size(); ++i) {
    Bytes d;
    push16(d, static_cast<std::uint16_t>(kFirstUserFormat + i));
    pushUnicodeString(d, sheet.formats()[i]);
    out.push_back(record(rid::kFormat, std::move(d)));
  }
  // The style XFs as Excel writes them: Normal, then the outline levels' fonts.
  for (std::uint16_t i = 0; i < kDefaultXf; ++i)
    out.push_back(record(rid::kXf, xf(i == 0 ? 0 : i < 3 ? 1 : i < 5 ? 2 : 0, 0, true)));
  out.push_back(record(rid::kXf, xf(0, 0, false)));
  for (std::size_t i = 0; i < sheet.formats().size(); ++i)
    out.push_back(record(rid::kXf, xf(0, static_cast<std::uint16_t>(kFirstUserFormat + i), false)));
  Bytes style;
  push16(style, 0x8000);  // built-in, XF 0
  style.push_back(0);     // Normal
  style.push_back(0xFF);
  out.push_back(record(rid::kStyle, std::move(style)));
  Bytes bs;
  push32(bs, 0);  // the sheet's position, set once known
  bs.push_back(0);
  bs.push_back(0);
  pushShortString(bs, name);
  out.push_back(record(rid::kBoundSheet, std::move(bs)));
  return out;
}

std::size_t streamSize(const Records& records) {
  std::size_t n = 0;
  for (const Record& r : records) n += r.streamSize();
  return n;
}

}  // namespace

namespace {

// The file's text, once what an .xls sheet cannot hold is refused, as the
// office engine refuses it.
std::u16string csvText(std::string_view bytes, const std::string& shownPath) {
  const csv::TextEncoding encoding = csv::textEncoding(bytes);
  csv::checkCsvFitsSheet(bytes, encoding, shownPath);
  std::u16string text = csv::decodedText(bytes, encoding);
  std::erase(text, u'\0');  // NUL characters are dropped, as the office reads them
  return text;
}

Bytes streamOfText(std::u16string text, const std::string& shownPath, const CsvWorkbookOptions& options) {
  const Bytes font = options.defaultFont.size() >= 16 ? options.defaultFont : japaneseDefaultFont();
  SheetWriter sheet(options.currentYear ? options.currentYear : csv::thisYear(), u16(font, 0), text.size());
  csv::forEachField(text, [&](long row, long column, std::u16string_view field) {
    // The check above counts as the office's import does; where a quote
    // that never closes makes this split differ, nothing is cut either.
    using sheets::EngineError;
    using sheets::Failure;
    if (row >= csv::kMaxSheetRows) throw EngineError(Failure::TooManyRows, shownPath, "row " + std::to_string(row + 1));
    if (column >= csv::kMaxSheetColumns)
      throw EngineError(Failure::TooManyColumns, shownPath, "column " + std::to_string(column + 1));
    if (field.size() > static_cast<std::size_t>(csv::kMaxCellText))
      throw EngineError(Failure::CellTooLong, shownPath, std::to_string(field.size()) + " characters");
    sheet.add(row, column, field);
  });
  sheet.evaluateFormulas(text);
  std::u16string().swap(text);
  Bytes stream = sheet.finish();

  std::u16string name = utf16Of(options.sheetName);
  if (name.size() > 31) name.resize(31);
  Records head = globals(sheet, font, name);
  const Records strings = sheet.strings().write(streamSize(head));
  head.insert(head.end(), strings.begin(), strings.end());
  head.push_back(record(rid::kEof, {}));
  put32(head[head.size() - strings.size() - 2].data, 0, static_cast<std::uint32_t>(streamSize(head)));
  Bytes globalsBytes;
  globalsBytes.reserve(streamSize(head));
  appendRecords(head, globalsBytes);
  stream.insert(stream.begin(), globalsBytes.begin(), globalsBytes.end());
  return stream;
}

}  // namespace

Bytes csvWorkbookStream(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options) {
  return streamOfText(csvText(bytes, shownPath), shownPath, options);
}

Bytes csvWorkbookFile(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options) {
  CompoundFile file;
  file.root.children.push_back({"Workbook", false, csvWorkbookStream(bytes, shownPath, options), {}, {}});
  return file.write();
}

WorkbookFile readCsvWorkbook(const std::string& absolutePath, const std::string& shownPath, const Bytes& targetFont) {
  CsvWorkbookOptions options{sheets::textSheetName(files::stem(absolutePath))};
  options.defaultFont = targetFont;
  // The file's bytes go once decoded, its text once the sheet is made.
  std::u16string text = csvText(csv::readCsvFile(absolutePath, shownPath), shownPath);
  Bytes stream = streamOfText(std::move(text), shownPath, options);
  try {
    return WorkbookFile::readStream(std::move(stream));
  } catch (const std::exception& e) {
    throw sheets::EngineError(sheets::Failure::CannotOpen, shownPath, e.what());
  }
}

Bytes defaultFontOf(std::span<const std::uint8_t> xlsFile) {
  try {
    if (!CompoundFile::looksLikeOne(xlsFile)) return {};
    const CompoundFile file = CompoundFile::read(xlsFile);
    for (const CompoundEntry& e : file.root.children) {
      if (e.storage || (e.name != "Workbook" && e.name != "WORKBOOK" && e.name != "workbook")) continue;
      // Records up to the first FONT: it comes early in the globals.
      std::span<const std::uint8_t> s(e.data);
      for (std::size_t at = 0; at + 4 <= s.size();) {
        const std::uint16_t id = u16(s, at), size = u16(s, at + 2);
        if (at + 4 + size > s.size() || id == rid::kEof) break;
        if (id == rid::kFont) return Bytes(s.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                           s.begin() + static_cast<std::ptrdiff_t>(at + 4 + size));
        at += 4u + size;
      }
    }
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace velumar::xls
