// What the job tells the user, and what it leaves, when something fails
// around the real office: after the save, with an exception that is not the
// engine's, while it abandons the job, and when the target is in the list
// under another path.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "gather_messages.h"
#include "modGather.h"
#include "office_application.h"
#include "office_testkit.h"
#include "recording_host.h"

namespace velumar {
namespace {

using messages::Role;
using sheets::EngineError;
using sheets::Failure;
using namespace testkit;
using Names = std::vector<std::string>;

const std::string kEngine = "LibreOffice Calc";

// Steps of the job ("alerts on", "bind /a.xls", "save", "close all",
// "quit") that throw instead of reaching the office, each time they come.
using Faults = std::map<std::string, std::exception_ptr>;

void faultAt(const Faults& faults, const std::string& step) {
  if (auto fault = faults.find(step); fault != faults.end()) std::rethrow_exception(fault->second);
}

class FaultyWorkbook : public sheets::Workbook {
 public:
  FaultyWorkbook(std::shared_ptr<sheets::Workbook> real, const Faults& faults)
      : real_(std::move(real)), faults_(faults) {}
  std::string name() override { return real_->name(); }
  std::unique_ptr<sheets::Sheets> sheets() override { return real_->sheets(); }
  void close() override { real_->close(); }
  void save() override {
    faultAt(faults_, "save");
    real_->save();
  }

 private:
  std::shared_ptr<sheets::Workbook> real_;
  const Faults& faults_;
};

class FaultyWorkbooks : public sheets::Workbooks {
 public:
  FaultyWorkbooks(std::unique_ptr<sheets::Workbooks> real, const Faults& faults)
      : real_(std::move(real)), faults_(faults) {}
  std::shared_ptr<sheets::Workbook> open(const std::string& path) override { return real_->open(path); }
  std::shared_ptr<sheets::Workbook> item(const std::string& name) override {
    return std::make_shared<FaultyWorkbook>(real_->item(name), faults_);
  }
  void closeAll() override {
    faultAt(faults_, "close all");
    real_->closeAll();
  }

 private:
  std::unique_ptr<sheets::Workbooks> real_;
  const Faults& faults_;
};

// The office engine with faults put in at some steps.
class FaultyApplication : public sheets::Application {
 public:
  FaultyApplication(std::unique_ptr<sheets::Application> real, const Faults& faults)
      : real_(std::move(real)), faults_(faults) {}
  void setDisplayAlerts(bool on) override {
    faultAt(faults_, on ? "alerts on" : "alerts off");
    real_->setDisplayAlerts(on);
  }
  std::unique_ptr<sheets::Workbooks> workbooks() override {
    return std::make_unique<FaultyWorkbooks>(real_->workbooks(), faults_);
  }
  std::shared_ptr<sheets::Workbook> bind(const std::string& path) override {
    faultAt(faults_, "bind " + path);
    return real_->bind(path);
  }
  void quit() override {
    faultAt(faults_, "quit");
    real_->quit();
  }

 private:
  std::unique_ptr<sheets::Application> real_;
  const Faults& faults_;
};

struct LoggingHost : testing::RecordingHost {
  std::vector<std::string> causes;
  void logCause(const std::string& cause) override { causes.push_back(cause); }
};

class GatherJobOutcome : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }
  void SetUp() override {
    modGather::PositionMode = 1;
    modGather::NamingMode = 0;
    kit().makeXls(dir / "target.xls", {{"t1", {{"A1", "1"}}}});
    kit().makeXls(sources / "a.xls", {{"a1", {{"A1", "2"}}}});
    kit().makeXls(sources / "b.xls", {{"b1", {{"A1", "3"}}}});
    host.target = dir / "target.xls";
    host.sources = {sources / "a.xls", sources / "b.xls"};
    before = readBytes(host.target);
  }

  OfficeKit& kit() { return OfficeKit::instance(); }
  bool run() {
    return modGather::GatherSheets(
        host,
        [this]() -> std::unique_ptr<sheets::Application> {
          ++starts;
          office::OfficeOptions options;
          options.profilePrefix = prefix;
          return std::make_unique<FaultyApplication>(office::startApplication(options), faults);
        },
        kEngine);
  }
  // No office, profile, lock or replacement of the job is left.
  void expectNothingLeft() {
    EXPECT_EQ(processesWith(prefix), std::vector<int>{});
    EXPECT_EQ(tempEntriesWith(prefix), Names{});
    EXPECT_EQ(dir.list(), Names{"target.xls"});
  }
  const std::string& shown() {
    static const std::string none;
    EXPECT_EQ(host.messages.size(), 1u);
    return host.messages.empty() ? none : host.messages[0].text;
  }

  TempFolder dir, sources;
  std::string prefix = uniquePrefix("outcome");
  LoggingHost host;
  Faults faults;
  int starts = 0;
  std::string before;
};

TEST_F(GatherJobOutcome, AFailureAfterTheSaveSaysTheTargetIsSaved) {
  struct Case {
    const char* step;
    std::exception_ptr thrown;
    std::string cause;
  };
  for (const Case& c : {Case{"alerts on", std::make_exception_ptr(EngineError(Failure::EngineLost, {}, "gone")), "gone"},
                        Case{"quit", std::make_exception_ptr(EngineError(Failure::EngineLost, {}, "gone")), "gone"},
                        Case{"quit", std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc: std::bad_alloc"}}) {
    SCOPED_TRACE(c.step);
    kit().makeXls(dir / "target.xls", {{"t1", {{"A1", "1"}}}});
    host.messages.clear();
    host.causes.clear();
    faults = {{c.step, c.thrown}};

    EXPECT_TRUE(run());
    EXPECT_EQ(shown(), messages::savedButNotEnded(host.target, kEngine));
    EXPECT_EQ(host.causes, Names{c.cause});
    EXPECT_EQ(kit().read(host.target).names(), (Names{"t1", "a1", "b1"}));
    expectNothingLeft();
  }
}

TEST_F(GatherJobOutcome, AnUnexpectedExceptionHasAMessageOfItsOwn) {
  struct Case {
    std::string step;
    std::exception_ptr thrown;
    std::string message;
    std::string cause;
  };
  for (const Case& c : {Case{"bind " + sources / "b.xls", std::make_exception_ptr(std::bad_alloc()),
                             messages::outOfMemory(false), "std::bad_alloc: std::bad_alloc"},
                        Case{"save", std::make_exception_ptr(std::logic_error("a bug")), messages::unexpected(true),
                             "std::logic_error: a bug"}}) {
    SCOPED_TRACE(c.step);
    host.messages.clear();
    host.causes.clear();
    faults = {{c.step, c.thrown}};

    EXPECT_FALSE(run());
    EXPECT_EQ(shown(), c.message);
    EXPECT_EQ(host.causes, Names{c.cause});
    EXPECT_TRUE(readBytes(host.target) == before);
    expectNothingLeft();
  }
}

// A job that fails and then cannot close or quit its office still ends it,
// and still tells the user what failed first.
TEST_F(GatherJobOutcome, FailuresWhileAbandoningChangeNothing) {
  const auto lost = std::make_exception_ptr(EngineError(Failure::EngineLost, {}, "gone"));
  faults = {{"close all", lost}, {"quit", lost}};
  host.sources = {sources / "a.xls", sources / "missing.xls"};

  EXPECT_FALSE(run());
  EXPECT_EQ(shown(), messages::failure(Failure::FileMissing, Role::Source, sources / "missing.xls", kEngine));
  EXPECT_EQ(host.causes, Names{std::strerror(ENOENT)});
  EXPECT_TRUE(readBytes(host.target) == before);
  expectNothingLeft();
}

// The same file by another path is refused by what it is, before any office
// starts.
TEST_F(GatherJobOutcome, TheTargetUnderAnotherPathIsRefused) {
  TempFolder elsewhere;
  ASSERT_EQ(::link(host.target.c_str(), (dir / "hard.xls").c_str()), 0);
  ASSERT_EQ(::symlink(host.target.c_str(), (elsewhere / "target.xls").c_str()), 0);
  ASSERT_EQ(::symlink(host.target.c_str(), (elsewhere / "alias.xls").c_str()), 0);
  for (const std::string& entry :
       {dir / "hard.xls", elsewhere / "target.xls", elsewhere / "alias.xls", dir.path() + "/./target.xls"}) {
    SCOPED_TRACE(entry);
    host.messages.clear();
    host.sources = {sources / "a.xls", entry};
    EXPECT_FALSE(run());
    EXPECT_EQ(shown(), messages::sourceIsTarget(entry));
  }
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(readBytes(host.target) == before);
  EXPECT_EQ(dir.list(), (Names{"hard.xls", "target.xls"}));
}

}  // namespace
}  // namespace velumar
