// Both programs where LibreOffice is not installed: an empty folder over the
// office's, in a mount namespace of the test's own. They start, copy .xls
// and .csv files as they do with the office, and a job that needs the office
// says so and leaves its files as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gather_messages.h"
#include "office_testkit.h"
#include "tool_run.h"

using namespace velumar;
using velumar::testing::quoted;
using velumar::testing::Result;

namespace {

// `command` through sh, with the office's folder hidden or not.
Result run(const std::string& command, bool withoutOffice) {
  if (!withoutOffice) return velumar::testing::runShell(command);
  return velumar::testing::runShell("unshare --mount --propagation private sh -c " +
                                    quoted("mount -t tmpfs none /usr/lib/libreoffice || exit 99; " + command));
}

std::string tool(const std::vector<std::string>& args) {
  std::string command = quoted(VELUMAR_GATHER_CLI);
  for (const auto& a : args) command += " " + quoted(a);
  return command;
}

class WithoutOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("true", true).status != 0) GTEST_SKIP() << "no mount namespace here (needs root)";
  }
  testkit::TempFolder folder;
};

TEST_F(WithoutOffice, JobsOfWorkbooksAndCsvFilesRunAsWithIt) {
  auto& kit = testkit::OfficeKit::instance();
  kit.makeXls(folder / "target.xls", {{"t1", {{"A1", "t"}}}});
  kit.makeXls(folder / "A.xls", {testkit::richSheet("a1"), {"a2", {{"A1", "2"}}}});
  testkit::OfficeKit::shutdown();
  testkit::writeBytes(folder / "B.csv", "名前,2026/12/20,\"1,234\",=C1*2\n￥500,TRUE,x,=UPPER(C2)\n");
  const std::string pristine = testkit::readBytes(folder / "target.xls");

  ASSERT_EQ(run(tool({"--version"}), true).status, 0);
  std::string gathered[2];
  for (bool without : {false, true}) {
    testkit::writeBytes(folder / "target.xls", pristine);
    const Result r = run(tool({folder / "target.xls", folder / "A.xls", folder / "B.csv"}), without);
    ASSERT_EQ(r.status, 0) << r.err;
    gathered[without] = testkit::readBytes(folder / "target.xls");
  }
  EXPECT_NE(gathered[1], pristine);
  EXPECT_EQ(gathered[1], gathered[0]) << "the same workbook without the office";
}

TEST_F(WithoutOffice, AJobThatNeedsTheOfficeSaysItIsMissing) {
  auto& kit = testkit::OfficeKit::instance();
  kit.makeXls(folder / "target.xls", {{"t1"}});
  kit.makeAs(folder / "new.xls", {{"n1", {{"A1", "1"}}}}, "Calc MS Excel 2007 XML");
  testkit::OfficeKit::shutdown();
  // A formula beyond what the program works out itself.
  testkit::writeBytes(folder / "sum.csv", "1,=A1 + 1\n");
  const std::string pristine = testkit::readBytes(folder / "target.xls");
  const auto terminal = [](const std::string& message) { return "エラー: " + velumar::testing::terminal(message) + "\n"; };
  const std::string newBytes = testkit::readBytes(folder / "new.xls");
  const auto missingFor = [&](messages::Role role, const std::string& file) {
    return terminal(messages::failure(sheets::Failure::EngineMissing, role, file));
  };
  const struct {
    std::string engine, target, source, message;
  } cases[] = {
      {"auto", folder / "target.xls", folder / "new.xls", missingFor(messages::Role::Source, folder / "new.xls")},
      {"auto", folder / "target.xls", folder / "sum.csv", missingFor(messages::Role::Source, folder / "sum.csv")},
      // A target is never the office's: what the program does not read as a
      // target is refused as such.
      {"auto", folder / "new.xls", folder / "sum.csv",
       terminal(messages::failure(sheets::Failure::NotSpreadsheet, messages::Role::Target, folder / "new.xls"))},
      // What no program reads is said to be so.
      {"auto", folder / "target.xls", folder / "none.xls",
       terminal(messages::failure(sheets::Failure::FileMissing, messages::Role::Source, folder / "none.xls"))},
      // Every file through the office: the job as a whole needs it.
      {"office", folder / "target.xls", folder / "sum.csv", missingFor(messages::Role::Engine, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine + " " + c.target + " " + c.source);
    const Result r = run(tool({"--engine", c.engine, c.target, c.source}), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(testkit::readBytes(folder / "target.xls"), pristine);
    EXPECT_EQ(testkit::readBytes(folder / "new.xls"), newBytes);
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"new.xls", "sum.csv", "target.xls"}));
  }
}

#ifdef VELUMAR_WINDOW_PROGRAM
// The window opens and waits for its user: still running when the test ends
// it, and nothing said of a library it lacks.
TEST_F(WithoutOffice, TheWindowStarts) {
  const Result r = run("QT_QPA_PLATFORM=offscreen timeout 3 " + quoted(VELUMAR_WINDOW_PROGRAM), true);
  EXPECT_EQ(r.status, 124) << r.err;
  EXPECT_EQ(r.err.find("shared object"), std::string::npos) << r.err;
}
#endif

}  // namespace
