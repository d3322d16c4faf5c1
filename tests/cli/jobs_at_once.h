// Rounds of many velumar-gather jobs started at once on one target, each
// job's outcome checked against the target it left: a job that says it
// copied its sheet has it in the target, a job that failed says that the
// target is in use and has nothing in it, and nothing else is left beside
// the target or in the jobs' temporary folder. Shared by the many-jobs test
// and its longer soak in bench/.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gather_messages.h"
#include "office_testkit.h"
#include "tool_run.h"

extern char** environ;

namespace velumar::testing {

class JobsAtOnce {
 public:
  // A one-sheet target made by xlwt, the jobs' temporary folder of their own.
  explicit JobsAtOnce(std::string tool) : tool_(std::move(tool)) { freshTarget(); }

  std::string target() const { return work_ / "t.xls"; }
  const std::vector<std::string>& problems() const { return problems_; }
  int succeeded() const { return succeeded_; }
  int failed() const { return failed_; }

  // One round of `jobs` jobs, each with a CSV source of its own; false when
  // something was wrong (in problems()) or no job got the target.
  bool round(int jobs) {
    const size_t problemsBefore = problems_.size();
    // The long jobs' sheets would make the target ever larger.
    if (++round_ % kRoundsOnATarget == 0) freshTarget();
    struct Job {
      std::string sheet, out, err;
      pid_t pid = -1;
      int status = -1;
    };
    std::vector<Job> started(static_cast<size_t>(jobs));
    for (int j = 0; j < jobs; ++j) {
      Job& job = started[static_cast<size_t>(j)];
      job.sheet = "r" + std::to_string(round_) + "j" + std::to_string(j);
      job.out = io_ / (job.sheet + ".out");
      job.err = io_ / (job.sheet + ".err");
      // The first holds the target long enough for most others to find it
      // in use; the others are quick, and may find it free in turn.
      std::string rows = std::to_string(j) + "\n";
      for (int row = 0; j == 0 && row < kLongJobRows; ++row) rows += std::to_string(row) + ",x\n";
      testkit::writeBytes(work_ / (job.sheet + ".csv"), rows);
    }
    // All made before any starts, so that they start as close together as
    // processes can.
    for (Job& job : started) job.pid = spawn({"--engine=native", target(), work_ / (job.sheet + ".csv")}, job.out, job.err);
    for (Job& job : started) {
      int status = 0;
      while (job.pid > 0 && ::waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
      }
      job.status = job.pid <= 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::vector<std::string> now = sheetNames();
    const std::multiset<std::string> in(now.begin(), now.end());
    const std::string done = terminal(messages::completion(target())) + "\n";
    const std::string inUse =
        "エラー: " + terminal(messages::failure(sheets::Failure::InUse, messages::Role::Target, target())) + "\n";
    int succeededNow = 0;
    for (const Job& job : started) {
      const std::string out = testkit::readBytes(job.out), err = testkit::readBytes(job.err);
      const auto wrong = [&](const std::string& what) {
        problems_.push_back(job.sheet + ": " + what + " (exit " + std::to_string(job.status) + ")\n" + out + err);
      };
      if (job.status == 0) {
        ++succeededNow;
        names_.push_back(job.sheet);
        if (in.count(job.sheet) != 1) wrong("said it copied its sheet, which the target does not hold once");
        if (out != done || !err.empty()) wrong("said something other than its completion");
      } else if (job.status == 1) {
        ++failed_;
        if (in.count(job.sheet) != 0) wrong("failed, and yet its sheet is in the target");
        if (err != inUse || !out.empty()) wrong("failed for another reason than the target in use");
      } else {
        wrong("ended neither with success nor with a failure");
      }
    }
    succeeded_ += succeededNow;
    std::vector<std::string> expected = names_, got = now;
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    if (got != expected) problems_.push_back("round " + std::to_string(round_) + ": the target holds other sheets");
    if (succeededNow == 0) problems_.push_back("round " + std::to_string(round_) + ": no job got the target");

    for (const Job& job : started) std::filesystem::remove(work_ / (job.sheet + ".csv"));
    if (work_.list() != std::vector<std::string>{"t.xls"})
      problems_.push_back("round " + std::to_string(round_) + ": files left beside the target");
    if (!temp_.list().empty())
      problems_.push_back("round " + std::to_string(round_) + ": files left in the temporary folder");
    return problems_.size() == problemsBefore;
  }

 private:
  static constexpr int kLongJobRows = 50000;
  static constexpr int kRoundsOnATarget = 5;

  void freshTarget() {
    const std::string made = testkit::runPython(
        "import sys, xlwt\n"
        "b = xlwt.Workbook()\n"
        "b.add_sheet('t1').write(0, 0, 'x')\n"
        "b.save(sys.argv[1])\n",
        {target()});
    if (!made.empty()) problems_.push_back("the target was not made: " + made);
    names_ = {"t1"};
  }

  pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    std::vector<std::string> environment{"TMPDIR=" + temp_.path()};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TMPDIR=")) environment.emplace_back(*e);
    std::vector<char*> envp, argv{const_cast<char*>(tool_.c_str())};
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, tool_.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
  }

  // The target's sheets as xlrd reads them, one a line.
  std::vector<std::string> sheetNames() {
    std::istringstream lines(testkit::runPython(
        "import sys, xlrd\n"
        "print('\\n'.join(xlrd.open_workbook(sys.argv[1], on_demand=True).sheet_names()))\n",
        {target()}));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) names.push_back(line);
    return names;
  }

  std::string tool_;
  testkit::TempFolder work_, temp_, io_;
  std::vector<std::string> names_;  // what the target must hold
  std::vector<std::string> problems_;
  int round_ = 0, succeeded_ = 0, failed_ = 0;
};

}  // namespace velumar::testing
