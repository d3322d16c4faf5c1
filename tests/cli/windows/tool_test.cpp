// The tool on Windows as a user runs it: arguments in UTF-16, messages on
// standard output and error in UTF-8 when they go to a file, the exit codes
// of Linux, the version resource and icon in its file, workbooks and CSV
// files gathered by the program itself, and no office: a job that needs one
// is refused, its target as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "csv_workbook.h"
#include "private_folder.h"
#include "target_lock.h"
#include "windows_testing.h"
#include "workbook_file.h"

namespace velumar::testing {
namespace {

// The tool's output goes to a folder made before any test sets TMP.
const TempFolder& outputFolder() {
  static const TempFolder io;
  return io;
}

ProgramRun tool(const std::vector<std::string>& args) { return runProgram(VELUMAR_GATHER_EXE, args, outputFolder()); }

// An Excel 97-2003 workbook of one sheet, as the program makes one of a CSV
// file.
std::string workbook(const std::string& sheet) {
  const xls::Bytes bytes = xls::csvWorkbookFile(sheet + ",12.5\r\n", sheet + ".csv", {sheet, 2024});
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> sheetsOf(const std::string& path) {
  const std::string bytes = contents(path);
  const xls::WorkbookFile book = xls::WorkbookFile::read(xls::Bytes(bytes.begin(), bytes.end()));
  std::vector<std::string> names;
  for (const auto& sheet : book.sheets()) names.push_back(sheet.name);
  return names;
}

class ToolJob : public ::testing::Test {
 protected:
  TempFolder temp;
  TempFolder dir;
  EnvironmentSet tmp{L"TMP", temp.path()};
  std::string target = dir / "集計 2024.xls";
  std::string source = dir / "売上𠮷.csv";

  std::string pristine = workbook("t1");

  void SetUp() override {
    write(target, pristine);
    write(source, "a,b\r\n");
  }
  // Nothing beside the target, nothing left in the temporary folder.
  void expectNothingLeft() {
    EXPECT_EQ(contents(target), pristine);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"集計 2024.xls", "売上𠮷.csv"}));
    EXPECT_TRUE(namesIn(temp.path()).empty());
  }
};

TEST(Tool, VersionUsageAndExitCodes) {
  const ProgramRun version = tool({"--version"});
  EXPECT_EQ(version.exitCode, 0u);
  EXPECT_EQ(version.out, "velumar-gather (Velumar) 1.00\n");
  const ProgramRun help = tool({"--help"});
  EXPECT_EQ(help.exitCode, 0u);
  EXPECT_EQ(help.out.rfind("使い方: velumar-gather ", 0), 0u) << help.out;
  // It promises no office where there is none.
  EXPECT_NE(help.out.find("Windows 版は LibreOffice Calc を使いません。"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("起動します"), std::string::npos) << help.out;
  // A usage error says what is wrong and shows how the tool is used.
  const ProgramRun unknown = tool({"--銀"});
  EXPECT_EQ(unknown.exitCode, 2u);
  EXPECT_EQ(unknown.err.rfind("velumar-gather: 不明なオプションです: --銀\n使い方: velumar-gather [--position", 0), 0u)
      << unknown.err;
  EXPECT_NE(unknown.err.find("\n詳しくは velumar-gather --help を参照してください。\n"), std::string::npos) << unknown.err;
  EXPECT_EQ(tool({}).exitCode, 2u);
  const ProgramRun noSource = tool({"t.xls"});
  EXPECT_EQ(noSource.exitCode, 2u);
  EXPECT_NE(noSource.err.find("SOURCE を 1 つ以上指定してください。"), std::string::npos) << noSource.err;
}

TEST_F(ToolJob, WorkbooksAndCsvFilesAreGatheredWithoutAnOffice) {
  // Beyond MAX_PATH, in folders of Japanese names.
  std::string folder = dir.path();
  while (folder.size() < 300) folder += "\\フォルダー名の長い階層";
  ASSERT_TRUE(makeFolders(folder));
  const std::string deepTarget = folder + "\\集計.xls", book = folder + "\\支店.xls";
  write(deepTarget, pristine);
  write(book, workbook("支店"));
  const ProgramRun run = tool({"--position", "back", deepTarget, book, source});
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "処理が終了しました。\n" + deepTarget + "\nへ\u3000リスト中のすべてのシートをコピーしました。\n");
  EXPECT_EQ(sheetsOf(deepTarget), (std::vector<std::string>{"t1", "支店", "売上𠮷"}));
  EXPECT_EQ(namesIn(folder), (std::set<std::string>{"集計.xls", "支店.xls"}));
  EXPECT_TRUE(namesIn(temp.path()).empty());
}

// A job on a target that another job holds says so and leaves it as it
// was; jobs started at once on one target each either copy their sheets or
// find it in use, and the target ends with the sheets of exactly those that
// said they copied theirs.
TEST_F(ToolJob, JobsAtOnceOnOneTargetEachCopyTheirSheetsOrFindItInUse) {
  const std::string inUse = "」は、実行中の別の処理が使用しています。";
  {
    const files::PrivateFolder job("velumar-tool-test-");
    const files::TargetLock held(target, target, job.path());
    const ProgramRun run = tool({target, source});
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.err.rfind("エラー: ターゲットファイル「" + target + inUse, 0), 0u) << run.err;
  }
  expectNothingLeft();

  constexpr int kJobs = 8;
  std::vector<std::unique_ptr<StartedProgram>> jobs;
  for (int j = 0; j < kJobs; ++j) {
    const std::string csv = dir / ("店" + std::to_string(j) + ".csv");
    write(csv, "a,b\r\n");
    jobs.push_back(std::make_unique<StartedProgram>(VELUMAR_GATHER_EXE, std::vector<std::string>{target, csv},
                                                    outputFolder(), "job" + std::to_string(j) + "-"));
  }
  std::vector<std::string> copied = {"t1"};
  for (int j = 0; j < kJobs; ++j) {
    SCOPED_TRACE(j);
    const ProgramRun run = jobs[j]->finish();
    if (run.exitCode == 0) {
      EXPECT_EQ(run.out.rfind("処理が終了しました。\n", 0), 0u) << run.out;
      copied.push_back("店" + std::to_string(j));
    } else {
      EXPECT_EQ(run.exitCode, 1u);
      EXPECT_NE(run.err.find(inUse), std::string::npos) << run.err;
    }
  }
  std::vector<std::string> sheets = sheetsOf(target);
  std::sort(sheets.begin(), sheets.end());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(sheets, copied) << "the target holds the sheets of the jobs that said they copied them, once each";
  EXPECT_GT(copied.size(), 1u);
  EXPECT_EQ(namesIn(dir.path()).size(), 2u + kJobs) << "nothing beside the target and the sources";
  EXPECT_TRUE(namesIn(temp.path()).empty());
}

// The office's work is refused, naming the file that needs it; a target
// that is no workbook at all is refused as such.
TEST_F(ToolJob, AJobThatNeedsTheOfficeIsRefusedAndTheTargetStaysAsItWas) {
  const std::string noOffice =
      "LibreOffice Calc が必要ですが、Windows 版の Velumar は LibreOffice Calc を使えません。\n"
      "ターゲットファイルは変更されていません。Excel 97-2003 形式のブック（*.xls）で保存し直したファイルに替えて、"
      "再度実行してください。\n";
  const struct {
    const char* what;
    std::string targetBytes, sourceBytes;
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {"a target that is no workbook", "a workbook", "a,b\r\n", {},
       "ターゲットファイル「" + target + "」は Excel ブック（*.xls）ではありません。\n"
       "Excel 97-2003 形式のブックをターゲットに設定し、再度実行してください。\n"},
      {"a formula the program does not work out", pristine, "1,=A1 + 1\r\n", {},
       "ソースファイル「" + source + "」を読み込むには " + noOffice},
      {"every file through the office", pristine, "a,b\r\n", {"--engine", "office"}, "この処理には " + noOffice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pristine = c.targetBytes;
    write(target, c.targetBytes);
    write(source, c.sourceBytes);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {target, source});
    const ProgramRun run = tool(args);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "エラー: " + c.message);
    expectNothingLeft();
  }
}

TEST_F(ToolJob, ASourceThatIsTheTargetByAnotherPathIsRefused) {
  ASSERT_TRUE(::CreateHardLinkW(systemPathOf(dir / "link.xls").c_str(), systemPathOf(target).c_str(), nullptr));
  std::string slashes = target;
  for (char& c : slashes)
    if (c == '\\') c = '/';
  for (const std::string& other : {slashes, dir / "sub\\..\\集計 2024.XLS", dir / "link.xls"}) {
    const ProgramRun run = tool({target, source, other});
    EXPECT_EQ(run.exitCode, 1u) << other;
    EXPECT_NE(run.err.find("」はターゲットファイルそのものです。"), std::string::npos) << run.err;
  }
  remove(dir / "link.xls");
  expectNothingLeft();
}

TEST(Tool, ItsFileCarriesTheVersionResourceAndTheIcon) {
  const std::wstring exe = windows::wideOf(windows::fullPath(VELUMAR_GATHER_EXE));
  DWORD handle = 0;
  std::vector<char> info(::GetFileVersionInfoSizeW(exe.c_str(), &handle));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  const auto field = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041104B0\\") + name;
    return ::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value
               ? windows::utf8Of(value)
               : std::string();
  };
  EXPECT_EQ(field(L"FileVersion"), "1.00");
  EXPECT_EQ(field(L"ProductName"), "Velumar");
  EXPECT_EQ(field(L"OriginalFilename"), "velumar-gather.exe");
  EXPECT_EQ(field(L"FileDescription"), "Excelのシートを集めてひとつのブックに！");
  HMODULE file = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(file, nullptr);
  EXPECT_NE(::FindResourceW(file, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  ::FreeLibrary(file);
}

}  // namespace
}  // namespace velumar::testing
