// velumar-gather run as a user runs it: exit codes, texts, and real jobs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "gather_messages.h"
#include "office_testkit.h"

using namespace velumar;

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Result runTool(const std::vector<std::string>& args, const std::string& cwd = ".") {
  testkit::TempFolder io;
  std::string command = "cd " + quoted(cwd) + " && " + quoted(VELUMAR_GATHER_CLI);
  for (auto& a : args) command += " " + quoted(a);
  command += " >" + quoted(io / "out") + " 2>" + quoted(io / "err") + " </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testkit::readBytes(io / "out"), testkit::readBytes(io / "err")};
}

std::string terminal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) ++i;
    out += text[i] == '\r' ? '\n' : text[i];
  }
  return out;
}

TEST(Cli, UsageAndTheExecuteChecks) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut, inErr;
  };
  for (const Case& c : std::vector<Case>{
           {{"--help"}, 0, "使い方: velumar-gather", ""},
           {{}, 2, "", "TARGET と SOURCE を指定してください。"},
           {{"--position", "middle", "t.xls", "a.xls"}, 2, "", "--position には front か back"},
           {{"--naming"}, 2, "", "--naming に値がありません。"},
           {{"--verbose", "t.xls", "a.xls"}, 2, "", "不明なオプションです: --verbose"},
           {{"t.xls"}, 1, "", "エラー: " + terminal(messages::noSources())},
           {{"", "a.xls"}, 1, "", "エラー: " + terminal(messages::noTarget())},
       }) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Result r = runTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
  }
}

class CliJob : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { testkit::OfficeKit::shutdown(); }
  testkit::TempFolder folder;
  testkit::OfficeKit& kit = testkit::OfficeKit::instance();
};

TEST_F(CliJob, GathersWithTheChosenModesFromRelativePaths) {
  kit.makeXls(folder / "t.xls", {{"t1"}, {"t2"}});
  kit.makeXls(folder / "A.xls", {{"a1", {{"A1", "1"}}}, {"a2"}});
  testkit::writeBytes(folder / "B.csv", "x,y\n1,2\n");

  const Result r = runTool({"--position", "back", "--naming=book", "t.xls", "A.xls", "B.csv"}, folder.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, terminal(messages::completion(folder / "t.xls")) + "\n");
  EXPECT_EQ(kit.read(folder / "t.xls").names(), (std::vector<std::string>{"t1", "t2", "A.xls(1)", "A.xls(2)", "B.csv"}));
}

TEST_F(CliJob, AFailedJobExitsWithOneAndLeavesTheTarget) {
  kit.makeXls(folder / "t.xls", {{"t1"}});
  kit.makeXls(folder / "A.xls", {{"a1"}});
  const std::string before = testkit::readBytes(folder / "t.xls");

  const Result r = runTool({folder / "t.xls", folder / "A.xls", folder / "missing.xls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("エラー: ソースファイル「" + folder / "missing.xls" + "」が見つかりません。"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(testkit::readBytes(folder / "t.xls"), before);
}

TEST_F(CliJob, RelativePathsWithoutACurrentFolderAreReportedNotFatal) {
  const std::string gone = folder / "gone";
  testkit::TempFolder io;
  const std::string command = "mkdir " + quoted(gone) + " && cd " + quoted(gone) + " && rmdir " + quoted(gone) +
                              " && " + quoted(VELUMAR_GATHER_CLI) + " t.xls a.xls >" + quoted(io / "out") + " 2>" +
                              quoted(io / "err") + " </dev/null";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(testkit::readBytes(io / "err").rfind("エラー: ", 0), 0u) << testkit::readBytes(io / "err");
}

}  // namespace
