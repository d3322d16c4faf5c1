// What a job makes beside its target and in its private folder, and how it
// goes: on the job's own end, on a signal, and by the sweep after a process
// killed outright.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "gather_messages.h"
#include "job_files.h"
#include "private_folder.h"
#include "replacement_file.h"
#include "signal_cleanup.h"
#include "spreadsheet.h"
#include "target_lock.h"

namespace velumar::files {
namespace {

namespace fs = std::filesystem;
using sheets::EngineError;
using sheets::Failure;

int openDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return count;
}

std::optional<Failure> failureOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const EngineError& e) {
    return e.failure();
  }
  return std::nullopt;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JobFiles : public ::testing::Test {
 protected:
  // Every name in the folder, hidden ones too.
  std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  std::string prefix = "velumar-files-test-" + std::to_string(::getpid()) + "-";
  PrivateFolder job{prefix + "job-"};
  PrivateFolder dir{prefix + "dir-"};
  fs::path target = fs::path(dir.path()) / "target.xls";
};

TEST_F(JobFiles, PrivateFolderIsOursAloneAndGoesWithAllItHolds) {
  std::string path;
  {
    PrivateFolder folder(prefix);
    path = folder.path();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(fs::path(path).parent_path().string(), temporaryFolder());
    EXPECT_EQ(fs::path(path).filename().string().rfind(prefix, 0), 0u);
    fs::create_directories(path + "/a/b");
    write(path + "/a/b/c", "x");
    // A live job's folder is left alone by the sweep.
    sweepDeadJobs(temporaryFolder(), prefix);
    EXPECT_TRUE(fs::exists(path + "/a/b/c"));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(JobFiles, RefusedReplacementsAndLocksLeaveNoDescriptorOpen) {
  write(target, "old");
  fs::create_directory(fs::path(dir.path()) / "folder.xls");
  write(fs::path(dir.path()) / "~$owned.xls", "");
  write(fs::path(dir.path()) / "owned.xls", "");
  write(fs::path(dir.path()) / ".~lock.foreign.xls#", "LibreOffice,someone,host,01.01.2026 10:00,file:///x;");
  write(fs::path(dir.path()) / "foreign.xls", "");
  const auto in = [&](const char* name) { return (fs::path(dir.path()) / name).string(); };
  struct Case {
    const char* what;
    std::function<void()> attempt;
    Failure expected;
  };
  const Case cases[] = {
      {"replacement of a missing target", [&] { ReplacementFile(in("missing.xls"), "t", job.path()); },
       Failure::SaveFailed},
      {"replacement of a folder", [&] { ReplacementFile(in("folder.xls"), "t", job.path()); }, Failure::SaveFailed},
      {"lock of a missing target", [&] { TargetLock(in("nofolder/t.xls"), "t", job.path()); },
       Failure::FileUnreadable},
      {"lock beside Excel's owner file", [&] { TargetLock(in("owned.xls"), "t", job.path()); }, Failure::Locked},
      {"lock beside another program's", [&] { TargetLock(in("foreign.xls"), "t", job.path()); }, Failure::Locked},
  };
  for (const auto& c : cases) {
    const int before = openDescriptors();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(failureOf(c.attempt), c.expected) << c.what;
    EXPECT_EQ(openDescriptors(), before) << c.what;
  }
  EXPECT_EQ(contents(fs::path(dir.path()) / ".~lock.foreign.xls#").rfind("LibreOffice,", 0), 0u);
}

TEST_F(JobFiles, ATargetHeldByAJobIsInUseForTheNextUntilItsLockGoes) {
  write(target, "old");
  const std::set<std::string> before = namesIn(dir.path());
  {
    TargetLock lock(target, "t", job.path());
    const std::string entry = contents(fs::path(dir.path()) / ".~lock.target.xls#");
    EXPECT_EQ(entry.rfind(std::string(kLockOwnerName) + ",", 0), 0u) << entry;
    EXPECT_NE(entry.find("file://" + job.path()), std::string::npos) << entry;
    EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), Failure::InUse);
  }
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), std::nullopt);
}

TEST_F(JobFiles, ReplacementTakesTheTargetsPlaceAndPermissionsOrLeavesItAlone) {
  write(target, "old");
  ::chmod(target.c_str(), 0640);
  const std::set<std::string> before = namesIn(dir.path());
  write(fs::path(job.path()) / "written", "new");
  const OwnedFd written = job.open("written", O_RDONLY);
  ASSERT_TRUE(written);
  {
    ReplacementFile replacement(target, "t", job.path());
    replacement.fill(written.get());
    replacement.commit();
  }
  EXPECT_EQ(contents(target), "new");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(namesIn(dir.path()), before);

  // A target swapped for another file during the job is not replaced.
  {
    ReplacementFile replacement(target, "t", job.path());
    replacement.fill(written.get());
    fs::rename(target, fs::path(dir.path()) / "moved.xls");
    write(target, "someone else's");
    EXPECT_EQ(failureOf([&] { replacement.commit(); }), Failure::TargetChanged);
  }
  EXPECT_EQ(contents(target), "someone else's");
  fs::remove(fs::path(dir.path()) / "moved.xls");
  EXPECT_EQ(namesIn(dir.path()), before);
}

// Runs `job` in a child process and returns its wait status.
int inChild(const std::function<void()>& job) {
  const pid_t child = ::fork();
  if (child == 0) {
    job();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(JobFiles, ADeadJobsFolderAndTheFilesItMadeBesideTargetsAreSwept) {
  write(target, "old");
  const std::set<std::string> before = namesIn(dir.path());
  // In a temporary folder of its own, which no other job sweeps meanwhile.
  const std::string temp = job.path() + "/temp";
  ASSERT_TRUE(job.makeFolder("temp"));
  // Killed outright, after making a lock and a replacement beside the target.
  const int status = inChild([&] {
    ::setenv("TMPDIR", temp.c_str(), 1);
    const auto* folder = new PrivateFolder(prefix + "dead");
    new TargetLock(target, "t", folder->path());
    new ReplacementFile(target, "t", folder->path());
    ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(namesIn(dir.path()).size(), before.size() + 2);
  EXPECT_EQ(namesIn(temp).size(), 1u);
  sweepDeadJobs(temp, prefix);
  EXPECT_EQ(namesIn(temp), std::set<std::string>{});
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_TRUE(fs::exists(job.path()));
}

// What a process says on SIGTERM, after `before` ran in it.
std::string messageOnSignal(const fs::path& err, const std::function<void()>& before) {
  const int status = inChild([&] {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    endJobsOnSignals();
    before();
    ::kill(::getpid(), SIGTERM);
    for (;;) ::pause();
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  return contents(err);
}

TEST_F(JobFiles, ASignalReportsTheInterruptionOfAJobInWorkOnly) {
  const auto interrupted = [](bool saved) {
    std::string text = messages::kErrorTitle + ": " + messages::interrupted(saved) + "\n";
    std::erase(text, '\r');
    return text;
  };
  const auto saveTarget = [&] {
    ReplacementFile replacement(target, "t", job.path());
    replacement.fill(OwnedFd(::open(target.c_str(), O_RDONLY | O_CLOEXEC)).get());
    replacement.commit();
  };
  write(target, "old");
  struct Case {
    const char* name;
    std::function<void()> before;
    std::string said;
  };
  // A job's JobInWork made with new is held until the process ends.
  const Case cases[] = {
      {"no job: a window waiting with an office started ahead", [] {}, ""},
      {"after a job that saved", [&] { JobInWork earlier; saveTarget(); }, ""},
      {"in a job", [] { new JobInWork; }, interrupted(false)},
      {"in a job after one that saved", [&] { { JobInWork earlier; saveTarget(); } new JobInWork; },
       interrupted(false)},
      {"in a job that saved", [&] { new JobInWork; saveTarget(); }, interrupted(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOnSignal(fs::path(job.path()) / "err", c.before), c.said);
  }
  EXPECT_FALSE(jobInWork());
}

TEST_F(JobFiles, ASignalEndsWhatTheEnginesRunAndRemovesTheJobsFiles) {
  write(target, "old");
  const std::set<std::string> before = namesIn(dir.path());
  const fs::path ended = fs::path(job.path()) / "ended";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    endJobsOnSignals();
    onSignalEnd([&] { std::ofstream(ended) << "yes"; });
    const PrivateFolder own(prefix + "signal-");
    TargetLock lock(target, "t", own.path());
    ReplacementFile replacement(target, "t", own.path());
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(namesIn(dir.path()).size(), before.size() + 2);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_EQ(contents(ended), "yes");
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(contents(target), "old");
  // Its private folder went too; those of the process it was forked from
  // stay.
  for (const auto& name : namesIn(temporaryFolder())) EXPECT_FALSE(name.starts_with(prefix + "signal-")) << name;
  EXPECT_TRUE(fs::exists(job.path()));
}

}  // namespace
}  // namespace velumar::files
