// Sixteen jobs started at once on one target, a few rounds: each job's word
// matches what became of the target (jobs_at_once.h).
#include <gtest/gtest.h>

#include "jobs_at_once.h"

namespace {

TEST(JobsAtOnce, EachJobSaysTrulyWhatBecameOfItsSheet) {
  velumar::testing::JobsAtOnce jobs(VELUMAR_GATHER_CLI);
  ASSERT_EQ(jobs.problems(), std::vector<std::string>{});
  for (int round = 0; round < 8; ++round) jobs.round(16);
  for (const auto& problem : jobs.problems()) ADD_FAILURE() << problem;
  EXPECT_GT(jobs.failed(), 0) << "no job found the target in use: the jobs did not run at once";
}

}  // namespace
