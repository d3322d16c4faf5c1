// What a job does to the file system and to its office when things go
// wrong around it: links planted where it writes, a second job on one
// target, an office that hangs, a temporary folder others may write, a
// target changed during the job, an office killed while starting, a user's
// own settings and the installation's caches.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <com/sun/star/frame/XDesktop2.hpp>

#include "office_application.h"
#include "office_process.h"
#include "files_testing.h"
#include "office_testkit.h"
#include "uno_runtime.h"

namespace velumar {
namespace {

using sheets::EngineError;
using sheets::Failure;
using namespace testkit;
using namespace std::chrono_literals;

std::unique_ptr<sheets::Application> startOffice(const std::string& prefix,
                                                 std::chrono::milliseconds stuck = office::OfficeOptions{}.stuckTimeout) {
  office::OfficeOptions options;
  options.profilePrefix = prefix;
  options.stuckTimeout = stuck;
  return office::startApplication(options);
}

class JobSafety : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }
  void expectNothingLeft() {
    EXPECT_TRUE(processesWith(prefix).empty());
    EXPECT_TRUE(tempEntriesWith(prefix).empty());
  }
  // A target and a source to copy from.
  void makeFiles() {
    kit.makeXls(dir / "target.xls", {{"t1", {{"A1", "1"}}}});
    kit.makeXls(victims / "a.xls", {{"a1", {{"A1", "2"}}}});
  }
  // One whole job: open, copy, save.
  void runJob(sheets::Application& app) {
    app.workbooks()->open(dir / "target.xls");
    auto source = app.bind(victims / "a.xls");
    source->sheets()->item(1)->asWorksheet()->copyAfter(*app.workbooks()->item("target.xls")->sheets()->item(1));
    source->close();
    app.workbooks()->item("target.xls")->save();
  }

  OfficeKit& kit = OfficeKit::instance();
  TempFolder dir, victims;
  std::string prefix = uniquePrefix("safety");
};

// Someone who may write the target's folder, watching it: each new file
// whose name matches is moved aside the moment it appears, and a link to a
// file of someone else put in its place.
class Planter {
 public:
  Planter(std::string folder, std::string victim, std::function<bool(const std::string&)> swap)
      : folder_(std::move(folder)), victim_(std::move(victim)), swap_(std::move(swap)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(fd_, folder_.c_str(), IN_CREATE);
    thread_ = std::thread([this] { watch(); });
  }
  ~Planter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::set<std::string> created() {
    std::lock_guard lock(mutex_);
    return created_;
  }
  std::set<std::string> swapped() {
    std::lock_guard lock(mutex_);
    return swapped_;
  }

 private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len ? event->name : "";
        std::lock_guard lock(mutex_);
        if (name.empty() || name.ends_with(".taken") || swapped_.count(name)) continue;
        created_.insert(name);
        if (!swap_(name)) continue;
        swapped_.insert(name);
        const std::string path = folder_ + "/" + name;
        ::rename(path.c_str(), (path + ".taken").c_str());
        ::symlink(victim_.c_str(), path.c_str());
      }
    }
  }

  std::string folder_, victim_;
  std::function<bool(const std::string&)> swap_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> created_, swapped_;
  std::thread thread_;
};

struct PlantCase {
  const char* name;
  bool lock, replacement;  // which of the job's files are swapped
};

class PlantedLinks : public JobSafety, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedLinks, RedirectNoWriteChmodOrChown) {
  makeFiles();
  const std::string victim = victims / "victim";
  writeBytes(victim, "someone else's");
  ::chmod(victim.c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) ::chown(victim.c_str(), 65534, 65534);
  const std::string before = readBytes(dir / "target.xls");
  const PlantCase c = GetParam();

  std::set<std::string> created, swapped;
  std::optional<EngineError> failure;
  {
    Planter planter(dir.path(), victim, [&](const std::string& name) {
      return (c.lock && name.starts_with(".~lock.")) || (c.replacement && name.find(".velumar-") != std::string::npos);
    });
    auto app = startOffice(prefix);
    failure = failureOf([&] { runJob(*app); });
    app->quit();
    created = planter.created();
    swapped = planter.swapped();
  }

  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(readBytes(victim), "someone else's");
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
  ASSERT_EQ(::lstat((dir / "target.xls").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Only the lock and the replacement are made beside the target: the
  // office itself writes nothing there.
  for (const auto& name : created)
    EXPECT_TRUE(name == ".~lock.target.xls#" || name.starts_with(".target.xls.velumar-")) << name;
  EXPECT_EQ(created.size(), 2u);
  EXPECT_EQ(swapped.size(), static_cast<size_t>(c.lock) + static_cast<size_t>(c.replacement));
  if (c.replacement) {
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), Failure::SaveFailed) << failure->what();
    EXPECT_EQ(readBytes(dir / "target.xls"), before);
  } else {
    EXPECT_FALSE(failure.has_value()) << failure->what();
    EXPECT_EQ(kit.read(dir / "target.xls").names(), (std::vector<std::string>{"t1", "a1"}));
  }
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Swapped, PlantedLinks,
                         ::testing::Values(PlantCase{"Nothing", false, false}, PlantCase{"Lock", true, false},
                                           PlantCase{"Replacement", false, true}, PlantCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobSafety, LinksPlantedBeforeTheJobAreForeignLocksAndLeftAlone) {
  const std::string victim = victims / "victim";
  writeBytes(victim, "someone else's");
  ::chmod(victim.c_str(), 0600);
  auto app = startOffice(prefix);
  for (const std::string name : {".~lock.target.xls#", "~$target.xls"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    kit.makeXls(folder / "target.xls", {{"t1"}});
    ASSERT_EQ(::symlink(victim.c_str(), (folder / name).c_str()), 0);
    const auto failure = failureOf([&] { app->workbooks()->open(folder / "target.xls"); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), Failure::Locked);
    struct stat st {};
    ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(readBytes(victim), "someone else's");
}

TEST_F(JobSafety, ASecondJobOnOneTargetIsRefusedAsInUseUntilTheFirstEnds) {
  makeFiles();
  auto first = startOffice(prefix);
  auto second = startOffice(uniquePrefix("second"));
  first->workbooks()->open(dir / "target.xls");
  const auto failure = failureOf([&] { second->workbooks()->open(dir / "target.xls"); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::InUse) << failure->what();
  EXPECT_EQ(failure->path(), dir / "target.xls");
  // Refused at once: the first job goes on as if nothing happened.
  first->workbooks()->item("target.xls")->save();
  first->quit();
  EXPECT_EQ(dir.list(), std::vector<std::string>{"target.xls"});
  second->workbooks()->open(dir / "target.xls");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{".~lock.target.xls#", "target.xls"}));
  second->quit();
  EXPECT_EQ(dir.list(), std::vector<std::string>{"target.xls"});
}

// An office that waits for something that never comes (here a file that is
// a pipe nobody writes to) uses no processor time: ended after the bound,
// and not before it.
TEST_F(JobSafety, OfficeWaitingForeverIsEndedAfterTheStuckBound) {
  const std::string fifo = dir / "never.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  office::OfficeOptions options;
  options.profilePrefix = prefix;
  options.stuckTimeout = 2s;
  office::OfficeProcess process(options);
  bool threw = false;
  const auto called = std::chrono::steady_clock::now();
  try {
    office::OfficeProcess::Call watched(process);
    process.desktop()->loadComponentFromURL(
        office::fileUrl(fifo), "_blank", 0,
        office::properties(office::property("Hidden", css::uno::Any(true)),
                           office::property("FilterName", css::uno::Any(office::OUString("Text - txt - csv (StarCalc)")))));
  } catch (const css::uno::Exception&) {
    threw = true;
  }
  const auto waited = std::chrono::steady_clock::now() - called;
  EXPECT_TRUE(threw);
  EXPECT_GE(waited, options.stuckTimeout)
      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  // The connection goes with the office's main process; the rest of its
  // group may take a moment longer to end.
  for (int i = 0; i < 100 && process.running(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(process.running());
  process.end();
  expectNothingLeft();
}

TEST_F(JobSafety, TheUsersOwnSettingsAndCachesAreNotTouched) {
  makeFiles();
  TempFolder home;
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value) return std::string(value);
    return std::nullopt;
  };
  const auto savedHome = keep("HOME"), savedCache = keep("XDG_CACHE_HOME"), savedConfig = keep("XDG_CONFIG_HOME"),
             savedRuntime = keep("XDG_RUNTIME_DIR");
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // A desktop session's own folder of sockets and such, dconf's among them.
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  auto app = startOffice(prefix);
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  };
  restore("HOME", savedHome);
  restore("XDG_CACHE_HOME", savedCache);
  restore("XDG_CONFIG_HOME", savedConfig);
  restore("XDG_RUNTIME_DIR", savedRuntime);
  runJob(*app);
  app->quit();
  EXPECT_EQ(home.list(), std::vector<std::string>{});
}

using files::testing::TempDirSet;

// Anyone may rename entries of such a folder, the job's private folder
// and what the office saves there among them.
TEST_F(JobSafety, NoJobStartsInATemporaryFolderOthersMaySwapEntriesOf) {
  TempFolder temp;
  ASSERT_EQ(::chmod(temp.path().c_str(), 0777), 0);
  std::optional<EngineError> failure;
  {
    const TempDirSet set(temp.path());
    failure = failureOf([&] { startOffice(prefix); });
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::UnsafeTempFolder) << failure->what();
  EXPECT_EQ(failure->path(), temp.path());
  EXPECT_EQ(temp.list(), std::vector<std::string>{});
  EXPECT_TRUE(processesWith(prefix).empty());
}

// Another program rewrites the target in place during the job: the job's
// save does not overwrite it.
TEST_F(JobSafety, ATargetRewrittenDuringTheJobIsNotOverwritten) {
  makeFiles();
  auto app = startOffice(prefix);
  app->workbooks()->open(dir / "target.xls");
  auto source = app->bind(victims / "a.xls");
  source->sheets()->item(1)->asWorksheet()->copyAfter(*app->workbooks()->item("target.xls")->sheets()->item(1));
  source->close();
  const std::string theirs = readBytes(victims / "a.xls");
  {
    std::ofstream rewrite(dir / "target.xls", std::ios::binary | std::ios::in | std::ios::out);
    rewrite << theirs;
  }
  const auto failure = failureOf([&] { app->workbooks()->item("target.xls")->save(); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::TargetChanged) << failure->what();
  app->quit();
  EXPECT_EQ(readBytes(dir / "target.xls").substr(0, theirs.size()), theirs);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"target.xls"});
  expectNothingLeft();
}

// This process's children whose command line holds the text.
std::vector<int> childrenWith(const std::string& text) {
  std::vector<int> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (int pid; children >> pid;) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(text) != std::string::npos) found.push_back(pid);
    }
  }
  return found;
}

// The office's pipe for a second start on its profile is made early in its
// start, in its profile: killed right then, the job still leaves no pipe
// behind. The pipe's making is watched for, as the rest of the start takes
// only a moment more.
TEST_F(JobSafety, AnOfficeKilledWhileStartingLeavesNoPipe) {
  std::atomic<bool> started{false};
  std::string pipe;
  const std::string officePipes = "OSL_PIPE_" + std::to_string(::getuid()) + "_SingleOfficeIPC_";
  std::thread killer([&] {
    while (!started) {
      const auto pids = childrenWith(prefix);
      for (const auto& held : socketsOf(pids)) {
        if (std::filesystem::path(held).filename().string().rfind(officePipes, 0) != 0) continue;
        for (int pid : pids) ::kill(pid, SIGKILL);
        pipe = held;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  const auto failure = failureOf([&] { startOffice(prefix); });
  started = true;
  killer.join();
  ASSERT_FALSE(pipe.empty()) << "the office's start was not seen";
  EXPECT_EQ(pipe.rfind(files::temporaryFolder() + "/" + prefix, 0), 0u) << "a pipe outside the profile: " << pipe;
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), Failure::EngineUnavailable);
  EXPECT_FALSE(exists(pipe)) << pipe;
  expectNothingLeft();
}

// Whether an office runs that this process did not start (another user's,
// another program's): its start may write the installation's caches.
bool foreignOfficeRuns() {
  const auto parentOf = [](int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    int ppid = 0;
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid);
    return ppid;
  };
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find("soffice") == std::string::npos) continue;
    int pid = std::stoi(name);
    while (pid > 1 && pid != ::getpid()) pid = parentOf(pid);
    if (pid != ::getpid()) return true;
  }
  return false;
}

// The installation's cache of shared extensions is every user's: an office
// started by one user (root above all) must not write it. A change seen
// while another's office ran proves nothing: the job is tried again then.
TEST_F(JobSafety, TheInstallationsSharedCachesAreNotTouched) {
  char resolved[PATH_MAX];
  const std::string shared = std::string(office::kOfficeProgramDir) + "/../share/uno_packages";
  ASSERT_NE(::realpath(shared.c_str(), resolved), nullptr) << shared;
  makeFiles();
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO;
    std::vector<std::string> watched{resolved};
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(
             resolved, std::filesystem::directory_options::follow_directory_symlink, ec))
      if (e.is_directory(ec)) watched.push_back(e.path().string());
    for (const auto& folder : watched) ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), changes), 0) << folder;
    std::atomic<bool> done{false}, disturbed{foreignOfficeRuns()};
    std::thread looker([&] {
      while (!done && !disturbed) {
        disturbed = foreignOfficeRuns();
        std::this_thread::sleep_for(5ms);
      }
    });
    auto app = startOffice(prefix);
    runJob(*app);
    app->quit();
    done = true;
    looker.join();
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    ::close(watch);
    if (n > 0 && (disturbed || foreignOfficeRuns())) continue;
    EXPECT_LE(n, 0) << "the office changed " << watched.size() << " folders under " << resolved;
    return;
  }
  GTEST_SKIP() << "another program's office ran through every attempt";
}

}  // namespace
}  // namespace velumar
