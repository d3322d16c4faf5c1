// However a job's process ends on Windows, nothing it made is left: Ctrl+C
// ends it as a shell on Linux reports SIGINT and removes its files; what a
// process killed outright left goes with the next job's sweep. And the
// program's text reaches a console as Japanese.
#include <gtest/gtest.h>

#include "job_files.h"
#include "target_lock.h"
#include "private_folder.h"
#include "windows_testing.h"

namespace velumar::files {
namespace {

using namespace velumar::testing;

class JobEnding : public ::testing::Test {
 protected:
  TempFolder io;  // the helper's output, in the temporary folder the tests have
  TempFolder temp;
  TempFolder dir;
  EnvironmentSet tmp{L"TMP", temp.path()};
  std::string target = dir / "集計.xls";

  ProgramRun helper(const std::string& mode) { return runProgram(VELUMAR_JOB_HELPER, {mode, target}, io, true); }
};

TEST_F(JobEnding, CtrlCEndsTheJobWithItsMessageAndLeavesNothingBehind) {
  write(target, "old");
  const ProgramRun run = helper("interrupt");
  EXPECT_EQ(run.exitCode, 130u) << run.err;
  EXPECT_EQ(run.err, "エラー: 処理が中断されました。\nターゲットファイルは変更されていません。\n");
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"集計.xls"});
  EXPECT_TRUE(namesIn(temp.path()).empty());
}

TEST_F(JobEnding, WhatAKilledJobLeftGoesWithTheSweepAndItsLockIsTakenOver) {
  write(target, "old");
  ASSERT_EQ(helper("die").exitCode, 0u);
  ASSERT_EQ(namesIn(dir.path()).size(), 3u) << "the target, its lock and the half-written replacement";
  ASSERT_EQ(namesIn(temp.path()).size(), 1u);
  // A live job's folder is left alone, and so are folders of other names.
  const PrivateFolder live("velumar-helper-test-");
  fs::create_directory(systemPathOf(temp / "velumar-other-1"));
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", live.path()); }), std::nullopt) << "the dead job's lock";
  sweepDeadJobs(temp.path(), "velumar-helper-test-");
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"集計.xls"});
  EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{fs::path(live.path()).filename().string(), "velumar-other-1"}));
  EXPECT_TRUE(live.intact());
  EXPECT_EQ(contents(target), "old");
}

TEST_F(JobEnding, JapaneseReachesAConsoleAsItsOwnCharacters) {
  const ProgramRun run = runProgram(VELUMAR_JOB_HELPER, {"console"}, io, true);
  if (run.exitCode == 3) GTEST_SKIP() << "no console without a display here";
  EXPECT_EQ(run.exitCode, 0u);
}

}  // namespace
}  // namespace velumar::files
