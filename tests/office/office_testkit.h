// Test kit for the office engine: makes .xls fixtures and reads workbooks
// back through an office of its own (the engine's private-office code, under
// a profile prefix of its own), writes CSV bytes, and checks that a job left
// nothing behind.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "spreadsheet.h"

namespace velumar::testkit {

// A cell's content as typed in (en-US): "12.5" is a number, "=A1*2" a
// formula, anything else text.
struct CellSpec {
  std::string address;  // "A1"
  std::string content;
  std::string numberFormat = {};  // e.g. "#,##0.00"; empty: standard
  std::string url = {};           // a hyperlink on the cell's text
};

struct SheetSpec {
  std::string name;
  std::vector<CellSpec> cells = {};
  std::map<int, int> columnWidths = {};  // column index from 0 -> width in 1/100 mm
  std::vector<std::string> merges = {};  // "A5:B6"
  bool hidden = false;
};

using BookSpec = std::vector<SheetSpec>;

// What a workbook file has beside its sheets.
struct XlsOptions {
  std::string password = {};     // encrypted with it
  std::string defaultFont = {};  // the default cell style's font, and its size in points
  float defaultFontHeight = 0;
  bool readOnlyRecommended = false;
};

// A sheet with some of everything a copy must keep: Japanese text, a
// number with a format, a formula, a date, column widths, a merged range.
SheetSpec richSheet(const std::string& name);

struct CellData {
  std::string formula;  // as in the formula bar (en-US), or the text/number
  std::string shown;    // the formatted text
  double value = 0;
  std::string numberFormat;
  bool isText = false;
  std::string font;  // of the cell's Western text
  std::string url;   // of a hyperlink in the cell
};

struct SheetData {
  std::string name;
  std::map<std::string, CellData> cells;  // non-empty cells of the used area
  std::vector<int> columnWidths;          // of the used area's columns
  std::set<std::string> merges;
  bool visible = true;
  const CellData& cell(const std::string& address) const;
};

struct BookData {
  std::vector<SheetData> sheets;
  std::vector<std::string> names() const;
  const SheetData& sheet(const std::string& name) const;
};

// How a copy differs from the sheet it was copied from (its name aside):
// cells (formula, shown text, number format), merges and column widths (to
// within a few 1/100 mm, as the file stores them in its own unit).
std::vector<std::string> differences(const SheetData& copy, const SheetData& original);

// The kit's own office, started on first use and ended by shutdown().
class OfficeKit {
 public:
  static OfficeKit& instance();
  static void shutdown();

  // Writes an Excel 97-2003 workbook; with a password it is encrypted.
  void makeXls(const std::string& path, const BookSpec& book, const std::string& password = {});
  void makeXls(const std::string& path, const BookSpec& book, const XlsOptions& options);
  // Writes the workbook in another format: "Calc MS Excel 2007 XML" ...
  void makeAs(const std::string& path, const BookSpec& book, const std::string& filter);
  // Loads an Excel 97-2003 workbook, or a file of another filter with its options.
  BookData read(const std::string& path, const std::string& filter = {}, const std::string& options = {});

  // The used area of one sheet of an Excel 97-2003 workbook and the texts of
  // some of its cells, without reading every cell.
  struct Extent {
    int rows = 0, columns = 0;  // counted from 1
    std::map<std::string, std::string> texts;  // by address
  };
  Extent extent(const std::string& path, const std::string& sheet, const std::vector<std::string>& addresses);

  ~OfficeKit();

 private:
  OfficeKit();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A fresh folder under the temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);

// Runs a Python 3 script (the system's /usr/bin/python3, where xlwt and xlrd
// are) with the arguments; what it printed, standard error included, with
// its exit status behind when that is not 0.
std::string runPython(const std::string& script, const std::vector<std::string>& args = {});
// The same for a shell command.
std::string runCommand(const std::string& command);
// Whether Apache POI is installed (Debian's libapache-poi-java).
bool poiInstalled();
// What Apache POI's HSSF reads of each workbook, in one run of Java: for
// each file "== " and its path, then "ok" or "error: " and POI's message,
// then (where it read the file) every cell as "sheet!A1\tvalue" (for a
// formula "=", its text, a tab and the value POI computes for it), and
// every name as "name\tscope\ttext\tformula" (scope: the sheet's 0-based
// index, or -1 for the workbook).
std::string runPoi(const std::vector<std::string>& files);
// Apache POI is to open the workbook cleanly as well (HSSF over the file,
// every sheet's rows and cells touched, every formula parsed): a copy waits
// with the other workbooks read back for one run of Java, when the test
// program's tests are done or, where ctest names a folder for the whole run
// in VELUMAR_POI_QUEUE, when all its tests are (the test poi_outputs_check).
// Files that are no compound file are left out, and all where POI is not
// installed. OfficeKit's reading and runPython's for xlrd call it.
void checkWithPoi(const std::string& workbook);
// What POI says of each workbook waiting in the folder that it cannot open,
// with the tests that read it back.
std::vector<std::string> poiFaultsIn(const std::string& folder);
// UTF-8 text in Shift_JIS (CP932).
std::string shiftJis(const std::string& utf8);
// UTF-8 text in UTF-16 with its byte order mark.
std::string utf16(const std::string& utf8, bool bigEndian);

// A profile prefix unique to this test process and call, to tell a job's
// office apart from those of tests running beside it.
std::string uniquePrefix(const std::string& what);
// Processes whose command line holds the text (an office started under a
// profile prefix holds it in its -env:UserInstallation argument).
std::vector<int> processesWith(const std::string& text);
// Entries of the temporary folder whose name starts with the prefix.
std::vector<std::string> tempEntriesWith(const std::string& prefix);
// The paths of the Unix sockets that these processes hold.
std::vector<std::string> socketsOf(const std::vector<int>& pids);
// Whether a file (of any kind) exists at the path.
bool exists(const std::string& path);

// The failure an operation threw, or nothing.
std::optional<sheets::EngineError> failureOf(const std::function<void()>& operation);

// Sets or clears the immutable attribute (root only); false if impossible.
bool setImmutable(const std::string& path, bool on);

}  // namespace velumar::testkit
