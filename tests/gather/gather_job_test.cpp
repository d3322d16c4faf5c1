// The gather job's logic on the in-memory engine: order, naming, progress,
// messages and what happens when a step fails.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "gather_messages.h"
#include "memory_spreadsheet.h"
#include "modGather.h"
#include "recording_host.h"

using namespace velumar;
using velumar::testing::MemoryEngine;
using velumar::testing::RecordingHost;
using Names = std::vector<std::string>;

namespace {

// The host's log of causes as well.
struct LoggingHost : RecordingHost {
  std::vector<std::string> causes;
  void logCause(const std::string& cause) override { causes.push_back(cause); }
};

struct JobTest : ::testing::Test {
  MemoryEngine engine;
  LoggingHost host;

  void SetUp() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
    host.target = "/work/t.xls";
    engine.addFile("/work/t.xls", {"t1", "t2"});
  }
  void TearDown() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }
  bool run(const std::string& engineName = {}) { return modGather::GatherSheets(host, engine.starter(), engineName); }
  Names target() const { return engine.sheetNames("/work/t.xls"); }
};

TEST_F(JobTest, SheetOrderForBothPositions) {
  struct Case {
    std::int16_t position;
    Names expected;
  };
  for (const Case& c : {Case{0, {"b3", "b2", "b1", "a2", "a1", "t1", "t2"}},
                        Case{1, {"t1", "t2", "a1", "a2", "b1", "b2", "b3"}}}) {
    SCOPED_TRACE(c.position);
    engine.addFile("/work/t.xls", {"t1", "t2"});
    engine.addFile("/in/A.xls", {"a1", "a2"});
    engine.addFile("/in/B.xls", {"b1", "b2", "b3"});
    host.sources = {"/in/A.xls", "/in/B.xls"};
    modGather::PositionMode = c.position;
    EXPECT_TRUE(run());
    EXPECT_EQ(target(), c.expected);
    EXPECT_EQ(modGather::PositionMode, c.position) << "the job only reads the modes";
  }
}

TEST_F(JobTest, CallsTheEngineInTheOrderOfTheSteps) {
  engine.addFile("/in/A.xls", {"a1", "a2"});
  host.sources = {"/in/A.xls"};
  modGather::PositionMode = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(engine.log, (Names{"start", "alerts off", "open /work/t.xls", "bind /in/A.xls", "copy a1 after t2",
                               "copy a2 after a1", "close A.xls", "save t.xls", "alerts on", "quit"}));
  EXPECT_EQ(engine.running, 0);
}

TEST_F(JobTest, BookNamingNamesCopiesAfterTheirWorkbook) {
  struct Case {
    int sheets;
    Names expected;
  };
  for (const Case& c : {Case{1, {"sales.xls"}},
                        Case{3, {"sales.xls(1)", "sales.xls(2)", "sales.xls(3)"}},
                        Case{12, {"sales.xls(1)", "sales.xls(2)", "sales.xls(3)", "sales.xls(4)", "sales.xls(5)",
                                  "sales.xls(6)", "sales.xls(7)", "sales.xls(8)", "sales.xls(9)", "sales.xls(10)",
                                  "sales.xls(11)", "sales.xls(12)"}}}) {
    SCOPED_TRACE(c.sheets);
    Names own;
    for (int j = 1; j <= c.sheets; ++j) own.push_back("s" + std::to_string(j));
    engine.addFile("/work/t.xls", {"t1"});
    engine.addFile("/in/sales.xls", own);
    host.sources = {"/in/sales.xls"};
    modGather::PositionMode = 1;
    modGather::NamingMode = 1;
    ASSERT_TRUE(run());
    Names copies = target();
    copies.erase(copies.begin());
    EXPECT_EQ(copies, c.expected);
    EXPECT_EQ(engine.sheetNames("/in/sales.xls"), own) << "the source itself is never saved";
    EXPECT_NE(std::find(engine.log.begin(), engine.log.end(), "rename s1 -> " + c.expected[0]), engine.log.end())
        << "the source sheet is renamed before its copy";
  }
}

TEST_F(JobTest, SheetNamingKeepsNamesAndClashesAreNamedAsExcelDoes) {
  // The same file twice: bound, copied and closed once per entry.
  engine.addFile("/in/A.xls", {"t1", "x"});
  host.sources = {"/in/A.xls", "/in/A.xls"};
  modGather::PositionMode = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(target(), (Names{"t1", "t2", "t1 (2)", "x", "t1 (3)", "x (2)"}));
  EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "bind /in/A.xls"), 2);
  EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "close A.xls"), 2);
}

TEST_F(JobTest, ProgressMovesOncePerSourceInSinglePrecision) {
  for (auto path : {"/in/1.csv", "/in/2.xls", "/in/3.xls"}) engine.addFile(path, {"s"});
  host.sources = {"/in/1.csv", "/in/2.xls", "/in/3.xls"};
  ASSERT_TRUE(run());
  EXPECT_EQ(host.progress, (std::vector<float>{33.333336f, 66.66667f, 100.0f}));

  host.progress.clear();
  host.sources = {"/in/2.xls"};
  ASSERT_TRUE(run());
  EXPECT_EQ(host.progress, (std::vector<float>{100.0f}));
}

TEST_F(JobTest, CompletionMessageUnderTheDefaultPointer) {
  engine.addFile("/in/A.xls", {"a"});
  host.sources = {"/in/A.xls"};
  ASSERT_TRUE(run());
  EXPECT_EQ(host.pointer, (std::vector<bool>{true, false}));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].kind, "information");
  EXPECT_EQ(host.messages[0].title, "処理の終了");
  EXPECT_EQ(host.messages[0].text,
            "処理が終了しました。\r\n/work/t.xls\r\nへ\u3000リスト中のすべてのシートをコピーしました。");
  EXPECT_FALSE(host.messages[0].busyWhenShown);
}

TEST_F(JobTest, EmptyListSavesTheTargetUnchanged) {
  ASSERT_TRUE(run());
  EXPECT_EQ(engine.log, (Names{"start", "alerts off", "open /work/t.xls", "save t.xls", "alerts on", "quit"}));
  EXPECT_EQ(target(), (Names{"t1", "t2"}));
  EXPECT_TRUE(host.progress.empty());
}

TEST_F(JobTest, TargetPathWithoutSeparatorIsItsOwnFileName) {
  engine.addFile("t.xls", {"t1"});
  engine.addFile("/in/A.xls", {"a"});
  host.target = "t.xls";
  host.sources = {"/in/A.xls"};
  ASSERT_TRUE(run());
  EXPECT_EQ(engine.sheetNames("t.xls"), (Names{"a", "t1"}));
}

TEST_F(JobTest, ChartSheetsServeAsAnchorButAreNotCopied) {
  engine.files["/work/t.xls"] = {{"chart", true}, {"t1", false}};
  engine.addFile("/in/A.xls", {"a"});
  host.sources = {"/in/A.xls"};
  ASSERT_TRUE(run());
  EXPECT_EQ(target(), (Names{"a", "chart", "t1"}));

  // A chart sheet in a source cannot be copied: the run fails, saving nothing.
  engine.files["/in/C.xls"] = {{"c1", false}, {"c2", true}};
  host.sources = {"/in/C.xls"};
  EXPECT_FALSE(run());
  EXPECT_EQ(target(), (Names{"a", "chart", "t1"}));
  EXPECT_EQ(host.messages.back().kind, "error");
}

TEST_F(JobTest, AnUnknownPositionCopiesNothing) {
  engine.addFile("/in/A.xls", {"a"});
  host.sources = {"/in/A.xls"};
  modGather::PositionMode = 2;
  modGather::NamingMode = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(target(), (Names{"t1", "t2"}));
  EXPECT_EQ(std::count_if(engine.log.begin(), engine.log.end(), [](auto& l) { return l.rfind("rename", 0) == 0; }),
            0);
}

// Each failing step: nothing saved, the engine closed and quit, the pointer
// back, an error that names the file concerned, and its cause in the log.
TEST_F(JobTest, AFailingStepLeavesTheTargetAsItWas) {
  struct Case {
    std::string step;
    sheets::Failure failure;
    std::string expectedText;
    std::string expectedCause;  // its start
    std::exception_ptr thrown = nullptr;  // instead of an EngineError
  };
  const auto told = [](const std::string& step) { return "failing as told: " + step; };
  const std::vector<Case> cases = {
      {"start", sheets::Failure::EngineUnavailable,
       messages::failure(sheets::Failure::EngineUnavailable, messages::Role::Engine, {}), told("start")},
      {"open", sheets::Failure::FileMissing,
       "ターゲットファイル「/work/t.xls」が見つかりません。\r\nファイルの場所を確認し、再度実行してください。", told("open")},
      {"bind /in/B.xls", sheets::Failure::CannotOpen, "ソースファイル「/in/B.xls」を開けませんでした。",
       told("bind /in/B.xls")},
      {"rename", sheets::Failure::CopyFailed, "ソースファイル「/in/A.xls」のシートをコピーできませんでした。",
       told("rename")},
      // A lost engine fails its closing and quitting too.
      {"copy B.xls", sheets::Failure::EngineLost, "ソースファイル「/in/B.xls」の処理中に", told("copy B.xls")},
      {"save", sheets::Failure::SaveFailed, "ターゲットファイル「/work/t.xls」を保存できませんでした。", told("save")},
      {"start", {}, messages::outOfMemory(false), "std::bad_alloc: std::bad_alloc",
       std::make_exception_ptr(std::bad_alloc())},
      {"bind /in/B.xls", {}, messages::unexpected(false), "std::out_of_range: index",
       std::make_exception_ptr(std::out_of_range("index"))},
      {"rename", {}, messages::unexpected(false), "an exception of an unknown type", std::make_exception_ptr(42)},
      {"save", {}, messages::unexpected(true), "std::logic_error: bug", std::make_exception_ptr(std::logic_error("bug"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step + (c.thrown ? " (unexpected)" : ""));
    engine.addFile("/work/t.xls", {"t1", "t2"});
    engine.addFile("/in/A.xls", {"a1"});
    engine.addFile("/in/B.xls", {"b1"});
    host.sources = {"/in/A.xls", "/in/B.xls"};
    host.messages.clear();
    host.pointer.clear();
    host.causes.clear();
    modGather::NamingMode = 1;
    engine.failOn = c.step;
    engine.failWith = c.failure;
    if (c.thrown) engine.throwInstead = c.thrown;

    EXPECT_FALSE(run());
    EXPECT_EQ(target(), (Names{"t1", "t2"}));
    EXPECT_EQ(engine.running, 0);
    EXPECT_EQ(std::count(engine.log.begin(), engine.log.end(), "save t.xls"), 0);
    EXPECT_TRUE(host.pointer.empty() || !host.pointer.back());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "error");
    EXPECT_EQ(host.messages[0].title, "エラー");
    EXPECT_FALSE(host.messages[0].busyWhenShown);
    EXPECT_EQ(host.messages[0].text.rfind(c.expectedText, 0), 0u) << host.messages[0].text;
    EXPECT_NE(host.messages[0].text.find("\r\n"), std::string::npos);
    ASSERT_EQ(host.causes.size(), 1u);
    EXPECT_EQ(host.causes[0].rfind(c.expectedCause, 0), 0u) << host.causes[0];
    engine.log.clear();
  }
}

// Once the target is saved, a failure of the steps after it must not say it
// is unchanged: a user who ran the job again would get every sheet twice.
TEST_F(JobTest, AFailureAfterTheSaveSaysTheTargetIsSaved) {
  struct Case {
    std::string step;
    sheets::Failure failure;
    std::exception_ptr thrown = nullptr;
  };
  for (const Case& c : {Case{"alerts on", sheets::Failure::EngineLost}, Case{"quit", sheets::Failure::CannotOpen},
                        Case{"quit", {}, std::make_exception_ptr(std::bad_alloc())}}) {
    SCOPED_TRACE(c.step);
    engine.addFile("/work/t.xls", {"t1", "t2"});
    engine.addFile("/in/A.xls", {"a1"});
    host.sources = {"/in/A.xls"};
    host.messages.clear();
    host.causes.clear();
    engine.failOn = c.step;
    engine.failWith = c.failure;
    if (c.thrown) engine.throwInstead = c.thrown;

    EXPECT_TRUE(run());
    EXPECT_EQ(target(), (Names{"a1", "t1", "t2"}));
    EXPECT_EQ(engine.running, 0);
    EXPECT_FALSE(host.busy());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "error");
    EXPECT_EQ(host.messages[0].text,
              "処理が終了しました。\r\n/work/t.xls\r\nへ\u3000リスト中のすべてのシートをコピーしました。\r\n"
              "ただし、保存の後に表計算ソフトを正しく終了できませんでした。ターゲットファイルは保存済みのため、"
              "再度実行しないでください（シートが二重にコピーされます）。");
    EXPECT_FALSE(host.messages[0].busyWhenShown);
    EXPECT_EQ(host.causes.size(), 1u);
  }
}

// The messages speak of the engine the job was given, and of none by name
// when it has none.
// Why the office is not there: on Windows the program has none to install.
#ifdef _WIN32
const std::string kNoOffice =
    "Windows 版の Velumar は LibreOffice Calc を使えません。\r\nターゲットファイルは変更されていません。"
    "Excel 97-2003 形式のブック（*.xls）で保存し直したファイルに替えて、再度実行してください。";
#else
const std::string kNoOffice =
    "このコンピューターにはインストールされていません。\r\nターゲットファイルは変更されていません。"
    "LibreOffice Calc をインストールしてから、再度実行してください。";
#endif

TEST_F(JobTest, MessagesNameTheEngineOfTheJob) {
  struct Case {
    std::string engineName, step;
    sheets::Failure failure;
    std::string expectedText;
  };
  const std::vector<Case> cases = {
      {"LibreOffice Calc", "start", sheets::Failure::EngineUnavailable,
       "表計算ソフト（LibreOffice Calc）を起動できませんでした。\r\n"
       "LibreOffice Calc がインストールされているか確認し、再度実行してください。"},
      {"", "start", sheets::Failure::EngineUnavailable,
       "表計算ソフトを起動できませんでした。\r\n表計算ソフトがインストールされているか確認し、再度実行してください。"},
      // The office is missing: for the whole job, or for the source it is
      // needed for, whatever engine the job runs on.
      {"LibreOffice Calc", "start", sheets::Failure::EngineMissing, "この処理には LibreOffice Calc が必要ですが、" + kNoOffice},
      {"", "bind", sheets::Failure::EngineMissing,
       "ソースファイル「/in/A.xls」を読み込むには LibreOffice Calc が必要ですが、" + kNoOffice},
      {"Excel", "start", sheets::Failure::NoTempSpace,
       "一時フォルダーの空き容量が足りないため、表計算ソフト（Excel）を起動できませんでした。\r\n"
       "一時フォルダーの空きを増やしてから、再度実行してください。"},
      {"Excel", "bind", sheets::Failure::EngineLost,
       "ソースファイル「/in/A.xls」の処理中に、表計算ソフト（Excel）が応答しなくなりました。\r\n"
       "ターゲットファイルは変更されていません。再度実行してください。"},
      {"Excel", "quit", sheets::Failure::EngineLost,
       "処理が終了しました。\r\n/work/t.xls\r\nへ\u3000リスト中のすべてのシートをコピーしました。\r\n"
       "ただし、保存の後に表計算ソフト（Excel）を正しく終了できませんでした。ターゲットファイルは保存済みのため、"
       "再度実行しないでください（シートが二重にコピーされます）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engineName + " " + c.step);
    engine.addFile("/in/A.xls", {"a1"});
    host.sources = {"/in/A.xls"};
    host.messages.clear();
    engine.failOn = c.step;
    engine.failWith = c.failure;
    run(c.engineName);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, c.expectedText);
  }
}

TEST_F(JobTest, TheTargetOrItsNamesakeInTheListIsRefusedBeforeAnythingOpens) {
  struct Case {
    std::string entry;
    std::string expectedStart;
  };
  for (const Case& c : {Case{"/work/t.xls", "ソースファイル「/work/t.xls」はターゲットファイルそのものです。"},
                        Case{"/other/T.XLS", "ソースファイル「/other/T.XLS」はターゲットファイルと同じファイル名です。"}}) {
    SCOPED_TRACE(c.entry);
    engine.addFile(c.entry, {"x"});
    engine.addFile("/in/A.xls", {"a"});
    host.sources = {"/in/A.xls", c.entry};
    host.messages.clear();
    EXPECT_FALSE(run());
    EXPECT_EQ(engine.starts, 0);
    EXPECT_TRUE(host.pointer.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].title, "エラー");
    EXPECT_EQ(host.messages[0].text.rfind(c.expectedStart, 0), 0u) << host.messages[0].text;
  }
}

TEST_F(JobTest, BookNamesExcelRefusesAreMadeValid) {
  engine.addFile("/work/t.xls", {"t1"});
  engine.addFile("/in/売上[2024]:東京?.xls", {"a", "b"});
  const std::string longName = "/in/" + std::string(40, 'x') + ".csv";
  engine.addFile(longName, {"only"});
  host.sources = {"/in/売上[2024]:東京?.xls", longName};
  modGather::PositionMode = 1;
  modGather::NamingMode = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(target(), (Names{"t1", "売上_2024__東京_.xls(1)", "売上_2024__東京_.xls(2)", std::string(31, 'x')}));
}

}  // namespace
