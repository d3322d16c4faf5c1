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

// A dead job's record that names a file a live job holds now (its lock, by
// path, volume, index and even entry): the sweep leaves that file alone, and
// once its job dies too, the lock is a dead job's, taken over by the next.
TEST_F(JobEnding, TheSweepOfADeadJobNeverRemovesAFileThatALiveJobHolds) {
  write(target, "old");
  StartedProgram live(VELUMAR_JOB_HELPER, {"hold", target}, io, "hold-");
  const std::string lockPath = dir / ".~lock.集計.xls#";
  for (int wait = 0; wait < 200 && contents(lockPath).empty(); ++wait) ::Sleep(50);
  const std::string entry = contents(lockPath);
  ASSERT_FALSE(entry.empty()) << "the live job's lock";
  const auto facts = windows::factsAt(systemPathOf(lockPath).wstring(), true);
  ASSERT_TRUE(facts);
  const std::string fields = windows::utf8Of(systemPathOf(lockPath).wstring()) + "\t" +
                             std::to_string(facts->id.volume) + "\t" + std::to_string(facts->id.index);
  const std::string dead = temp / "velumar-helper-test-dead";
  ASSERT_TRUE(makeFolders(dead));
  write(dead + "\\velumar-job", "owner\t1\nfile\t" + fields + "\nlock\t" + fields + "\t" + entry + "\n");
  sweepDeadJobs(temp.path(), "velumar-helper-test-");
  EXPECT_FALSE(exists(dead));
  EXPECT_EQ(contents(lockPath), entry);
  const PrivateFolder next("velumar-helper-test-");
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", next.path()); }), sheets::Failure::InUse);
  // Nor marked to go once its job lets go of it.
  live.kill();
  live.finish();
  EXPECT_EQ(contents(lockPath), entry);
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", next.path()); }), std::nullopt);
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"集計.xls"});
}

TEST_F(JobEnding, JapaneseReachesAConsoleAsItsOwnCharacters) {
  const ProgramRun run = runProgram(VELUMAR_JOB_HELPER, {"console"}, io, true);
  if (run.exitCode == 3) GTEST_SKIP() << "no console without a display here";
  EXPECT_EQ(run.exitCode, 0u);
}

}  // namespace
}  // namespace velumar::files
