// Many jobs at once on one target: at most one holds it at any time, those
// that find it held say so, and a job that looks at another's lock never
// keeps that one from taking it. Whichever way the lock file is made: where
// unnamed files can be linked in (here), and where they cannot (without
// /proc, in a mount namespace of its own).
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files_testing.h"
#include "private_folder.h"
#include "target_lock.h"

namespace velumar::files {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using sheets::Failure;
using Clock = std::chrono::steady_clock;

class LockContention : public ::testing::Test {
 protected:
  std::string prefix = "velumar-contention-test-" + std::to_string(::getpid()) + "-";
  PrivateFolder dir{prefix + "dir-"};
  std::string target = dir.path() + "/target.xls";
  std::string lockName = dir.path() + "/.~lock.target.xls#";
};

// What each worker process counts, through a pipe to the parent.
struct Tally {
  int taken = 0, inUse = 0, other = 0, breaches = 0;
};

// `workers` processes take the lock again and again for `length`; while
// one holds it, it makes a marker file that no other holder may find.
Tally contend(const std::string& target, const std::string& prefix, int workers, Clock::duration length) {
  const std::string marker = target + ".held";
  int tallies[2];
  if (::pipe(tallies) != 0) return {};
  std::vector<pid_t> children;
  const auto until = Clock::now() + length;
  for (int w = 0; w < workers; ++w) {
    const pid_t child = ::fork();
    if (child == 0) {
      Tally t;
      {
        const PrivateFolder job(prefix + "worker-");
        while (Clock::now() < until) {
          try {
            TargetLock lock(target, "t", job.path());
            ++t.taken;
            const int made = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (made < 0) {
              ++t.breaches;
            } else {
              ::close(made);
              // One holds it long enough for the others to find it in use.
              std::this_thread::sleep_for(w == 0 ? std::chrono::microseconds(80000)
                                                 : std::chrono::microseconds(200 * (w % 3)));
              ::unlink(marker.c_str());
            }
          } catch (const sheets::EngineError& e) {
            ++(e.failure() == Failure::InUse ? t.inUse : t.other);
          }
        }
      }
      (void)!::write(tallies[1], &t, sizeof t);
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(tallies[1]);
  Tally all;
  Tally t;
  while (::read(tallies[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t)) {
    all.taken += t.taken;
    all.inUse += t.inUse;
    all.other += t.other;
    all.breaches += t.breaches;
  }
  ::close(tallies[0]);
  for (pid_t c : children) ::waitpid(c, nullptr, 0);
  return all;
}

TEST_F(LockContention, OneJobHoldsTheTargetAtATime) {
  write(target, "old");
  const auto before = namesIn(dir.path());
  const Tally t = contend(target, prefix, 8, 700ms);
  EXPECT_EQ(t.breaches, 0) << "jobs that held the target at once";
  EXPECT_EQ(t.other, 0) << "failures other than the target in use";
  EXPECT_GT(t.taken, 8) << "hardly a job took the target";
  EXPECT_GT(t.inUse, 0) << "no job ever found the target in use";
  EXPECT_EQ(namesIn(dir.path()), before);
}

TEST_F(LockContention, OneJobHoldsTheTargetAtATimeWhereLockFilesAreMadeUnderTheirName) {
  write(target, "old");
  const auto before = namesIn(dir.path());
  enum : int { kNoNamespace = 77 };
  const int status = inChild([&] {
    // /proc hidden: an unnamed file cannot be linked in.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, "size=4k") != 0)
      return static_cast<int>(kNoNamespace);
    const Tally t = contend(target, prefix, 8, 700ms);
    return (t.breaches ? 1 : 0) | (t.other ? 2 : 0) | (t.taken > 8 ? 0 : 4) | (t.inUse > 0 ? 0 : 8);
  });
  if (status == kNoNamespace) GTEST_SKIP() << "the kernel refuses a mount namespace here";
  EXPECT_EQ(status & 1, 0) << "jobs that held the target at once";
  EXPECT_EQ(status & 2, 0) << "failures other than the target in use";
  EXPECT_EQ(status & 4, 0) << "hardly a job took the target";
  EXPECT_EQ(status & 8, 0) << "no job ever found the target in use";
  EXPECT_EQ(namesIn(dir.path()), before);
}

// A lock file under the name, empty and held by nobody, as a job makes it
// where its file appears before it is locked: the job that finds it gives
// it a moment without holding it meanwhile, and the moment starts again
// for another file that takes the name.
TEST_F(LockContention, AnEmptyLockGetsItsMomentUnheldAndAFreshOneAFreshMoment) {
  write(target, "old");
  write(lockName, "");
  std::atomic<bool> taken = false;
  std::optional<Failure> failed;
  std::thread job([&] {
    const PrivateFolder own(prefix + "job-");
    failed = failureOf([&] {
      TargetLock lock(target, "t", own.path());
      taken = true;
    });
  });
  // Its maker must be able to lock it at any moment.
  int held = 0, looks = 0;
  for (const auto until = Clock::now() + 600ms; Clock::now() < until; ++looks) {
    {
      const OwnedFd fd(::open(lockName.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) ++held;
    }
    std::this_thread::sleep_for(7ms);
  }
  EXPECT_LT(held, looks / 4) << "the job that waits holds the empty lock";
  // Another empty lock takes the name, 0.6 s into the first one's moment.
  write(dir.path() + "/fresh", "");
  ASSERT_EQ(::rename((dir.path() + "/fresh").c_str(), lockName.c_str()), 0);
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(taken) << "the fresh lock was taken as a dead job's after a moment of the first";
  EXPECT_TRUE(fs::exists(lockName));
  job.join();
  EXPECT_EQ(failed, std::nullopt);
  EXPECT_TRUE(taken);
  EXPECT_FALSE(fs::exists(lockName));
}

}  // namespace
}  // namespace velumar::files
