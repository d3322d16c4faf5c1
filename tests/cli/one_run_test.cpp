// The job run once, as the tool runs it: every file read once, whatever a
// path names turned away with a message, a signal at any moment.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include "gather_messages.h"
#include "office_testkit.h"
#include "tool_run.h"

using namespace velumar;
using velumar::testing::quoted;
using velumar::testing::Result;
using velumar::testing::Running;
using velumar::testing::terminal;
using Names = std::vector<std::string>;

namespace {

Result runTool(const std::vector<std::string>& args, const std::string& before = {}) {
  std::string command = before + quoted(VELUMAR_GATHER_CLI);
  for (auto& a : args) command += " " + quoted(a);
  return velumar::testing::runShell(command);
}

// An address sanitizer's shadow memory takes more than a memory limit
// leaves: the tool built with one is not run under a limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

std::string errorLine(sheets::Failure failure, messages::Role role, const std::string& path) {
  return "エラー: " + terminal(messages::failure(failure, role, path)) + "\n";
}

// The opens of some files, as the kernel reports them. Each open is followed
// by its close, so that no two reports of one file fall together.
class FileOpens {
 public:
  explicit FileOpens(const Names& paths) : fd_(::inotify_init1(IN_CLOEXEC)) {
    for (const auto& p : paths) watched_[::inotify_add_watch(fd_, p.c_str(), IN_OPEN | IN_CLOSE_NOWRITE)] = p;
  }
  ~FileOpens() { ::close(fd_); }
  // The opens reported since the last call, by path; waits up to `ms` for
  // one of `until` when given.
  std::map<std::string, int> take(const std::string& until = {}, int ms = 0) {
    std::map<std::string, int> opens;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, until.empty() || opens.count(until) ? 0 : ms) <= 0) return opens;
      alignas(inotify_event) char buffer[1 << 16];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->mask & IN_OPEN) ++opens[watched_[e->wd]];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
  std::map<int, std::string> watched_;
};

class OneRun : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { testkit::OfficeKit::shutdown(); }
  testkit::OfficeKit& kit = testkit::OfficeKit::instance();
  testkit::TempFolder folder;
};

// In front of the target and named after their books, as the job asks: no
// pass of another job before it, and no second look at any source but a CSV
// file's, whose sheet is made again from it as the target is written. The
// target is opened twice more, by its lock: the digest of its bytes as found,
// and again just before the save, which tells a change made meanwhile.
TEST_F(OneRun, EachFileIsReadOnceByTheJobItself) {
  const std::string target = folder / "t.xls", a = folder / "A.xls", b = folder / "B.xls", c = folder / "C.csv";
  kit.makeXls(target, {{"t1", {{"A1", "t"}}}});
  kit.makeXls(a, {{"a1", {{"A1", "1"}}}, {"a2"}});
  kit.makeXls(b, {{"b1", {{"A1", "ビー"}}}});
  testkit::writeBytes(c, "x,2\r\n");
  FileOpens opens({target, a, b, c});

  const Result r = runTool({"--naming", "book", target, a, b, c});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(opens.take(), (std::map<std::string, int>{{target, 3}, {a, 1}, {b, 1}, {c, 2}}));
  EXPECT_EQ(testkit::runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                               "print(b.sheet_names(), b.sheet_by_name('B.xls').cell_value(0, 0))\n",
                               {target}),
            "['C.csv', 'B.xls', 'A.xls(2)', 'A.xls(1)', 't1'] ビー\n");
}

// A source the program does not read itself starts the job again on the
// office, which --verbose tells, and the job ends with one message.
TEST_F(OneRun, AJobTheProgramDoesNotTakeStartsAgainOnTheOffice) {
  const std::string target = folder / "t.xls", a = folder / "A.xls", other = folder / "new.xls";
  kit.makeXls(target, {{"t1"}});
  kit.makeXls(a, {{"a1", {{"A1", "1"}}}});
  kit.makeAs(other, {{"n1", {{"A1", "2"}}}}, "Calc MS Excel 2007 XML");
  const Result r = runTool({"--verbose", "--position", "back", target, a, other});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, terminal(messages::completion(target)) + "\n");
  const std::string said = "velumar-gather: " + messages::kOfficeName + " で処理します（" + other + ": ";
  EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
  EXPECT_EQ(testkit::runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                               "print(b.sheet_names(), b.sheet_by_name('n1').cell_value(0, 0))\n",
                               {target}),
            "['t1', 'a1', 'n1'] 2.0\n");
}

// What a path names that is no file to read, or that is larger than any
// workbook, is refused at once by every engine, with the target as it was;
// so is a job whose memory runs out.
TEST_F(OneRun, WhatAPathNamesIsCheckedBeforeItIsRead) {
  const std::string target = folder / "t.xls", plain = folder / "plain.xls";
  kit.makeXls(target, {{"t1"}});
  kit.makeXls(plain, {{"p1"}});
  ASSERT_EQ(::mkfifo((folder / "fifo.xls").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (folder / "zero.xls").c_str()), 0);
  // Sparse: they take no room.
  for (const auto& [name, size] : {std::pair{"sparse.xls", 3ll << 30}, std::pair{"sparse.csv", 3ll << 30},
                                   std::pair{"sparse-target.xls", 3ll << 30}, std::pair{"400mb.xls", 400ll << 20}}) {
    testkit::writeBytes(folder / name, "");
    ASSERT_EQ(::truncate((folder / name).c_str(), size), 0);
  }
  const std::string pristine = testkit::readBytes(target);
  using sheets::Failure;
  using messages::Role;
  const struct {
    std::string target, source;
    std::vector<std::string> engines;
    std::string said;
    std::string limit = {};  // of the process's memory
  } cases[] = {
      {target, folder / "fifo.xls", {"auto", "native", "office"}, errorLine(Failure::FileUnreadable, Role::Source, folder / "fifo.xls")},
      {target, folder / "zero.xls", {"auto", "native", "office"}, errorLine(Failure::FileUnreadable, Role::Source, folder / "zero.xls")},
      {target, folder / "sparse.xls", {"auto", "native", "office"}, errorLine(Failure::FileTooLarge, Role::Source, folder / "sparse.xls")},
      {target, folder / "sparse.csv", {"auto", "native"}, errorLine(Failure::FileTooLarge, Role::Source, folder / "sparse.csv")},
      {folder / "fifo.xls", plain, {"auto"}, errorLine(Failure::FileUnreadable, Role::Target, folder / "fifo.xls")},
      {folder / "sparse-target.xls", plain, {"auto"}, errorLine(Failure::FileTooLarge, Role::Target, folder / "sparse-target.xls")},
      {target, folder / "400mb.xls", {"auto", "native"}, "エラー: " + terminal(messages::outOfMemory(false)) + "\n",
       "ulimit -v 262144; "},
  };
  for (const auto& c : cases)
    for (const auto& engine : c.engines) {
      if (!c.limit.empty() && kUnderAddressSanitizer) continue;
      SCOPED_TRACE(engine + " " + c.target + " " + c.source);
      const Result r = runTool({"--engine", engine, c.target, plain, c.source}, c.limit + "timeout 60 ");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.said);
      EXPECT_TRUE(testkit::readBytes(target) == pristine);
    }
}

// Ctrl+C ends the job with the target as it was, nothing of the job left
// and the message, whenever it comes.
TEST_F(OneRun, AnInterruptAtAnyMomentLeavesNothingAndSaysSo) {
  testkit::TempFolder work, temp;
  const std::string target = work / "t.xls", a = work / "a.xls", big = work / "big.csv";
  kit.makeXls(target, {{"t1"}});
  kit.makeXls(a, {{"a1", {{"A1", "1"}}}});
  std::string rows;
  for (int i = 1; i <= 60000; ++i) rows += std::to_string(i) + ",品目" + std::to_string(i) + ",2024/1/15\r\n";
  testkit::writeBytes(big, rows);
  const std::string pristine = testkit::readBytes(target);
  const Names listing = work.list();
  // The text file more than once: the job has a while to go after each
  // moment, however busy the machine.
  const Names job = {target, a, big, big, big, big, big, big};
  for (const std::string& at : {target, a, big}) {
    SCOPED_TRACE(at);
    FileOpens opens({at});
    Running tool(job, temp.path());
    ASSERT_EQ(opens.take(at, 120000).count(at), 1u) << tool.err();
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    const int status = tool.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(tool.err(), "エラー: " + terminal(messages::interrupted(false)) + "\n");
    EXPECT_TRUE(testkit::readBytes(target) == pristine);
    EXPECT_EQ(work.list(), listing) << "no lock or new version beside the target";
    EXPECT_EQ(temp.list(), Names{}) << "no private folder";
  }
}

}  // namespace
