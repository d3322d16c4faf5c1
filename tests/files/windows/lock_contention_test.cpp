// Jobs at once on one target on Windows, each a process of its own: one
// holds the target at a time, the others find it in use, and no job's save
// is lost.
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "windows_testing.h"

namespace velumar::testing {
namespace {

TEST(LockContention, OneJobHoldsTheTargetAtATimeAndEverySaveIsKept) {
  const TempFolder io, temp, dir;
  const EnvironmentSet tmp(L"TMP", temp.path());
  const std::string target = dir / "集計.xls";
  write(target, "0");
  // Each job saves the number the target holds plus one, as long as it has
  // the lock: the target ends with the number of saves unless two jobs held
  // it at once. The first holds it long enough for the others to find it so.
  constexpr int kJobs = 6;
  std::vector<std::unique_ptr<StartedProgram>> jobs;
  for (int j = 0; j < kJobs; ++j)
    jobs.push_back(std::make_unique<StartedProgram>(
        VELUMAR_JOB_HELPER, std::vector<std::string>{"contend", target, "1500", j == 0 ? "80" : "0"}, io,
        std::to_string(j)));
  int saved = 0, inUse = 0, breaches = 0;
  for (auto& job : jobs) {
    const ProgramRun run = job->finish();
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    std::istringstream counts(run.out);
    int s = 0, u = 0, other = 0, b = 0;
    EXPECT_TRUE(counts >> s >> u >> other >> b) << run.out;
    EXPECT_EQ(other, 0) << "failures other than the target in use: " << run.err;
    saved += s;
    inUse += u;
    breaches += b;
  }
  EXPECT_EQ(breaches, 0) << "jobs that held the target at once";
  EXPECT_GT(saved, kJobs) << "hardly a job took the target";
  EXPECT_GT(inUse, 0) << "no job ever found the target in use";
  EXPECT_EQ(contents(target), std::to_string(saved)) << "saves lost";
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"集計.xls"});
  EXPECT_TRUE(namesIn(temp.path()).empty());
}

}  // namespace
}  // namespace velumar::testing
