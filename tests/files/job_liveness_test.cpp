// How a job tells another job that lives from one that is gone, when their
// pids mean nothing to each other (another pid namespace) or the dead one's
// private folder is not where this job looks (another TMPDIR, a reboot).
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files_testing.h"
#include "job_files.h"
#include "private_folder.h"
#include "target_lock.h"

namespace velumar::files {
namespace {

using namespace testing;
using sheets::Failure;

constexpr int kRefused = 77;

// Another job that holds `target` until told to die outright: it exits
// without any cleanup, as a killed job does. Its private folder goes into
// `tempDir`; in a pid namespace of its own when `ownPidNamespace`.
class OtherJob {
 public:
  OtherJob(const std::string& tempDir, const std::string& prefix, const std::string& target, bool ownPidNamespace) {
    if (::pipe(ready_) != 0 || ::pipe(die_) != 0) return;
    helper_ = ::fork();
    if (helper_ != 0) {
      ::close(ready_[1]);
      ::close(die_[0]);
      char byte = 0;
      started_ = ::read(ready_[0], &byte, 1) == 1;
      return;
    }
    ::close(ready_[0]);
    ::close(die_[1]);
    if (ownPidNamespace && ::unshare(CLONE_NEWPID) != 0) ::_exit(kRefused);
    // The first child in a new pid namespace is its process 1.
    const pid_t job = ::fork();
    if (job == 0) {
      ::setenv("TMPDIR", tempDir.c_str(), 1);
      auto* folder = new PrivateFolder(prefix);
      new TargetLock(target, "t", folder->path());
      (void)!::write(ready_[1], "x", 1);
      char byte = 0;
      (void)!::read(die_[0], &byte, 1);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(job, &status, 0);
    ::_exit(0);
  }
  ~OtherJob() { die(); }

  bool started() const { return started_; }
  // Ends it and waits until it is gone; whether its pid namespace could be
  // made.
  bool die() {
    if (helper_ <= 0) return true;
    ::close(die_[1]);
    ::close(ready_[0]);
    int status = 0;
    ::waitpid(helper_, &status, 0);
    helper_ = -1;
    return !(WIFEXITED(status) && WEXITSTATUS(status) == kRefused);
  }

 private:
  int ready_[2] = {-1, -1}, die_[2] = {-1, -1};
  pid_t helper_ = -1;
  bool started_ = false;
};

class JobLiveness : public ::testing::Test {
 protected:
  std::string prefix = "velumar-liveness-test-" + std::to_string(::getpid()) + "-";
  PrivateFolder job{prefix + "job-"};
  PrivateFolder dir{prefix + "dir-"};
  std::string target = dir.path() + "/target.xls";

  std::set<std::string> otherFolders(const std::string& tempDir) {
    std::set<std::string> names;
    for (const auto& name : namesIn(tempDir))
      if (name.starts_with(prefix + "other")) names.insert(name);
    return names;
  }
};

TEST_F(JobLiveness, AJobInAnotherPidNamespaceIsLiveUntilItDies) {
  write(target, "old");
  const auto before = namesIn(dir.path());
  const std::string temp = temporaryFolder();
  OtherJob other(temp, prefix + "other", target, true);
  if (!other.started()) {
    ASSERT_FALSE(other.die()) << "the other job did not start";
    GTEST_SKIP() << "the kernel refuses a pid namespace";
  }
  ASSERT_EQ(otherFolders(temp).size(), 1u);
  sweepDeadJobs(temp, prefix);
  EXPECT_EQ(otherFolders(temp).size(), 1u);
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), Failure::InUse);

  ASSERT_TRUE(other.die());
  sweepDeadJobs(temp, prefix);
  EXPECT_EQ(otherFolders(temp).size(), 0u);
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), std::nullopt);
}

// The dead job's folder was in another temporary folder, which is gone:
// only its lock beside the target is left.
TEST_F(JobLiveness, ALockNobodyHoldsIsTakenOverWhereverItsJobRan) {
  write(target, "old");
  const auto before = namesIn(dir.path());
  const std::string otherTemp = dir.path() + "/other-temp";
  ASSERT_EQ(::mkdir(otherTemp.c_str(), 0700), 0);
  {
    OtherJob other(otherTemp, prefix + "other", target, false);
    ASSERT_TRUE(other.started());
    EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), Failure::InUse);
  }
  fs::remove_all(otherTemp);
  const std::string lockName = dir.path() + "/.~lock.target.xls#";
  ASSERT_TRUE(fs::exists(lockName));
  {
    TargetLock lock(target, "t", job.path());
    EXPECT_NE(contents(lockName).find("file://" + job.path()), std::string::npos);
  }
  EXPECT_EQ(namesIn(dir.path()), before);
}

// A lock of this program that nobody holds and that holds no entry: a job
// killed between making it and writing it.
TEST_F(JobLiveness, AnEmptyLockNobodyHoldsIsTakenOverAfterAMoment) {
  write(target, "old");
  const std::string lockName = dir.path() + "/.~lock.target.xls#";
  write(lockName, "");
  {
    TargetLock lock(target, "t", job.path());
    EXPECT_EQ(contents(lockName).rfind(kLockOwnerName, 0), 0u);
  }
  EXPECT_FALSE(fs::exists(lockName));
}

// A dead job's record of its lock beside the target, its inode number taken
// since by the live lock of another job (a file system gives a freed number
// to the next file at once): the sweep of the dead job's folder leaves that
// lock alone, whatever the record says of it.
TEST_F(JobLiveness, TheSweepOfADeadJobNeverRemovesALiveLockOnItsInode) {
  write(target, "old");
  TargetLock live(target, "t", job.path());
  const std::string lockPath = dir.path() + "/.~lock.target.xls#";
  const std::string entry = contents(lockPath);
  struct stat folder {}, lock {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(lockPath.c_str(), &lock), 0);
  const std::string nul(1, '\0');
  const auto record = [&](const std::string& kind, const std::string& extra) {
    std::string r = kind + nul + dir.path() + nul + std::to_string(folder.st_dev) + nul +
                    std::to_string(folder.st_ino) + nul + ".~lock.target.xls#" + nul + std::to_string(lock.st_dev) +
                    nul + std::to_string(lock.st_ino) + nul;
    if (kind == "lock") r += extra + nul;
    return r + "\n";
  };
  struct Case {
    const char* what;
    std::string record;
  };
  const Case cases[] = {
      {"a file of the dead job's, by its inode", record("file", "")},
      {"the dead job's lock, by its inode and entry", record("lock", "Velumar,someone,host,01.01.2026 10:00,x;")},
      {"a lock that names the live one's very entry", record("lock", entry)},
  };
  const std::string temp = temporaryFolder();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dead = temp + "/" + prefix + "dead-" + std::to_string(++n);
    ASSERT_EQ(::mkdir(dead.c_str(), 0700), 0);
    write(dead + "/velumar-job", c.record);
    sweepDeadJobs(temp, prefix);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_EQ(contents(lockPath), entry);
    EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), Failure::InUse);
  }
}

}  // namespace
}  // namespace velumar::files
