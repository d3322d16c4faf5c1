// The many-jobs test as a soak: rounds of jobs started at once on one
// target (tests/cli/jobs_at_once.h), each job's outcome checked against the
// target. Prints what went wrong and how the jobs fared; exits with 1 if
// anything went wrong.
//
//   jobs_at_once [--rounds 300] [--jobs 16] [--tool PATH]   (PATH: another velumar-gather)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jobs_at_once.h"

int main(int argc, char** argv) {
  int rounds = 300, jobs = 16;
  std::string tool = VELUMAR_GATHER_CLI;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--jobs") jobs = std::atoi(argv[i + 1]);
    else if (option == "--tool") tool = argv[i + 1];
  }
  velumar::testing::JobsAtOnce soak(tool);
  const auto start = std::chrono::steady_clock::now();
  int wrongRounds = 0;
  for (int round = 0; round < rounds && soak.problems().size() < 100; ++round) wrongRounds += !soak.round(jobs);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& problem : soak.problems()) std::printf("%s\n", problem.c_str());
  std::printf("%d rounds of %d jobs in %.1f s: %d jobs copied their sheets, %d found the target in use, "
              "%d rounds went wrong\n",
              rounds, jobs, seconds, soak.succeeded(), soak.failed(), wrongRounds);
  return soak.problems().empty() ? 0 : 1;
}
