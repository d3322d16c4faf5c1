// Every engine through the spreadsheet interface: opening the target, binding
// sources, copying and naming sheets, saving, CSV sources, on files the tests
// make with a real office. Each table runs on every engine of
// engine_factories.h.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine_factories.h"
#include "office_testkit.h"
#include "paths.h"
#include "sheet_names.h"
#include "target_lock.h"

namespace velumar {
namespace {

using sheets::EngineError;
using sheets::Failure;
using namespace testkit;
using testing::EngineFactory;
using testing::engineFactories;

std::vector<std::string> sheetNames(sheets::Workbook& book) {
  std::vector<std::string> names;
  auto all = book.sheets();
  for (std::int32_t i = 1; i <= all->count(); ++i) names.push_back(all->item(i)->name());
  return names;
}

// One application of each engine for a suite, started when a test first
// needs it; each test closes what it opened.
class EngineSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    running().clear();
    OfficeKit::shutdown();
  }
  void TearDown() override {
    if (app_) app_->workbooks()->closeAll();
  }

  sheets::Application& appOf(const EngineFactory& engine) {
    auto& app = running()[engine.name];
    if (!app) app = engine.start(uniquePrefix("engine-" + engine.name));
    app_ = app.get();
    return *app_;
  }
  OfficeKit& kit() { return OfficeKit::instance(); }

  // A target with sheets of these names.
  std::string makeTarget(const std::vector<std::string>& names, const std::string& file = "target.xls") {
    BookSpec book;
    for (const auto& n : names) book.push_back({n, {{"A1", n}}});
    kit().makeXls(dir / file, book);
    return dir / file;
  }

  TempFolder dir;

 private:
  static std::map<std::string, std::unique_ptr<sheets::Application>>& running() {
    static std::map<std::string, std::unique_ptr<sheets::Application>> apps;
    return apps;
  }
  sheets::Application* app_ = nullptr;
};

// Tests of one engine at a time.
class Engine : public EngineSuite, public ::testing::WithParamInterface<EngineFactory> {
 protected:
  sheets::Application& app() { return appOf(GetParam()); }
};

// Tables of cases, each case on each engine.
template <class Case>
class EngineTable : public EngineSuite, public ::testing::WithParamInterface<std::tuple<EngineFactory, Case>> {
 protected:
  sheets::Application& app() { return appOf(std::get<0>(this->GetParam())); }
  const Case& testCase() const { return std::get<1>(this->GetParam()); }
};

// Every case of a table on every engine, named "<engine>_<case>".
template <class Case, size_t N>
auto onEveryEngine(const Case (&cases)[N]) {
  return ::testing::Combine(::testing::ValuesIn(engineFactories()), ::testing::ValuesIn(cases));
}
template <class Case>
std::string engineAndCase(const ::testing::TestParamInfo<std::tuple<EngineFactory, Case>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).what;
}
std::string engineName(const ::testing::TestParamInfo<EngineFactory>& info) { return info.param.name; }

struct RefusedFile {
  const char* what;
  // Makes the file in the folder and returns its path.
  std::function<std::string(const TempFolder&, OfficeKit&)> make;
  Failure expected;
};
void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.what; }

std::string makeWorkbook(const TempFolder& dir, OfficeKit& kit, const std::string& file) {
  kit.makeXls(dir / file, {{"s1", {{"A1", "1"}}}});
  return dir / file;
}

const RefusedFile kRefusedEverywhere[] = {
    {"Missing", [](const TempFolder& d, OfficeKit&) { return d / "none.xls"; }, Failure::FileMissing},
    {"MissingFolder", [](const TempFolder& d, OfficeKit&) { return d / "none/book.xls"; }, Failure::FileMissing},
    {"Folder",
     [](const TempFolder& d, OfficeKit&) {
       ::mkdir((d / "folder.xls").c_str(), 0700);
       return d / "folder.xls";
     },
     Failure::FileUnreadable},
    {"Empty",
     [](const TempFolder& d, OfficeKit&) {
       writeBytes(d / "empty.xls", "");
       return d / "empty.xls";
     },
     Failure::NotSpreadsheet},
    {"TextFile",
     [](const TempFolder& d, OfficeKit&) {
       writeBytes(d / "text.xls", "これは表ではありません\nline 2\n");
       return d / "text.xls";
     },
     Failure::NotSpreadsheet},
    {"Garbage",
     [](const TempFolder& d, OfficeKit&) {
       writeBytes(d / "garbage.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x01garbage", 17));
       return d / "garbage.xls";
     },
     Failure::CannotOpen},
    {"Truncated",
     [](const TempFolder& d, OfficeKit& kit) {
       kit.makeXls(d / "whole.xls", {richSheet("s1"), richSheet("s2")});
       const std::string bytes = readBytes(d / "whole.xls");
       writeBytes(d / "cut.xls", bytes.substr(0, bytes.size() / 2));
       ::unlink((d / "whole.xls").c_str());
       return d / "cut.xls";
     },
     Failure::CannotOpen},
    {"PasswordProtected",
     [](const TempFolder& d, OfficeKit& kit) {
       kit.makeXls(d / "secret.xls", {{"s1", {{"A1", "秘密"}}}}, "password");
       return d / "secret.xls";
     },
     Failure::CannotOpen},
};

const RefusedFile kRefusedAsTarget[] = {
    {"NewerWorkbookNamedXls",
     [](const TempFolder& d, OfficeKit& kit) {
       kit.makeAs(d / "new.xls", {{"s1"}}, "Calc MS Excel 2007 XML");
       return d / "new.xls";
     },
     Failure::NotSpreadsheet},
    {"HtmlNamedXls",
     [](const TempFolder& d, OfficeKit&) {
       writeBytes(d / "web.xls", "<html><body><table><tr><td>1</td></tr></table></body></html>\n");
       return d / "web.xls";
     },
     Failure::NotSpreadsheet},
    {"LibreOfficeLockFile",
     [](const TempFolder& d, OfficeKit& kit) {
       const std::string path = makeWorkbook(d, kit, "book.xls");
       writeBytes(d / ".~lock.book.xls#", "someone,host,user,01.01.2024 10:00,file:///home/someone;\n");
       return path;
     },
     Failure::Locked},
    {"ExcelOwnerFile",
     [](const TempFolder& d, OfficeKit& kit) {
       const std::string path = makeWorkbook(d, kit, "book.xls");
       writeBytes(d / "~$book.xls", "someone");
       return path;
     },
     Failure::Locked},
    {"ReadOnlyFile",
     [](const TempFolder& d, OfficeKit& kit) {
       const std::string path = makeWorkbook(d, kit, "book.xls");
       ::chmod(path.c_str(), 0444);
       return path;
     },
     Failure::ReadOnly},
    {"ReadOnlyFolder",
     [](const TempFolder& d, OfficeKit& kit) {
       ::mkdir((d / "sub").c_str(), 0700);
       const std::string path = makeWorkbook(d, kit, "sub/book.xls");
       ::chmod((d / "sub").c_str(), 0555);
       return path;
     },
     Failure::ReadOnly},
};

class RefusedTarget : public EngineTable<RefusedFile> {};
class RefusedSource : public EngineTable<RefusedFile> {};

// Refused at once, with the file named as given; nothing is left open and
// nothing is written beside it.
void expectRefused(sheets::Application& app, const TempFolder& dir, const std::string& path, Failure expected,
                   const std::function<void()>& operation) {
  const auto before = dir.list();
  const bool isFile = files::hasExtension(path, "xls") && exists(path);
  const std::string bytes = isFile && ::access(path.c_str(), R_OK) == 0 ? readBytes(path) : std::string();
  const auto failure = failureOf(operation);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), expected) << failure->what();
  EXPECT_EQ(failure->path(), path);
  EXPECT_EQ(dir.list(), before);
  if (!bytes.empty()) {
    EXPECT_EQ(readBytes(path), bytes);
  }
  EXPECT_TRUE(failureOf([&] { app.workbooks()->item(files::fileName(path)); }).has_value());
}

TEST_P(RefusedTarget, FailsFastAndLeavesTheFileAlone) {
  const std::string path = testCase().make(dir, kit());
  expectRefused(app(), dir, path, testCase().expected, [&] { app().workbooks()->open(path); });
}

TEST_P(RefusedSource, FailsFastAndLeavesTheFileAlone) {
  const std::string path = testCase().make(dir, kit());
  expectRefused(app(), dir, path, testCase().expected, [&] { app().bind(path); });
}

INSTANTIATE_TEST_SUITE_P(Any, RefusedTarget, onEveryEngine(kRefusedEverywhere), engineAndCase<RefusedFile>);
INSTANTIATE_TEST_SUITE_P(TargetOnly, RefusedTarget, onEveryEngine(kRefusedAsTarget), engineAndCase<RefusedFile>);
INSTANTIATE_TEST_SUITE_P(Any, RefusedSource, onEveryEngine(kRefusedEverywhere), engineAndCase<RefusedFile>);

TEST_P(Engine, TargetIsFoundByItsFileNameIgnoringCaseAndLockedAsTheDesktopOfficeLocks) {
  const std::string target = makeTarget({"t1", "t2"}, "Target.xls");
  app().workbooks()->open(target);
  auto book = app().workbooks()->item("TARGET.XLS");
  EXPECT_EQ(book->name(), "Target.xls");
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".~lock.Target.xls#", "Target.xls"}));
  // user, system user, host, time, profile; each field escaped, ";" at the end
  const std::string lock = readBytes(dir / ".~lock.Target.xls#");
  EXPECT_EQ(lock.rfind("Velumar,", 0), 0u) << lock;
  EXPECT_EQ(std::count(lock.begin(), lock.end(), ','), 4) << lock;
  EXPECT_EQ(lock.back(), ';') << lock;
}

TEST_P(Engine, DotDotAfterALinkIsTheFolderTheSystemReaches) {
  // dir/link -> dir/real/sub, so dir/link/../t.xls is dir/real/t.xls.
  ::mkdir((dir / "real").c_str(), 0700);
  ::mkdir((dir / "real/sub").c_str(), 0700);
  ASSERT_EQ(::symlink((dir / "real/sub").c_str(), (dir / "link").c_str()), 0);
  kit().makeXls(dir / "real/t.xls", {{"reached"}});
  kit().makeXls(dir / "t.xls", {{"decoy"}});
  kit().makeXls(dir / "real/a.xls", {{"a"}});
  app().workbooks()->open(dir / "link/../t.xls");
  EXPECT_EQ(sheetNames(*app().workbooks()->item("t.xls")), std::vector<std::string>{"reached"});
  EXPECT_EQ(sheetNames(*app().bind(dir / "link/../a.xls")), std::vector<std::string>{"a"});
}

TEST_P(Engine, SourceAcceptsWorkbooksOfOtherKindsButNeverWritesThem) {
  if (!GetParam().readsEveryKind) GTEST_SKIP() << "reads Excel 97-2003 workbooks only";
  // A source is only read, so a newer workbook under an .xls name is fine.
  kit().makeAs(dir / "new.xls", {{"n1", {{"A1", "1"}}}}, "Calc MS Excel 2007 XML");
  const std::string bytes = readBytes(dir / "new.xls");
  auto source = app().bind(dir / "new.xls");
  EXPECT_EQ(source->name(), "new.xls");
  EXPECT_EQ(sheetNames(*source), std::vector<std::string>{"n1"});
  EXPECT_EQ(failureOf([&] { source->save(); })->failure(), Failure::SaveFailed);
  source->close();
  EXPECT_EQ(readBytes(dir / "new.xls"), bytes);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"new.xls"});
}

TEST_P(Engine, RenamingASourceSheetChangesTheInstanceOnlyAndTheCopyCarriesTheName) {
  const std::string target = makeTarget({"t1"});
  kit().makeXls(dir / "売上.xls", {{"a1", {{"A1", "1"}}}, {"a2"}});
  const std::string sourceBytes = readBytes(dir / "売上.xls");
  app().workbooks()->open(target);
  auto source = app().bind(dir / "売上.xls");
  // the target's lock, none for a source
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".~lock.target.xls#", "target.xls", "売上.xls"}));
  auto sheet = source->sheets()->item(1);

  sheet->asWorksheet()->setName("売上.xls(1)");
  EXPECT_EQ(sheetNames(*source), (std::vector<std::string>{"売上.xls(1)", "a2"}));
  // Names Excel refuses, and the name of another sheet of the book.
  for (const std::string& refused : std::vector<std::string>{"a2", "A2", "a:b", "[x]", std::string(32, 'x'), ""})
    EXPECT_EQ(failureOf([&] { sheet->asWorksheet()->setName(refused); })->failure(), Failure::CopyFailed) << refused;
  EXPECT_EQ(sheet->name(), "売上.xls(1)");

  auto targetBook = app().workbooks()->item("target.xls");
  sheet->asWorksheet()->copyAfter(*targetBook->sheets()->item(1));
  source->close();
  EXPECT_EQ(sheetNames(*targetBook), (std::vector<std::string>{"t1", "売上.xls(1)"}));
  EXPECT_EQ(readBytes(dir / "売上.xls"), sourceBytes);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".~lock.target.xls#", "target.xls", "売上.xls"}));
}

TEST_P(Engine, CopyGoesDirectlyInFrontOfOrBehindTheAnchor) {
  const std::string target = makeTarget({"t1", "t2", "t3"});
  kit().makeXls(dir / "a.xls", {{"a1"}, {"a2"}});
  app().workbooks()->open(target);
  auto source = app().bind(dir / "a.xls");
  auto book = app().workbooks()->item("target.xls");
  source->sheets()->item(1)->asWorksheet()->copyBefore(*book->sheets()->item(2));
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"t1", "a1", "t2", "t3"}));
  source->sheets()->item(2)->asWorksheet()->copyAfter(*book->sheets()->item(3));
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"t1", "a1", "t2", "a2", "t3"}));
  source->sheets()->item(2)->asWorksheet()->copyBefore(*book->sheets()->item(1));
  source->sheets()->item(1)->asWorksheet()->copyAfter(*book->sheets()->item(6));
  EXPECT_EQ(sheetNames(*book), (std::vector<std::string>{"a2 (2)", "t1", "a1", "t2", "a2", "t3", "a1 (2)"}));
}

struct NamingCase {
  const char* what;
  std::vector<std::string> targetSheets;
  std::string sheet;
  std::string expected;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.what; }

class CopyNaming : public EngineTable<NamingCase> {};

TEST_P(CopyNaming, CopyIsNamedAsExcelNamesIt) {
  const NamingCase& c = testCase();
  const std::string target = makeTarget(c.targetSheets);
  kit().makeXls(dir / "source.xls", {{c.sheet, {{"A1", "copied"}}}});
  app().workbooks()->open(target);
  auto source = app().bind(dir / "source.xls");
  auto book = app().workbooks()->item("target.xls");
  source->sheets()->item(1)->asWorksheet()->copyAfter(*book->sheets()->item(book->sheets()->count()));
  auto names = sheetNames(*book);
  names.pop_back();
  EXPECT_EQ(names, c.targetSheets);
  EXPECT_EQ(book->sheets()->item(book->sheets()->count())->name(), c.expected);
}

const std::string k31 = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほま";  // 31 characters

const NamingCase kNamingCases[] = {
    {"Free", {"t1"}, "売上", "売上"},
    {"Taken", {"t1", "売上"}, "売上", "売上 (2)"},
    {"TakenTwice", {"売上", "売上 (2)"}, "売上", "売上 (3)"},
    {"TakenIgnoringCase", {"Data"}, "data", "data (2)"},
    {"TakenIgnoringCaseFullWidth", {"ＤＡＴＡ"}, "ｄａｔａ", "ｄａｔａ (2)"},
    // Every letter compares ignoring case, as Excel compares them.
    {"TakenIgnoringCaseAccented", {"Ärger"}, "ärger", "ärger (2)"},
    {"LongNameShortened", {k31}, k31, k31.substr(0, 27 * 3) + " (2)"},
};

INSTANTIATE_TEST_SUITE_P(Clashes, CopyNaming, onEveryEngine(kNamingCases), engineAndCase<NamingCase>);

TEST_P(Engine, CopyKeepsValuesFormulasFormatsWidthsAndMergesThroughSave) {
  const std::string target = makeTarget({"t1"});
  kit().makeXls(dir / "source.xls", {richSheet("明細")});
  app().workbooks()->open(target);
  auto source = app().bind(dir / "source.xls");
  source->sheets()->item(1)->asWorksheet()->copyBefore(*app().workbooks()->item("target.xls")->sheets()->item(1));
  source->close();
  app().workbooks()->item("target.xls")->save();

  const BookData saved = kit().read(target);
  EXPECT_EQ(saved.names(), (std::vector<std::string>{"明細", "t1"}));
  EXPECT_EQ(differences(saved.sheet("明細"), kit().read(dir / "source.xls").sheet("明細")), std::vector<std::string>{});
  EXPECT_EQ(saved.sheet("明細").cell("C2").shown, "2469");
  EXPECT_EQ(saved.sheet("明細").cell("D2").shown, "2024/01/15");
}

TEST_P(Engine, SaveReplacesTheFileWholeAndKeepsItsPermissions) {
  const std::string target = makeTarget({"t1"});
  ::chmod(target.c_str(), 0640);
  struct stat before {};
  ::stat(target.c_str(), &before);
  kit().makeXls(dir / "a.xls", {{"a1"}});
  app().workbooks()->open(target);
  auto source = app().bind(dir / "a.xls");
  source->sheets()->item(1)->asWorksheet()->copyAfter(*app().workbooks()->item("target.xls")->sheets()->item(1));
  app().workbooks()->item("target.xls")->save();

  struct stat after {};
  ::stat(target.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".~lock.target.xls#", "a.xls", "target.xls"}));
  EXPECT_EQ(kit().read(target).names(), (std::vector<std::string>{"t1", "a1"}));
}

TEST_P(Engine, SaveThroughASymbolicLinkWritesTheFileItNames) {
  ::mkdir((dir / "real").c_str(), 0700);
  const std::string real = makeTarget({"t1"}, "real/target.xls");
  ::symlink(real.c_str(), (dir / "link.xls").c_str());
  app().workbooks()->open(dir / "link.xls");
  app().workbooks()->item("link.xls")->sheets()->item(1)->asWorksheet()->setName("renamed");
  app().workbooks()->item("link.xls")->save();
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.xls").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kit().read(real).names(), std::vector<std::string>{"renamed"});
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"link.xls", "real"}));
}

TEST_P(Engine, SaveWorksForATargetOfTheLongestFileName) {
  std::string file;
  while (file.size() + 3 + 4 <= 255) file += "集";  // 3 bytes each
  file += ".xls";
  const std::string target = makeTarget({"t1"}, file);
  app().workbooks()->open(target);
  app().workbooks()->item(file)->sheets()->item(1)->asWorksheet()->setName("renamed");
  app().workbooks()->item(file)->save();
  EXPECT_EQ(kit().read(target).names(), std::vector<std::string>{"renamed"});
  EXPECT_EQ(dir.list(), (std::vector<std::string>{files::lockFileName(file), file}));
}

TEST_P(Engine, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  const std::string target = makeTarget({"t1"});
  const std::string bytes = readBytes(target);
  app().workbooks()->open(target);
  app().workbooks()->item("target.xls")->sheets()->item(1)->asWorksheet()->setName("changed");
  // Not replaceable any more: as root the file refuses the rename over it,
  // otherwise the folder refuses the new file.
  const bool immutable = ::geteuid() == 0 && setImmutable(target, true);
  if (!immutable) ::chmod(dir.path().c_str(), 0555);

  const auto failure = failureOf([&] { app().workbooks()->item("target.xls")->save(); });
  setImmutable(target, false);
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::SaveFailed) << failure->what();
  EXPECT_EQ(failure->path(), target);
  EXPECT_EQ(readBytes(target), bytes);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".~lock.target.xls#", "target.xls"}));
}

struct CsvCase {
  const char* what;
  std::string bytes;
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << c.what; }

class CsvSource : public EngineTable<CsvCase> {};

const std::string kCsvText =
    "日付,品名,数量,単価,金額,日時\r\n"
    "2024/01/15,りんご,120,\"1,234\",￥1000,2024/01/15 10:30\r\n"
    "2024/02/01,\"みかん、箱\",1.5,ｶﾅ,\"￥1,234\",2024/2/1 9:05\r\n";

TEST_P(CsvSource, OpensAsExcelOnAJapaneseSystemWithTypedValues) {
  const std::string target = makeTarget({"t1"});
  writeBytes(dir / "売上データ.CSV", testCase().bytes);
  app().workbooks()->open(target);
  auto source = app().bind(dir / "売上データ.CSV");
  EXPECT_EQ(source->name(), "売上データ.CSV");
  ASSERT_EQ(sheetNames(*source), std::vector<std::string>{"売上データ"});
  source->sheets()->item(1)->asWorksheet()->copyAfter(*app().workbooks()->item("target.xls")->sheets()->item(1));
  source->close();
  app().workbooks()->item("target.xls")->save();

  const BookData saved = kit().read(target);
  ASSERT_EQ(saved.names(), (std::vector<std::string>{"t1", "売上データ"}));
  const SheetData& sheet = saved.sheet("売上データ");
  EXPECT_EQ(sheet.cell("A1").shown, "日付");
  EXPECT_TRUE(sheet.cell("A1").isText);
  EXPECT_EQ(sheet.cell("A2").value, 45306);  // 2024-01-15 as a date
  EXPECT_EQ(sheet.cell("A2").shown, "2024/1/15");
  EXPECT_EQ(sheet.cell("A2").numberFormat, "YYYY/M/D");  // shown as Excel shows it
  EXPECT_FALSE(sheet.cell("A2").isText);
  EXPECT_EQ(sheet.cell("B2").shown, "りんご");
  EXPECT_EQ(sheet.cell("B3").shown, "みかん、箱");
  EXPECT_EQ(sheet.cell("C2").value, 120);
  EXPECT_EQ(sheet.cell("C3").value, 1.5);
  EXPECT_EQ(sheet.cell("D2").value, 1234);
  EXPECT_EQ(sheet.cell("D3").shown, "ｶﾅ");
  // amounts in yen and dates with times in Japanese formats, as Excel shows them
  EXPECT_EQ(sheet.cell("E2").value, 1000);
  EXPECT_EQ(sheet.cell("E3").value, 1234);
  EXPECT_NE(sheet.cell("E2").numberFormat.find("[$￥-411]"), std::string::npos) << sheet.cell("E2").numberFormat;
  EXPECT_EQ(sheet.cell("F2").value, 45306 + 10.5 / 24);
  EXPECT_EQ(sheet.cell("F3").numberFormat, "YYYY/M/D H:MM");
  EXPECT_EQ(readBytes(dir / "売上データ.CSV"), testCase().bytes);
}

const CsvCase kCsvEncodings[] = {
    {"Utf8WithBom", "\xEF\xBB\xBF" + kCsvText}, {"Utf8", kCsvText},
    {"ShiftJis", shiftJis(kCsvText)},         {"Utf16Le", utf16(kCsvText, false)},
    {"Utf16Be", utf16(kCsvText, true)},
};

INSTANTIATE_TEST_SUITE_P(Encodings, CsvSource, onEveryEngine(kCsvEncodings), engineAndCase<CsvCase>);

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Rows, columns and cell lengths at and beyond what an .xls sheet holds,
// counted as Excel's import counts them: a quoted line break, an empty
// line, a last line break, an empty field beyond the last column, doubled
// quotes, characters rather than bytes.
struct CsvLimitCase {
  const char* what;
  std::string bytes;
  std::optional<Failure> refused;
  int rows = 0, columns = 0;    // of the copy, when taken
  std::string cell = {};        // whose text is checked ...
  std::string text = {};        // ... as this
  int characters = 0;           // or as so many characters, when not 0
};
void PrintTo(const CsvLimitCase& c, std::ostream* os) { *os << c.what; }

const CsvLimitCase kCsvLimits[] = {
    {"LastRowWithQuotedLineBreakAndEmptyLine",
     "\"a\r\nb\",x\r\n\r\n" + repeated("1\r\n", 65533) + "last\r\n", std::nullopt, 65536, 2, "A65536", "last"},
    {"RowBeyondTheLast", "\"a\r\nb\",x\r\n\r\n" + repeated("1\r\n", 65533) + "last\r\nover", Failure::TooManyRows},
    {"RowBeyondTheLastInUtf16", utf16(repeated("1\n", 65536) + "over", true), Failure::TooManyRows},
    {"LastColumnAndAnEmptyFieldBeyond", repeated("c,", 255) + "last,\r\n", std::nullopt, 1, 256, "IV1", "last"},
    {"ColumnBeyondTheLast", repeated("c,", 256) + "over\r\n", Failure::TooManyColumns},
    {"LongestCellWithDoubledQuotes", "\"" + repeated("日", 32765) + "\"\"\"\"\"", std::nullopt, 1, 1, "A1", {}, 32767},
    {"LongestCellInShiftJis", shiftJis(repeated("日", 32767)), std::nullopt, 1, 1, "A1", {}, 32767},
    {"CellBeyondTheLongest", "x," + repeated("日", 32768), Failure::CellTooLong},
};

class CsvLimits : public EngineTable<CsvLimitCase> {};

TEST_P(CsvLimits, WhatASheetCannotHoldIsRefusedNotCut) {
  const CsvLimitCase& c = testCase();
  const std::string target = makeTarget({"t1"});
  const std::string before = readBytes(target);
  writeBytes(dir / "limits.csv", c.bytes);
  app().workbooks()->open(target);
  if (c.refused) {
    const auto failure = failureOf([&] { app().bind(dir / "limits.csv"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), *c.refused) << failure->what();
    EXPECT_EQ(failure->path(), dir / "limits.csv");
    EXPECT_EQ(readBytes(target), before);
    return;
  }
  auto source = app().bind(dir / "limits.csv");
  source->sheets()->item(1)->asWorksheet()->copyAfter(*app().workbooks()->item("target.xls")->sheets()->item(1));
  source->close();
  app().workbooks()->item("target.xls")->save();
  const auto extent = kit().extent(target, "limits", {c.cell});
  EXPECT_EQ(extent.rows, c.rows);
  EXPECT_EQ(extent.columns, c.columns);
  const std::string& text = extent.texts.at(c.cell);
  if (c.characters) {
    EXPECT_EQ(sheets::utf16Length(text), c.characters);
  } else {
    EXPECT_EQ(text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Sheet, CsvLimits, onEveryEngine(kCsvLimits), engineAndCase<CsvLimitCase>);

TEST_P(Engine, EmptyCsvIsOneEmptySheet) {
  writeBytes(dir / "empty.csv", "");
  auto source = app().bind(dir / "empty.csv");
  EXPECT_EQ(sheetNames(*source), std::vector<std::string>{"empty"});
}

// The saved file holds what a CSV file's formulas give, texts as texts, as
// a reader that works nothing out (xlrd) finds them.
TEST_P(Engine, CsvFormulasKeepTheirResultsInTheSavedFile) {
  const std::string target = makeTarget({"t1"});
  writeBytes(dir / "calc.csv", "x,2,=\"a\"&A1,=UPPER(A1),=B1*3\r\n");
  app().workbooks()->open(target);
  auto source = app().bind(dir / "calc.csv");
  source->sheets()->item(1)->asWorksheet()->copyAfter(*app().workbooks()->item("target.xls")->sheets()->item(1));
  source->close();
  app().workbooks()->item("target.xls")->save();
  EXPECT_EQ(runPython("import sys, xlrd\ns = xlrd.open_workbook(sys.argv[1]).sheet_by_name('calc')\n"
                      "print([(c.ctype, c.value) for c in s.row(0)])\n",
                      {target}),
            "[(1, 'x'), (2, 2.0), (1, 'ax'), (1, 'X'), (2, 6.0)]\n");
}

INSTANTIATE_TEST_SUITE_P(Every, Engine, ::testing::ValuesIn(engineFactories()), engineName);

}  // namespace
}  // namespace velumar
