#include "csv_workbook.h"
#include "text_codec.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "biff_ids.h"
#include "compound_file.h"
#include "csv_cells.h"
#include "csv_sheet_maker.h"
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
using csv_sheet::SheetLayout;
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

// The file's sheet, first passed over: its globals' stream (their shared
// strings in it, or, `stringsApart`, handed back beside it), and the maker
// of its records.
struct CsvSheet {
  Bytes globals;
  SharedStringTable strings;
  std::shared_ptr<const SheetMaker> sheet;
};

// The file's bytes read over in pieces for each pass (the checks, the
// cells, the cells formulas read), their text decoded a piece at a time.
CsvSheet sheetOfBytes(std::shared_ptr<csv::CsvBytes> bytes, const std::string& shownPath,
                      const CsvWorkbookOptions& options, bool stringsApart) {
  const csv::TextEncoding encoding = checkedEncoding(*bytes, shownPath);
  const Bytes font = options.defaultFont.size() >= 16 ? options.defaultFont : japaneseDefaultFont();
  const int year = options.currentYear ? options.currentYear : csv::thisYear();
  SheetWriter sheet(year, u16(font, 0));
  csv::forEachField(*bytes, encoding, [&](long row, long column, std::u16string_view field) {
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
  sheet.evaluateFormulas(*bytes, encoding);
  sheet.finish();
  // No string is added from now on.
  sheet.strings().dropIndex();

  std::u16string name = utf16Of(options.sheetName);
  if (name.size() > 31) name.resize(31);
  Records head = globals(sheet, font, name);
  const std::size_t boundSheet = head.size() - 1;
  CsvSheet out;
  if (stringsApart) {
    out.strings = std::move(sheet.strings());
  } else {
    Records strings = sheet.strings().write(streamSize(head));
    sheet.strings() = {};
    head.insert(head.end(), std::make_move_iterator(strings.begin()), std::make_move_iterator(strings.end()));
  }
  head.push_back(record(rid::kEof, {}));
  put32(head[boundSheet].data, 0, static_cast<std::uint32_t>(streamSize(head)));
  out.globals.reserve(streamSize(head));
  appendRecords(head, out.globals);
  // Read again only where the sheet is made.
  bytes->release();
  out.sheet = std::make_shared<csv_sheet::CsvSheetMaker>(std::move(bytes), shownPath, encoding, year, u16(font, 0),
                                                         std::make_shared<const SheetLayout>(std::move(sheet.layout())));
  return out;
}

}  // namespace

Bytes csvWorkbookStream(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options) {
  CsvSheet csv = sheetOfBytes(std::make_shared<csv::HeldBytes>(bytes), shownPath, options, false);
  Bytes stream = std::move(csv.globals);
  csv.sheet->appendTo(stream);
  return stream;
}

Bytes csvWorkbookFile(std::string_view bytes, const std::string& shownPath, const CsvWorkbookOptions& options) {
  CompoundFile file;
  file.root.children.push_back({"Workbook", false, csvWorkbookStream(bytes, shownPath, options), {}, {}});
  return file.write();
}

WorkbookFile readCsvWorkbook(const std::string& absolutePath, const std::string& shownPath, const Bytes& targetFont) {
  CsvWorkbookOptions options{sheets::textSheetName(files::stem(absolutePath))};
  options.defaultFont = targetFont;
  // The file is read a piece at a time, never whole, and its sheet made
  // again from it where written; its shared strings go to the workbook as
  // they are, never written.
  CsvSheet csv = sheetOfBytes(csv::openCsvFile(absolutePath, shownPath), shownPath, options, true);
  try {
    WorkbookFile file = WorkbookFile::readStream(std::move(csv.globals), std::move(csv.strings), std::move(csv.sheet));
    // A job copies the file's sheet once, then lets the file go.
    file.letGoAfterCopies();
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
