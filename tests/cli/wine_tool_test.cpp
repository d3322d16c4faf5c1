// The Windows tool (scripts/build-windows) under Wine beside the Linux tool:
// the same jobs on the same sources give workbooks that xlrd reads back the
// same, a job that fails leaves its files as they were, and Ctrl+C leaves
// nothing. One Wine prefix for the whole program, made in a temporary
// folder and ended with it. Skipped where Wine or the Windows build is
// missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gather_messages.h"
#include "office_testkit.h"
#include "tool_run.h"

extern char** environ;

using namespace velumar;
using velumar::testing::quoted;
using velumar::testing::Result;
using velumar::testing::runShell;
using velumar::testing::terminal;

namespace {

namespace fs = std::filesystem;

// The prefix, set in this process's environment for every wine started,
// and the Unix path of its temporary folder.
struct Wine {
  bool ready = false;
  std::string why;  // it is not
  std::string prefix, temp;
};

Wine& wine() {
  static Wine w;
  return w;
}

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Wine& w = wine();
    if (!fs::exists(VELUMAR_WINDOWS_GATHER)) {
      w.why = "no Windows build (scripts/build-windows)";
      return;
    }
    if (runShell("command -v wine && command -v wineserver && command -v winepath").status != 0) {
      w.why = "no Wine";
      return;
    }
    folder_ = std::make_unique<testkit::TempFolder>();
    w.prefix = *folder_ / "prefix";
    ::setenv("WINEPREFIX", w.prefix.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    ::setenv("WINEARCH", "win64", 1);
    ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);  // no installers of Mono or Gecko
    runShell("wineboot --init && wineserver --wait");
    const Result temp = runShell("winepath -u \"$(wine cmd.exe /c echo %TEMP% | tr -d '\\r')\"");
    w.temp = temp.out.substr(0, temp.out.find('\n'));
    w.ready = temp.status == 0 && fs::is_directory(w.temp);
    if (!w.ready) w.why = "the Wine prefix was not made: " + temp.err;
  }
  void TearDown() override {
    if (folder_) runShell("wineserver -k");
    folder_.reset();
  }

 private:
  std::unique_ptr<testkit::TempFolder> folder_;
};

const auto* const kWine = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

std::string windowsTool(const std::vector<std::string>& args) {
  std::string command = "wine " + quoted(VELUMAR_WINDOWS_GATHER);
  for (const auto& a : args) command += " " + quoted(a);
  return command;
}

std::string linuxTool(const std::vector<std::string>& args) {
  std::string command = quoted(VELUMAR_GATHER_CLI);
  for (const auto& a : args) command += " " + quoted(a);
  return command;
}

// A Linux path as the Windows tool names it.
std::string onWindows(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Everything xlrd tells of a workbook that a copy must keep.
const char kDump[] = R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
print('names', sorted((n.name, n.scope) for n in b.name_obj_list))
for s in b.sheets():
  print('sheet', repr(s.name), s.visibility, s.nrows, s.ncols, sorted(s.merged_cells))
  for c, info in sorted(s.colinfo_map.items()): print(' col', c, info.width, info.hidden)
  for r in range(s.nrows):
    for c in range(s.ncols):
      cell = s.cell(r, c)
      xf = b.xf_list[cell.xf_index]
      f = b.font_list[xf.font_index]
      print(' ', r, c, cell.ctype, repr(cell.value), repr(b.format_map[xf.format_key].format_str),
            f.name, f.height, f.bold, f.colour_index, xf.background.pattern_colour_index)
)";

std::string dump(const std::string& path) { return testkit::runPython(kDump, {path}); }

// Workbooks of xlwt's with some of everything a copy keeps: Japanese text,
// number and date formats, fonts and fills, formulas into the other sheet,
// merges, widths, booleans and errors.
const char kBooks[] = R"(
import sys, datetime, xlwt
def book(path, sheets):
  wb = xlwt.Workbook()
  for name, fill in sheets:
    fill(wb.add_sheet(name))
  wb.save(path)
money = xlwt.easyxf('font: name Times New Roman, bold on, colour red; pattern: pattern solid, fore_colour yellow',
                    num_format_str='#,##0.00')
date = xlwt.easyxf(num_format_str='yyyy/mm/dd')
def sales(s):
  for r in range(40):
    s.write(r, 0, ['りんご', 'apple', '長い文字列 ' * 20][r % 3])
    s.write(r, 1, r * 1234.5, money)
    s.write(r, 2, datetime.date(2024, 1, 1 + r % 28), date)
    s.write(r, 3, xlwt.Formula('B%d*2' % (r + 1)))
  s.write(41, 0, True); s.write(42, 0, xlwt.Formula('1/0'))
  s.write_merge(43, 44, 0, 2, '結合したセル', money)
  s.col(0).width = 7000
def stock(s):
  for r in range(10):
    s.write(r, 0, r); s.write(r, 1, xlwt.Formula("'売上'!B%d+A%d" % (r + 1, r + 1)))
def own(s): s.write(0, 0, '一覧', xlwt.easyxf('font: bold on')); s.write(1, 0, 3.25)
def total(s): s.write(0, 0, xlwt.Formula("'一覧'!A2*10"))
book(sys.argv[1] + '/target.xls', [('一覧', own), ('集計', total)])
book(sys.argv[1] + '/支店A.xls', [('売上', sales), ('在庫', stock)])
)";

class WindowsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wine().ready) GTEST_SKIP() << wine().why;
    tempBefore = entriesOf(wine().temp);
  }
  // Nothing of the Windows tool's jobs left in its temporary folder.
  void TearDown() override {
    if (wine().ready) {
      EXPECT_EQ(entriesOf(wine().temp), tempBefore);
    }
  }
  static std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testkit::TempFolder dir;
  std::vector<std::string> tempBefore;
};

// Each mode's job on the same sources, by the Linux tool in one folder and
// by the Windows tool in another: the same workbook, the same message.
TEST_F(WindowsTool, GathersAsTheLinuxToolDoes) {
  testkit::TempFolder fixtures;
  ASSERT_EQ(testkit::runPython(kBooks, {fixtures.path()}), "");
  testkit::writeBytes(fixtures / "売上.csv",
                      testkit::shiftJis("品名,数量,日付,金額\r\nりんご,3,2024/1/15,\"1,234\"\r\nみかん,5,1/20,￥500\r\n"
                                        "合計,TRUE,12:30,=C1*2\r\n"));
  testkit::writeBytes(fixtures / "メモ.csv", "\xEF\xBB\xBF" "メモ,=UPPER(\"abc\")\n1.5e3,0012\n");
  const std::vector<std::string> sources = {"支店A.xls", "売上.csv", "メモ.csv"};
  const std::string pristine = dump(fixtures / "target.xls");
  for (const char* position : {"front", "back"})
    for (const char* naming : {"sheet", "book"}) {
      SCOPED_TRACE(std::string(position) + " " + naming);
      std::string made[2], said[2];
      for (const bool windows : {false, true}) {
        const std::string folder = dir / (std::string(position) + naming + (windows ? "-windows" : "-linux"));
        fs::create_directory(folder);
        std::vector<std::string> args = {"--position", position, "--naming", naming, folder + "/target.xls"};
        for (const std::string& name : {std::string("target.xls"), sources[0], sources[1], sources[2]}) {
          fs::copy_file(fixtures / name, folder + "/" + name);
          if (name != "target.xls") args.push_back(folder + "/" + name);
        }
        const Result r = runShell(windows ? windowsTool(args) : linuxTool(args));
        ASSERT_EQ(r.status, 0) << r.err;
        made[windows] = dump(folder + "/target.xls");
        said[windows] = replaced(r.out, windows ? onWindows(folder + "/") : folder + "/", "FOLDER/");
        // Nothing beside the target and the sources.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
      }
      EXPECT_NE(made[0], pristine);
      EXPECT_EQ(made[1], made[0]);
      EXPECT_EQ(said[1], said[0]);
    }
}

// A job that fails says why, naming the file as Windows does, and leaves
// the target and its folder as they were.
TEST_F(WindowsTool, AFailedJobLeavesItsFilesAsTheyWere) {
  ASSERT_EQ(testkit::runPython(kBooks, {dir.path()}), "");
  const std::string target = dir / "target.xls", book = dir / "支店A.xls";
  const std::string needsOffice =
      "を読み込むには LibreOffice Calc が必要ですが、Windows 版の Velumar は LibreOffice Calc を使えません。\n"
      "ターゲットファイルは変更されていません。Excel 97-2003 形式のブック（*.xls）で保存し直したファイルに替えて、"
      "再度実行してください。\n";
  const auto failure = [](sheets::Failure f, messages::Role role, const std::string& path) {
    return terminal(messages::failure(f, role, onWindows(path))) + "\n";
  };
  std::string rows;
  for (int i = 0; i <= 65536; ++i) rows += std::to_string(i) + "\r\n";
  const std::string whole = testkit::readBytes(book);
  const struct {
    const char* what;
    std::string file;  // made for the case, and its bytes
    std::string bytes;
    std::vector<std::string> sources;
    std::string message;
  } cases[] = {
      {"a missing source", {}, {}, {book, dir / "none.xls"}, failure(sheets::Failure::FileMissing, messages::Role::Source, dir / "none.xls")},
      {"an empty source", dir / "empty.xls", "", {dir / "empty.xls"},
       failure(sheets::Failure::NotSpreadsheet, messages::Role::Source, dir / "empty.xls")},
      {"a source cut in half", dir / "cut.xls", whole.substr(0, whole.size() / 2), {book, dir / "cut.xls"},
       "ソースファイル「" + onWindows(dir / "cut.xls") + "」" + needsOffice},
      {"a CSV source with a formula the program does not work out", dir / "sum.csv", "1,=A1 + 1\r\n", {dir / "sum.csv"},
       "ソースファイル「" + onWindows(dir / "sum.csv") + "」" + needsOffice},
      {"a CSV source with more rows than a sheet", dir / "rows.csv", rows, {book, dir / "rows.csv"},
       failure(sheets::Failure::TooManyRows, messages::Role::Source, dir / "rows.csv")},
      {"a target Excel holds open, named by its owner file", dir / "~$target.xls", "someone", {book},
       terminal(messages::lockedByLockFile(messages::Role::Target, onWindows(target), {"~$target.xls"})) + "\n"},
      {"the target as a source", {}, {}, {book, target}, terminal(messages::sourceIsTarget(onWindows(target))) + "\n"},
  };
  const std::string before = testkit::readBytes(target);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.file.empty()) testkit::writeBytes(c.file, c.bytes);
    const std::vector<std::string> listed = dir.list();
    std::vector<std::string> args = {target};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    const Result r = runShell(windowsTool(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "エラー: " + c.message);
    EXPECT_EQ(testkit::readBytes(target), before);
    EXPECT_EQ(dir.list(), listed);
    if (!c.file.empty()) fs::remove(c.file);
  }
  // A target without write permission is read-only to Windows too.
  ::chmod(target.c_str(), 0444);
  const Result r = runShell(windowsTool({target, book}));
  ::chmod(target.c_str(), 0644);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "エラー: " + failure(sheets::Failure::ReadOnly, messages::Role::Target, target));
  EXPECT_EQ(testkit::readBytes(target), before);
}

// Ctrl+C in the midst of a job (SIGINT to Wine's process, which Wine hands
// to the tool as a console's Ctrl+C): it says so, exits as a shell expects,
// and leaves the target as it was and nothing beside it or in the
// temporary folder.
TEST_F(WindowsTool, CtrlCInAJobLeavesNothing) {
  ASSERT_EQ(testkit::runPython(kBooks, {dir.path()}), "");
  const std::string target = dir / "target.xls";
  std::string rows;
  for (int i = 1; i <= 60000; ++i) rows += std::to_string(i) + ",品目" + std::to_string(i) + ",2024/1/15\r\n";
  std::vector<std::string> argv = {"wine", VELUMAR_WINDOWS_GATHER, target};
  for (int i = 1; i <= 20; ++i) {
    testkit::writeBytes(dir / ("big" + std::to_string(i) + ".csv"), rows);
    argv.push_back(dir / ("big" + std::to_string(i) + ".csv"));
  }
  const std::string before = testkit::readBytes(target);
  const std::vector<std::string> listed = dir.list();
  testkit::TempFolder io;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, (io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "wine", &files, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  // Once the job holds its target, it reads the sources.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!testkit::exists(dir / ".~lock.target.xls#") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << testkit::readBytes(io / "err");
  EXPECT_EQ(testkit::readBytes(io / "err"), "エラー: " + terminal(messages::interrupted(false)) + "\n");
  EXPECT_EQ(testkit::readBytes(target), before);
  EXPECT_EQ(dir.list(), listed);
}

}  // namespace
