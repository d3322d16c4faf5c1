// velumar-gather run as a user runs it: exit codes, texts, and real jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "gather_messages.h"
#include "office_testkit.h"
#include "tool_run.h"

using namespace velumar;
using velumar::testing::quoted;
using velumar::testing::Result;
using velumar::testing::Running;
using velumar::testing::terminal;
using velumar::testing::waitFor;

namespace {

Result runTool(const std::vector<std::string>& args, const std::string& cwd = ".") {
  std::string command = "cd " + quoted(cwd) + " && " + quoted(VELUMAR_GATHER_CLI);
  for (auto& a : args) command += " " + quoted(a);
  return velumar::testing::runShell(command);
}

TEST(Cli, UsageAndTheExecuteChecks) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOut, inErr;  // empty: nothing on that stream
  };
  for (const Case& c : std::vector<Case>{
           {{"--help"}, 0, "使い方: velumar-gather [--position front|back] [--naming sheet|book] [--engine auto|office|native]", ""},
           {{"--version"}, 0, "velumar-gather (Velumar) 1.00\n", ""},
           {{}, 2, "", "TARGET と SOURCE を指定してください。"},
           {{"--position", "middle", "t.xls", "a.xls"}, 2, "", "--position には front か back"},
           {{"--naming"}, 2, "", "--naming に値がありません。"},
           {{"--engine", "excel", "t.xls", "a.xls"}, 2, "", "--engine には auto か office か native"},
           {{"--quiet", "t.xls", "a.xls"}, 2, "", "不明なオプションです: --quiet"},
           {{"t.xls"}, 2, "", "SOURCE を 1 つ以上指定してください。"},
           {{"--naming=book", ""}, 2, "", "SOURCE を 1 つ以上指定してください。"},
           {{"--verbose", "", "a.xls"}, 1, "", "エラー: " + terminal(messages::noTarget())},
       }) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Result r = runTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.inOut.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_EQ(r.out.rfind(c.inOut, 0), 0u) << r.out;
    if (c.inErr.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    // A usage error shows how the tool is used.
    if (c.status == 2) {
      EXPECT_NE(r.err.find("\n使い方: velumar-gather [--position"), std::string::npos) << r.err;
    }
  }
  // Every exit code the tool gives, those after a signal too.
  const std::string help = runTool({"--help"}).out;
  for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  129 ", "\n  130 ", "\n  143 "})
    EXPECT_NE(help.find(code), std::string::npos) << code << help;
}

class CliJob : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { testkit::OfficeKit::shutdown(); }
  testkit::TempFolder folder;
  testkit::OfficeKit& kit = testkit::OfficeKit::instance();
};

TEST_F(CliJob, GathersWithTheChosenModesFromRelativePaths) {
  kit.makeXls(folder / "t.xls", {{"t1"}, {"t2"}});
  kit.makeXls(folder / "A.xls", {{"a1", {{"A1", "1"}}}, {"a2"}});
  testkit::writeBytes(folder / "B.csv", "x,y\n1,2\n");
  testkit::writeBytes(folder / "C\tD\n.csv", "3\n");

  const Result r =
      runTool({"--position", "back", "--naming=book", "t.xls", "A.xls", "B.csv", "C\tD\n.csv"}, folder.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, terminal(messages::completion(folder / "t.xls")) + "\n");
  EXPECT_EQ(r.err, "") << "nothing of the progress off a terminal";
  EXPECT_EQ(kit.read(folder / "t.xls").names(),
            (std::vector<std::string>{"t1", "t2", "A.xls(1)", "A.xls(2)", "B.csv", "C_D_.csv"}));
}

TEST_F(CliJob, AFailedJobExitsWithOneAndLeavesTheTarget) {
  kit.makeXls(folder / "t.xls", {{"t1"}});
  kit.makeXls(folder / "A.xls", {{"a1"}});
  const std::string before = testkit::readBytes(folder / "t.xls");

  const Result r = runTool({folder / "t.xls", folder / "A.xls", folder / "missing.xls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("エラー: ソースファイル「" + folder / "missing.xls" + "」が見つかりません。"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(testkit::readBytes(folder / "t.xls"), before);
}

// Left over by an office that crashed, or an office's user's: which one it
// is and whom it names, so that the user can tell; the job never removes it.
TEST_F(CliJob, ALockFileOfTheDesktopOfficeIsNamedWithWhomItNames) {
  kit.makeXls(folder / "t.xls", {{"t1"}});
  testkit::writeBytes(folder / "a.csv", "1\r\n");
  const std::string entry = "Taro Yamada,taro,pc01,12.03.2024 10:15,file:///home/taro/.config/libreoffice/4;";
  testkit::writeBytes(folder / ".~lock.t.xls#", entry);
  const std::string before = testkit::readBytes(folder / "t.xls");
  const Result r = runTool({folder / "t.xls", folder / "a.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "エラー: ターゲットファイル「" + folder / "t.xls" +
                       "」の横にロックファイル「.~lock.t.xls#」があるため、使用中とみなしました"
                       "（ユーザー：Taro Yamada（taro）、コンピューター：pc01、日時：2024/03/12 10:15）。\n"
                       "誰もそのファイルを開いていないことを確かめてから、ロックファイルを削除し、再度実行してください。\n");
  EXPECT_EQ(testkit::readBytes(folder / ".~lock.t.xls#"), entry);
  EXPECT_EQ(testkit::readBytes(folder / "t.xls"), before);
}

// The cause follows the message only when asked for.
TEST_F(CliJob, VerboseShowsTheCauseAfterTheMessage) {
  kit.makeXls(folder / "t.xls", {{"t1"}});
  const std::string message =
      "エラー: " +
      terminal(messages::failure(sheets::Failure::FileMissing, messages::Role::Source, folder / "missing.xls")) + "\n";
  const Result quiet = runTool({folder / "t.xls", folder / "missing.xls"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, message);

  const Result verbose = runTool({"--verbose", folder / "t.xls", folder / "missing.xls"});
  EXPECT_EQ(verbose.status, 1);
  // What the tool says of its choice of engine may come first.
  EXPECT_TRUE(verbose.err.ends_with(message + "原因: " + std::strerror(ENOENT) + "\n")) << verbose.err;
}

TEST_F(CliJob, RelativePathsWithoutACurrentFolderAreReportedNotFatal) {
  const std::string gone = folder / "gone";
  testkit::TempFolder io;
  const std::string command = "mkdir " + quoted(gone) + " && cd " + quoted(gone) + " && rmdir " + quoted(gone) +
                              " && " + quoted(VELUMAR_GATHER_CLI) + " t.xls a.xls >" + quoted(io / "out") + " 2>" +
                              quoted(io / "err") + " </dev/null";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(testkit::readBytes(io / "err").rfind("エラー: ", 0), 0u) << testkit::readBytes(io / "err");
}

// What the tool writes to a terminal on its standard error (its standard
// output goes to `out`), as a user at it sees it.
std::string onTerminal(const std::vector<std::string>& args, const std::string& out) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no terminal");
  const std::string terminalName = ::ptsname(master);
  std::vector<char*> argv{const_cast<char*>(VELUMAR_GATHER_CLI)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int terminal = ::open(terminalName.c_str(), O_RDWR);
    ::dup2(terminal, 2);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string seen;
  char buffer[4096];
  // Ends when the tool and its offices have closed the terminal (EIO).
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << seen;
  return seen;
}

TEST_F(CliJob, OnATerminalTheBarEndsAndTheSaveIsAStepOfItsOwn) {
  kit.makeXls(folder / "t.xls", {{"t1"}});
  kit.makeXls(folder / "A.xls", {{"a1"}});
  kit.makeXls(folder / "B.xls", {{"b1"}});
  const std::string seen = onTerminal({folder / "t.xls", folder / "A.xls", folder / "B.xls"}, folder / "out");
  // The bar's line ends before the save's (the terminal shows a line feed as CR LF).
  const size_t half = seen.find(" 50%"), save = seen.find("100%\r\nターゲットファイルを保存しています…\r\n");
  ASSERT_NE(save, std::string::npos) << seen;
  EXPECT_LT(half, save) << seen;
  EXPECT_EQ(seen.find("エラー"), std::string::npos) << seen;
  EXPECT_EQ(testkit::readBytes(folder / "out"), terminal(messages::completion(folder / "t.xls")) + "\n");
}

// Whether one of the processes has the file open.
bool holdsOpen(const std::vector<int>& pids, const std::string& path) {
  for (int pid : pids) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code lec;
      if (std::filesystem::read_symlink(fd.path(), lec) == path) return true;
    }
  }
  return false;
}

// A job long enough to be caught in its copy and in its save, through the
// office, whose processes these tests watch.
class LongJob : public CliJob {
 protected:
  void SetUp() override {
    kit.makeXls(work / "t.xls", {{"t1"}});
    std::string rows;
    for (int i = 1; i <= 60000; ++i) rows += std::to_string(i) + ",品目" + std::to_string(i) + ",2024/1/15\r\n";
    testkit::writeBytes(work / "big.csv", rows);
    before = testkit::readBytes(work / "t.xls");
  }
  std::vector<int> offices() { return testkit::processesWith(temp.path()); }
  bool copying() { return holdsOpen(offices(), work / "big.csv"); }
  bool saving() {
    for (const auto& name : work.list())
      if (name.starts_with(".t.xls.velumar-")) return true;
    return false;
  }
  void expectNothingLeft(const std::vector<std::string>& sockets) {
    EXPECT_TRUE(offices().empty());
    EXPECT_EQ(temp.list(), std::vector<std::string>{});
    for (const auto& s : sockets) EXPECT_FALSE(testkit::exists(s)) << s;
    EXPECT_EQ(work.list(), (std::vector<std::string>{"big.csv", "t.xls"}));
    EXPECT_EQ(testkit::readBytes(work / "t.xls"), before);
  }

  testkit::TempFolder work, temp;
  std::string before;
};

struct SignalCase {
  const char* name;
  int signo;
  bool inSave;  // else during the copy
};

class EndedBySignal : public LongJob, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndedBySignal, EndsTheOfficeRemovesEverythingAndExitsAsShellsExpect) {
  Running tool({"--engine=office", work / "t.xls", work / "big.csv"}, temp.path());
  ASSERT_TRUE(waitFor([&] { return GetParam().inSave ? saving() : copying(); })) << tool.err();
  const auto sockets = testkit::socketsOf(offices());
  ASSERT_FALSE(sockets.empty());
  for (const auto& s : sockets) EXPECT_EQ(s.rfind(temp.path() + "/", 0), 0u) << "a pipe outside its folder: " << s;
  ASSERT_EQ(::kill(tool.pid(), GetParam().signo), 0);
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam().signo);
  EXPECT_EQ(tool.err().find("エラー: " + terminal(messages::interrupted(false))), tool.err().rfind("エラー: "))
      << tool.err();
  expectNothingLeft(sockets);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(SignalCase{"InterruptInCopy", SIGINT, false},
                                           SignalCase{"InterruptInSave", SIGINT, true},
                                           SignalCase{"TerminateInSave", SIGTERM, true},
                                           SignalCase{"HangUpInCopy", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's home as the job finds it: without the settings folder that
// the office's runtime would make there.
TEST_F(CliJob, AnOfficeJobLeavesTheUsersHomeAsItWas) {
  testkit::TempFolder temp, home;
  kit.makeXls(folder / "t.xls", {{"t1"}});
  testkit::writeBytes(folder / "a.csv", "1,2\r\n");
  Running tool({"--engine=office", folder / "t.xls", folder / "a.csv"}, temp.path(), false,
               {"HOME=" + home.path(), "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"});
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << tool.err();
  EXPECT_EQ(home.list(), std::vector<std::string>{});
  EXPECT_EQ(temp.list(), std::vector<std::string>{});
}

TEST_F(CliJob, AClosedOutputDoesNotAbandonTheJob) {
  testkit::TempFolder temp;
  kit.makeXls(folder / "t.xls", {{"t1"}});
  testkit::writeBytes(folder / "a.csv", "1,2\r\n");
  Running tool({folder / "t.xls", folder / "a.csv"}, temp.path(), true);
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(kit.read(folder / "t.xls").names(), (std::vector<std::string>{"a", "t1"}));
  EXPECT_EQ(temp.list(), std::vector<std::string>{});
  EXPECT_EQ(folder.list(), (std::vector<std::string>{"a.csv", "t.xls"}));
}

struct KilledCase {
  const char* name;
  enum { AtTheStart, InTheCopy, InTheSave } when;
  const char* nextEngine;
};

class KilledOutright : public LongJob, public ::testing::WithParamInterface<KilledCase> {};

// Whatever a job killed outright left (its office's profile and pipes, its
// lock, a new file beside the target), the next job removes, whichever
// engine it has.
TEST_P(KilledOutright, WhatItLeftIsRemovedByTheNextJob) {
  const KilledCase& c = GetParam();
  Running killed({"--engine=office", work / "t.xls", work / "big.csv"}, temp.path());
  ASSERT_TRUE(waitFor([&] {
    return c.when == KilledCase::AtTheStart ? !temp.list().empty() : c.when == KilledCase::InTheSave ? saving() : copying();
  }));
  const auto sockets = testkit::socketsOf(offices());
  ::kill(killed.pid(), SIGKILL);
  killed.wait();
  ASSERT_TRUE(waitFor([&] { return offices().empty(); }));  // its office goes with it
  ASSERT_EQ(temp.list().size(), 1u);
  if (c.when == KilledCase::InTheCopy) {
    ASSERT_TRUE(testkit::exists(work / ".~lock.t.xls#"));
  }

  testkit::writeBytes(work / "small.csv", "1\r\n");
  Running next({"--engine=" + std::string(c.nextEngine), work / "t.xls", work / "small.csv"}, temp.path());
  const int status = next.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << next.err();
  // Killed in its save, the job may have replaced the target just before.
  auto names = kit.read(work / "t.xls").names();
  std::erase(names, "big");
  EXPECT_EQ(names, (std::vector<std::string>{"small", "t1"}));
  std::filesystem::remove(work / "small.csv");
  before = testkit::readBytes(work / "t.xls");
  expectNothingLeft(sockets);
}

INSTANTIATE_TEST_SUITE_P(Jobs, KilledOutright,
                         ::testing::Values(KilledCase{"AtTheStartThenNative", KilledCase::AtTheStart, "native"},
                                           KilledCase{"InTheCopyThenNative", KilledCase::InTheCopy, "native"},
                                           KilledCase{"InTheSaveThenNative", KilledCase::InTheSave, "native"},
                                           KilledCase{"InTheCopyThenOffice", KilledCase::InTheCopy, "office"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LongJob, ASecondJobOnTheTargetFailsAtOnceAndTheFirstGoesOn) {
  Running first({"--engine=office", work / "t.xls", work / "big.csv"}, temp.path());
  ASSERT_TRUE(waitFor([&] { return copying(); }));
  testkit::writeBytes(work / "small.csv", "1\r\n");
  Running second({"--engine=office", work / "t.xls", work / "small.csv"}, temp.path());
  const int status = second.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(second.err(),
            "エラー: " + terminal(messages::failure(sheets::Failure::InUse, messages::Role::Target, work / "t.xls")) + "\n");
  // The second job's start took nothing of the first's.
  EXPECT_FALSE(offices().empty());
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_EQ(kit.extent(work / "t.xls", "big", {"B60000"}).texts["B60000"], "品目60000");
  std::filesystem::remove(work / "small.csv");
  before = testkit::readBytes(work / "t.xls");
  expectNothingLeft({});
}

TEST_F(LongJob, AnOfficeKilledInTheSaveLeavesNothingBesideTheTarget) {
  Running tool({"--engine=office", work / "t.xls", work / "big.csv"}, temp.path());
  ASSERT_TRUE(waitFor([&] { return saving(); }));
  for (int pid : offices()) ::kill(pid, SIGKILL);
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(tool.err().find("応答しなくなりました"), std::string::npos) << tool.err();
  expectNothingLeft({});
}

TEST_F(CliJob, AFullTemporaryFolderIsReportedAsSuch) {
  testkit::TempFolder temp;
  if (::mount("tmpfs", temp.path().c_str(), "tmpfs", 0, "size=8k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  kit.makeXls(folder / "t.xls", {{"t1"}});
  testkit::writeBytes(folder / "a.csv", "1\r\n");
  const std::string before = testkit::readBytes(folder / "t.xls");
  Running tool({"--engine=office", folder / "t.xls", folder / "a.csv"}, temp.path());
  const int status = tool.wait();
  const auto left = temp.list();
  ::umount(temp.path().c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(tool.err(), "エラー: " + terminal(messages::noTempSpace("LibreOffice Calc")) + "\n");
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(testkit::readBytes(folder / "t.xls"), before);
}

// The native engine's save on a target whose disk has room for its lock
// but not for the new workbook.
TEST_F(CliJob, AFullDiskInTheNativeSaveIsNamedAsSuch) {
  testkit::TempFolder small;
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  kit.makeXls(small / "t.xls", {{"t1"}});
  std::string rows;
  for (int i = 0; i < 4000; ++i) rows += std::to_string(i) + ",text " + std::to_string(i) + "\r\n";
  testkit::writeBytes(folder / "a.csv", rows);
  {
    // All but two pages: the lock file takes one.
    std::FILE* filler = std::fopen((small / "filler").c_str(), "wb");
    const std::string page(4096, 'x');
    while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    std::filesystem::resize_file(small / "filler", std::filesystem::file_size(small / "filler") - 2 * 4096);
  }
  const std::string before = testkit::readBytes(small / "t.xls");
  const Result r = runTool({"--engine=native", small / "t.xls", folder / "a.csv"});
  const auto left = small.list();
  const std::string after = testkit::readBytes(small / "t.xls");
  ::umount(small.path().c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "エラー: " + terminal(messages::failure(sheets::Failure::DiskFull, messages::Role::Target, small / "t.xls")) +
                "\n");
  EXPECT_EQ(left, (std::vector<std::string>{"filler", "t.xls"}));
  EXPECT_EQ(after, before);
}

}  // namespace
