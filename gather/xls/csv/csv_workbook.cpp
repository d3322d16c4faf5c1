#include "csv_workbook.h"
#include "text_codec.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "biff_ids.h"
#include "compound_file.h"
#include "csv_cells.h"
#include "csv_sheet_writer.h"
#include "csv_text.h"
#include "paths.h"
#include "shared_strings.h"
#include "sheet_names.h"
#include "spreadsheet.h"
#include "workbook_file.h"

namespace velumar::xls {

namespace {

using csv_sheet::bof;
using csv_sheet::kCellXfs;
using csv_sheet::kDefaultXf;
using csv_sheet::kFirstUserFormat;
using csv_sheet::SheetWriter;

Record record(std::uint16_t id, Bytes data) { return {id, std::move(data)}; }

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

// The file's encoding, once what an .xls sheet cannot hold is refused, as
// the office engine refuses it.
csv::TextEncoding checkedEncoding(csv::CsvBytes& bytes, const std::string& shownPath) {
  const csv::TextEncoding encoding = csv::textEncoding(bytes);
  csv::checkCsvFitsSheet(bytes, encoding, shownPath);
  return encoding;
}

// The workbook stream of the file's bytes, and the shared strings of its
// cells.
struct CsvStream {
  Bytes stream;
  SharedStringTable strings;
};

// The stream of the file's bytes, read over in pieces for each pass (the
// checks, the cells, the cells formulas read), their text decoded a piece
// at a time as the sheet is written. The shared strings are written into
// the stream's globals, or, `stringsApart`, handed back beside a stream
// whose globals have none.
CsvStream streamOfBytes(csv::CsvBytes& bytes, const std::string& shownPath, const CsvWorkbookOptions& options,
                        bool stringsApart) {
  const csv::TextEncoding encoding = checkedEncoding(bytes, shownPath);
  const Bytes font = options.defaultFont.size() >= 16 ? options.defaultFont : japaneseDefaultFont();
  SheetWriter sheet(options.currentYear ? options.currentYear : csv::thisYear(), u16(font, 0),
                    static_cast<std::size_t>(bytes.size()));
  csv::forEachField(bytes, encoding, [&](long row, long column, std::u16string_view field) {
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
  sheet.evaluateFormulas(bytes, encoding);
  // No string is added from now on.
  sheet.strings().dropIndex();
  CsvStream out{sheet.finish(), {}};

  std::u16string name = utf16Of(options.sheetName);
  if (name.size() > 31) name.resize(31);
  Records head = globals(sheet, font, name);
  const std::size_t boundSheet = head.size() - 1;
  if (stringsApart) {
    out.strings = std::move(sheet.strings());
  } else {
    Records strings = sheet.strings().write(streamSize(head));
    sheet.strings() = {};
    head.insert(head.end(), std::make_move_iterator(strings.begin()), std::make_move_iterator(strings.end()));
  }
  head.push_back(record(rid::kEof, {}));
  put32(head[boundSheet].data, 0, static_cast<std::uint32_t>(streamSize(head)));
  Bytes globalsBytes;
  globalsBytes.reserve(streamSize(head));
  appendRecords(head, globalsBytes);
  Records().swap(head);
  // In the room reserved behind the sheet: the stream moves, it is not copied.
  out.stream.insert(out.stream.begin(), globalsBytes.begin(), globalsBytes.end());
  return out;
}

}  // namespace

Bytes csvWorkbookStream(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options) {
  csv::HeldBytes held(bytes);
  return streamOfBytes(held, shownPath, options, false).stream;
}

Bytes csvWorkbookFile(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options) {
  CompoundFile file;
  file.root.children.push_back({"Workbook", false, csvWorkbookStream(bytes, shownPath, options), {}, {}});
  return file.write();
}

WorkbookFile readCsvWorkbook(const std::string& absolutePath, const std::string& shownPath, const Bytes& targetFont) {
  CsvWorkbookOptions options{sheets::textSheetName(files::stem(absolutePath))};
  options.defaultFont = targetFont;
  // The file is read a piece at a time, never whole; its shared strings go
  // to the workbook as they are, never written.
  CsvStream csv = streamOfBytes(*csv::openCsvFile(absolutePath, shownPath), shownPath, options, true);
  try {
    WorkbookFile file = WorkbookFile::readStream(std::move(csv.stream), std::move(csv.strings));
    // A job copies the file's sheet once, then lets the file go.
    file.letCopiesTakeSheets();
    return file;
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
