#include "office_testkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextFieldsSupplier.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XMergeable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include "office_process.h"
#include "uno_runtime.h"

namespace velumar::testkit {

namespace fs = std::filesystem;
using namespace velumar::office;
using namespace css;
using uno::Reference;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

std::string columnName(sal_Int32 column) {
  std::string name;
  for (sal_Int32 c = column + 1; c > 0; c = (c - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (c - 1) % 26));
  return name;
}

std::string address(sal_Int32 column, sal_Int32 row) { return columnName(column) + std::to_string(row + 1); }

void closeDocument(const Reference<uno::XInterface>& document) {
  try {
    Reference<util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
  } catch (...) {
  }
}

sal_Int32 formatKey(const Reference<uno::XInterface>& document, const std::string& format) {
  Reference<util::XNumberFormatsSupplier> supplier(document, UNO_QUERY_THROW);
  auto formats = supplier->getNumberFormats();
  const lang::Locale english("en", "US", "");
  sal_Int32 key = formats->queryKey(toOUString(format), english, false);
  if (key < 0) key = formats->addNew(toOUString(format), english);
  return key;
}

}  // namespace

SheetSpec richSheet(const std::string& name) {
  return {name,
          {{"A1", "品名"},
           {"B1", "金額"},
           {"A2", "りんご"},
           {"B2", "1234.5", "#,##0.00"},
           {"C2", "=B2*2"},
           {"D2", "2024-01-15", "YYYY/MM/DD"},
           {"A5", "結合したセル"}},
          {{0, 4000}, {2, 3000}},
          {"A5:B6"}};
}

const CellData& SheetData::cell(const std::string& at) const {
  static const CellData empty;
  const auto it = cells.find(at);
  return it == cells.end() ? empty : it->second;
}

std::vector<std::string> BookData::names() const {
  std::vector<std::string> out;
  for (const auto& s : sheets) out.push_back(s.name);
  return out;
}

const SheetData& BookData::sheet(const std::string& name) const {
  for (const auto& s : sheets)
    if (s.name == name) return s;
  throw std::runtime_error("no sheet named " + name);
}

std::vector<std::string> differences(const SheetData& copy, const SheetData& original) {
  std::vector<std::string> found;
  if (copy.merges != original.merges) found.push_back("merges");
  if (copy.columnWidths.size() != original.columnWidths.size()) {
    found.push_back("number of columns");
  } else {
    for (size_t i = 0; i < copy.columnWidths.size(); ++i)
      if (std::abs(copy.columnWidths[i] - original.columnWidths[i]) > 5)
        found.push_back("width of column " + std::to_string(i) + ": " + std::to_string(copy.columnWidths[i]) +
                        " for " + std::to_string(original.columnWidths[i]));
  }
  std::set<std::string> addresses;
  for (const auto& [at, cell] : original.cells) addresses.insert(at);
  for (const auto& [at, cell] : copy.cells) addresses.insert(at);
  for (const auto& at : addresses) {
    const CellData& a = copy.cell(at);
    const CellData& b = original.cell(at);
    if (a.formula != b.formula) found.push_back(at + " formula: " + a.formula + " for " + b.formula);
    if (a.shown != b.shown) found.push_back(at + " shown: " + a.shown + " for " + b.shown);
    if (a.numberFormat != b.numberFormat) found.push_back(at + " format: " + a.numberFormat + " for " + b.numberFormat);
  }
  return found;
}

struct OfficeKit::Impl {
  OfficeProcess office{[] {
    OfficeOptions options;
    options.profilePrefix = "velumar-testkit-";
    return options;
  }()};

  // Bare models, with no frame or view, as the engine uses them.
  Reference<uno::XInterface> newModel() const {
    const auto& context = office.context();
    return context->getServiceManager()->createInstanceWithContext("com.sun.star.sheet.SpreadsheetDocument", context);
  }

  void store(const std::string& path, const BookSpec& book, const std::string& filter, const XlsOptions& options) {
    auto document = newModel();
    try {
      Reference<frame::XLoadable>(document, UNO_QUERY_THROW)->initNew();
      if (!options.defaultFont.empty()) {
        Reference<container::XNameAccess> styles(
            Reference<style::XStyleFamiliesSupplier>(document, UNO_QUERY_THROW)->getStyleFamilies()->getByName("CellStyles"),
            UNO_QUERY_THROW);
        Reference<beans::XPropertySet> normal(styles->getByName("Default"), UNO_QUERY_THROW);
        for (const char* script : {"", "Asian", "Complex"}) {
          normal->setPropertyValue("CharFontName" + OUString::createFromAscii(script),
                                   uno::Any(toOUString(options.defaultFont)));
          normal->setPropertyValue("CharHeight" + OUString::createFromAscii(script),
                                   uno::Any(options.defaultFontHeight));
        }
      }
      if (options.readOnlyRecommended)
        Reference<beans::XPropertySet>(Reference<lang::XMultiServiceFactory>(document, UNO_QUERY_THROW)
                                           ->createInstance("com.sun.star.sheet.DocumentSettings"),
                                       UNO_QUERY_THROW)
            ->setPropertyValue("LoadReadonly", uno::Any(true));
      Reference<sheet::XSpreadsheetDocument> spreadsheet(document, UNO_QUERY_THROW);
      auto sheets = spreadsheet->getSheets();
      Reference<container::XIndexAccess> index(sheets, UNO_QUERY_THROW);
      for (size_t i = 0; i < book.size(); ++i) {
        const SheetSpec& wanted = book[i];
        if (i == 0)
          Reference<container::XNamed>(index->getByIndex(0), UNO_QUERY_THROW)->setName(toOUString(wanted.name));
        else
          sheets->insertNewByName(toOUString(wanted.name), static_cast<sal_Int16>(i));
        Reference<sheet::XSpreadsheet> sheet(index->getByIndex(static_cast<sal_Int32>(i)), UNO_QUERY_THROW);
        for (const CellSpec& cell : wanted.cells) {
          Reference<table::XCellRange> range(sheet, UNO_QUERY_THROW);
          auto c = range->getCellRangeByName(toOUString(cell.address))->getCellByPosition(0, 0);
          c->setFormula(toOUString(cell.content));
          if (!cell.url.empty()) {
            Reference<beans::XPropertySet> link(
                Reference<lang::XMultiServiceFactory>(document, UNO_QUERY_THROW)
                    ->createInstance("com.sun.star.text.TextField.URL"),
                UNO_QUERY_THROW);
            link->setPropertyValue("URL", uno::Any(toOUString(cell.url)));
            link->setPropertyValue("Representation", uno::Any(toOUString(cell.content)));
            Reference<text::XText> text(c, UNO_QUERY_THROW);
            text->setString({});
            text->insertTextContent(Reference<text::XTextRange>(text->createTextCursor(), UNO_QUERY_THROW),
                                    Reference<text::XTextContent>(link, UNO_QUERY_THROW), false);
          }
          if (!cell.numberFormat.empty())
            Reference<beans::XPropertySet>(c, UNO_QUERY_THROW)
                ->setPropertyValue("NumberFormat", uno::Any(formatKey(document, cell.numberFormat)));
        }
        auto columns = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns();
        for (const auto& [column, width] : wanted.columnWidths)
          Reference<beans::XPropertySet>(columns->getByIndex(column), UNO_QUERY_THROW)
              ->setPropertyValue("Width", uno::Any(static_cast<sal_Int32>(width)));
        for (const auto& merge : wanted.merges)
          Reference<util::XMergeable>(sheet->getCellRangeByName(toOUString(merge)), UNO_QUERY_THROW)->merge(true);
      }
      for (size_t i = 0; i < book.size(); ++i)
        if (book[i].hidden)
          Reference<beans::XPropertySet>(index->getByIndex(static_cast<sal_Int32>(i)), UNO_QUERY_THROW)
              ->setPropertyValue("IsVisible", uno::Any(false));
      auto props = properties(property("FilterName", uno::Any(toOUString(filter))), property("Overwrite", uno::Any(true)));
      if (!options.password.empty()) {
        props.realloc(3);
        props.getArray()[2] = property("Password", uno::Any(toOUString(options.password)));
      }
      Reference<frame::XStorable>(document, UNO_QUERY_THROW)->storeToURL(fileUrl(path), props);
    } catch (const uno::Exception& e) {
      closeDocument(document);
      throw std::runtime_error("making " + path + ": " + toUtf8(e.Message));
    }
    closeDocument(document);
  }

  BookData read(const std::string& path, const std::string& filter, const std::string& options) {
    // As a document, hidden: a model alone would not show the values that
    // the file keeps for references to other files.
    Reference<uno::XInterface> document;
    BookData book;
    try {
      document = office.desktop()->loadComponentFromURL(
          fileUrl(path), "_blank", 0,
          properties(property("Hidden", uno::Any(true)), property("ReadOnly", uno::Any(true)),
                     property("FilterName", uno::Any(toOUString(filter.empty() ? "MS Excel 97" : filter))),
                     property("FilterOptions", uno::Any(toOUString(options)))));
      if (!document.is()) throw std::runtime_error("reading " + path + ": the office did not open it");
      Reference<sheet::XSpreadsheetDocument> spreadsheet(document, UNO_QUERY_THROW);
      Reference<util::XNumberFormatsSupplier> supplier(document, UNO_QUERY_THROW);
      auto formats = supplier->getNumberFormats();
      Reference<container::XIndexAccess> index(spreadsheet->getSheets(), UNO_QUERY_THROW);
      for (sal_Int32 i = 0; i < index->getCount(); ++i) {
        Reference<sheet::XSpreadsheet> sheet(index->getByIndex(i), UNO_QUERY_THROW);
        SheetData data;
        data.name = toUtf8(Reference<container::XNamed>(sheet, UNO_QUERY_THROW)->getName());
        Reference<beans::XPropertySet>(sheet, UNO_QUERY_THROW)->getPropertyValue("IsVisible") >>= data.visible;
        auto cursor = sheet->createCursor();
        Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const auto area = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
        auto columns = Reference<table::XColumnRowRange>(sheet, UNO_QUERY_THROW)->getColumns();
        for (sal_Int32 column = 0; column <= area.EndColumn; ++column) {
          sal_Int32 width = 0;
          Reference<beans::XPropertySet>(columns->getByIndex(column), UNO_QUERY_THROW)->getPropertyValue("Width") >>=
              width;
          data.columnWidths.push_back(width);
        }
        for (sal_Int32 row = 0; row <= area.EndRow; ++row) {
          for (sal_Int32 column = 0; column <= area.EndColumn; ++column) {
            auto cell = sheet->getCellByPosition(column, row);
            // A merged area larger than one cell, seen from its top-left.
            auto at = sheet->createCursorByRange(Reference<sheet::XSheetCellRange>(
                Reference<table::XCellRange>(sheet, UNO_QUERY_THROW)->getCellRangeByPosition(column, row, column, row),
                UNO_QUERY_THROW));
            at->collapseToMergedArea();
            const auto merged = Reference<sheet::XCellRangeAddressable>(at, UNO_QUERY_THROW)->getRangeAddress();
            if ((merged.EndColumn > merged.StartColumn || merged.EndRow > merged.StartRow) &&
                merged.StartColumn == column && merged.StartRow == row)
              data.merges.insert(address(merged.StartColumn, merged.StartRow) + ":" +
                                 address(merged.EndColumn, merged.EndRow));
            if (cell->getType() == table::CellContentType_EMPTY) continue;
            CellData c;
            c.formula = toUtf8(cell->getFormula());
            c.value = cell->getValue();
            c.shown = toUtf8(Reference<text::XTextRange>(cell, UNO_QUERY_THROW)->getString());
            c.isText = cell->getType() == table::CellContentType_TEXT;
            sal_Int32 key = 0;
            Reference<beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue("NumberFormat") >>= key;
            OUString format;
            formats->getByKey(key)->getPropertyValue("FormatString") >>= format;
            c.numberFormat = toUtf8(format);
            OUString font;
            Reference<beans::XPropertySet>(cell, UNO_QUERY_THROW)->getPropertyValue("CharFontName") >>= font;
            c.font = toUtf8(font);
            Reference<container::XEnumeration> fields =
                Reference<text::XTextFieldsSupplier>(cell, UNO_QUERY_THROW)->getTextFields()->createEnumeration();
            while (fields->hasMoreElements()) {
              OUString url;
              if (Reference<beans::XPropertySet>(fields->nextElement(), UNO_QUERY_THROW)->getPropertyValue("URL") >>= url)
                c.url = toUtf8(url);
            }
            data.cells[address(column, row)] = c;
          }
        }
        book.sheets.push_back(std::move(data));
      }
    } catch (const uno::Exception& e) {
      closeDocument(document);
      throw std::runtime_error("reading " + path + ": " + toUtf8(e.Message));
    }
    closeDocument(document);
    return book;
  }
};

namespace {
OfficeKit* kit = nullptr;
}  // namespace

OfficeKit::OfficeKit() : impl_(std::make_unique<Impl>()) {}
OfficeKit::~OfficeKit() = default;

OfficeKit& OfficeKit::instance() {
  if (!kit) {
    kit = new OfficeKit();
    // Registered only now, after the UNO runtime's own exit handlers, so
    // that it runs before them: a program that never calls shutdown() still
    // ends the kit's office.
    static const bool registered = (std::atexit([] { OfficeKit::shutdown(); }), true);
    (void)registered;
  }
  return *kit;
}

void OfficeKit::shutdown() {
  delete kit;
  kit = nullptr;
}

void OfficeKit::makeXls(const std::string& path, const BookSpec& book, const std::string& password) {
  impl_->store(path, book, "MS Excel 97", XlsOptions{password});
}

void OfficeKit::makeXls(const std::string& path, const BookSpec& book, const XlsOptions& options) {
  impl_->store(path, book, "MS Excel 97", options);
}

void OfficeKit::makeAs(const std::string& path, const BookSpec& book, const std::string& filter) {
  impl_->store(path, book, filter, {});
}

OfficeKit::Extent OfficeKit::extent(const std::string& path, const std::string& sheetName,
                                    const std::vector<std::string>& addresses) {
  checkWithPoi(path);
  Reference<uno::XInterface> document = impl_->office.desktop()->loadComponentFromURL(
      fileUrl(path), "_blank", 0,
      properties(property("Hidden", uno::Any(true)), property("ReadOnly", uno::Any(true)),
                 property("FilterName", uno::Any(OUString("MS Excel 97")))));
  if (!document.is()) throw std::runtime_error("reading " + path + ": the office did not open it");
  Extent extent;
  try {
    Reference<sheet::XSpreadsheet> sheet(
        Reference<sheet::XSpreadsheetDocument>(document, UNO_QUERY_THROW)->getSheets()->getByName(toOUString(sheetName)),
        UNO_QUERY_THROW);
    auto cursor = sheet->createCursor();
    Reference<sheet::XUsedAreaCursor> used(cursor, UNO_QUERY_THROW);
    used->gotoStartOfUsedArea(false);
    used->gotoEndOfUsedArea(true);
    const auto area = Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
    extent.rows = area.EndRow + 1;
    extent.columns = area.EndColumn + 1;
    for (const auto& address : addresses) {
      Reference<text::XTextRange> cell(
          Reference<table::XCellRange>(sheet, UNO_QUERY_THROW)->getCellRangeByName(toOUString(address))->getCellByPosition(0, 0),
          UNO_QUERY_THROW);
      extent.texts[address] = toUtf8(cell->getString());
    }
  } catch (...) {
    closeDocument(document);
    throw;
  }
  closeDocument(document);
  return extent;
}

BookData OfficeKit::read(const std::string& path, const std::string& filter, const std::string& options) {
  if (filter.empty()) checkWithPoi(path);
  return impl_->read(path, filter, options);
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "velumar-data-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Undo what tests do to make files unwritable, so that all can go.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    setImmutable(it->path().string(), false);
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  setImmutable(path_, false);
  ::chmod(path_.c_str(), 0700);
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::list() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string shiftJis(const std::string& utf8) {
  const OString bytes = OUStringToOString(toOUString(utf8), RTL_TEXTENCODING_MS_932);
  return std::string(bytes.getStr(), static_cast<size_t>(bytes.getLength()));
}

std::string utf16(const std::string& utf8, bool bigEndian) {
  const OUString text = toOUString(utf8);
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (sal_Int32 i = 0; i < text.getLength(); ++i) {
    const auto hi = static_cast<char>(text[i] >> 8), lo = static_cast<char>(text[i] & 0xFF);
    bytes += bigEndian ? hi : lo;
    bytes += bigEndian ? lo : hi;
  }
  return bytes;
}

std::string uniquePrefix(const std::string& what) {
  static std::atomic<int> counter{0};
  return "velumar-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-";
}

std::vector<int> processesWith(const std::string& text) {
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str().find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

std::vector<std::string> tempEntriesWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  return found;
}

std::vector<std::string> socketsOf(const std::vector<int>& pids) {
  // By inode, the working folder of a process that holds it: a socket made
  // under a relative path is listed under that path.
  std::map<std::string, std::string> inodes;
  for (int pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    const std::string cwd = fs::read_symlink(proc + "/cwd", ec).string();
    for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
      std::error_code lec;
      const std::string link = fs::read_symlink(fd.path(), lec).string();
      if (link.rfind("socket:[", 0) == 0) inodes[link.substr(8, link.size() - 9)] = cwd;
    }
  }
  std::vector<std::string> paths;
  std::istringstream table(readBytes("/proc/net/unix"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    const auto held = inodes.find(inode);
    if (path.empty() || path[0] == '@' || held == inodes.end()) continue;
    paths.push_back(path[0] == '/' ? path : (fs::path(held->second) / path).lexically_normal().string());
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

std::optional<sheets::EngineError> failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const sheets::EngineError& e) {
    return e;
  }
  return std::nullopt;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool setImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    const int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
  }
  ::close(fd);
  return ok;
}

std::string runCommand(const std::string& shellCommand) {
  const std::string command = shellCommand + " 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) out += "\n(exit status " + std::to_string(status) + ")";
  return out;
}

namespace {

// What a command with these arguments printed, standard error included,
// with its exit status behind when that is not 0.
std::string runWithArguments(std::string command, const std::vector<std::string>& args) {
  for (const auto& a : args) command += " '" + a + "'";
  return runCommand(command);
}

}  // namespace

std::string runPython(const std::string& script, const std::vector<std::string>& args) {
  TempFolder scratch;
  writeBytes(scratch / "script.py", script);
  // The workbooks xlrd reads back: its arguments that are files.
  if (script.find("xlrd.open_workbook") != std::string::npos)
    for (const std::string& a : args) checkWithPoi(a);
  return runWithArguments("/usr/bin/python3 " + scratch / "script.py", args);
}

bool poiInstalled() { return ::access("/usr/share/java/poi.jar", R_OK) == 0; }

std::string runPoi(const std::vector<std::string>& files) {
  static const char kReader[] = R"(
import java.io.FileInputStream;
import org.apache.poi.hssf.usermodel.*;
import org.apache.poi.ss.usermodel.*;
import org.apache.poi.ss.util.CellReference;
public class PoiRead {
  public static void main(String[] files) {
    for (String file : files) {
      System.out.println("== " + file);
      StringBuilder out = new StringBuilder();
      try (FileInputStream in = new FileInputStream(file)) {
        HSSFWorkbook wb = new HSSFWorkbook(in);
        FormulaEvaluator evaluator = wb.getCreationHelper().createFormulaEvaluator();
        for (int s = 0; s < wb.getNumberOfSheets(); ++s) {
          HSSFSheet sheet = wb.getSheetAt(s);
          for (Row row : sheet)
            for (Cell cell : row) {
              String at = sheet.getSheetName() + "!" + new CellReference(cell.getRowIndex(), cell.getColumnIndex()).formatAsString();
              String value;
              switch (cell.getCellType()) {
                case STRING: value = cell.getRichStringCellValue().getString(); break;
                case NUMERIC: value = String.valueOf(cell.getNumericCellValue()); break;
                case BOOLEAN: value = String.valueOf(cell.getBooleanCellValue()); break;
                case FORMULA:
                  String result;
                  try {
                    result = evaluator.evaluate(cell).formatAsString();
                  } catch (RuntimeException e) {
                    result = "cannot evaluate: " + e.getMessage();
                  }
                  value = "=" + cell.getCellFormula() + "\t" + result;
                  break;
                default: continue;
              }
              out.append(at).append('\t').append(value).append('\n');
            }
        }
        for (int n = 0; n < wb.getNumberOfNames(); ++n) {
          HSSFName name = wb.getNameAt(n);
          out.append("name\t").append(name.getSheetIndex()).append('\t').append(name.getNameName()).append('\t')
             .append(name.getRefersToFormula()).append('\n');
        }
        System.out.print("ok\n" + out);
      } catch (Throwable t) {
        System.out.println("error: " + t);
      }
    }
  }
}
)";
  TempFolder scratch;
  writeBytes(scratch / "PoiRead.java", kReader);
  return runWithArguments("java -cp /usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                          "/usr/share/java/commons-codec.jar:/usr/share/java/commons-math3.jar " +
                              scratch / "PoiRead.java",
                          files);
}

}  // namespace velumar::testkit
