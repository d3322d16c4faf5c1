// A job that its first engine does not take, started again on the next, on
// in-memory engines: what each run does, the bar, the pointer, the one
// message, and when the job does not go on.
#include <gtest/gtest.h>

#include "gather_messages.h"
#include "memory_spreadsheet.h"
#include "modGather.h"
#include "recording_host.h"

using namespace velumar;
using velumar::testing::MemoryEngine;
using velumar::testing::RecordingHost;
using Names = std::vector<std::string>;
using messages::Role;
using sheets::Failure;

namespace {

struct JobRestart : ::testing::Test {
  MemoryEngine first, next;
  RecordingHost host;
  // Whether the first engine's application was still running when the job
  // was handed over, and whether what that returned was let go before the
  // job's message.
  bool firstRunningAtHandOver = false, heldUntilTheMessage = false;
  std::optional<sheets::EngineError> refusal;  // thrown by handOver instead

  void SetUp() override {
    modGather::PositionMode = 1;
    modGather::NamingMode = 0;
    for (MemoryEngine* e : {&first, &next}) {
      e->addFile("/work/t.xls", {"t1"});
      e->addFile("/in/A.xls", {"a1"});
      e->addFile("/in/B.xls", {"b1"});
    }
    host.target = "/work/t.xls";
    host.sources = {"/in/A.xls", "/in/B.xls"};
  }
  void TearDown() override { modGather::PositionMode = 0; }
  // The first engine refuses the job at `step` as not taken.
  void notTakenAt(const std::string& step, const std::string& path) {
    first.failOn = step;
    first.throwInstead = std::make_exception_ptr(sheets::EngineError(Failure::CannotOpen, path, "not read here").markNotTaken());
  }
  bool run(bool withNext = true) {
    modGather::Engines engines{{first.starter(), "first"}};
    if (withNext) engines.otherwise = modGather::Engine{next.starter(), "next"};
    engines.handOver = [this](const std::string&, const sheets::EngineError&) -> std::shared_ptr<void> {
      firstRunningAtHandOver = first.running == 1;
      if (refusal) throw *refusal;
      return std::shared_ptr<int>(new int, [this](int* p) {
        delete p;
        heldUntilTheMessage = host.messages.empty();
      });
    };
    return modGather::GatherSheets(host, engines);
  }
};

TEST_F(JobRestart, TheNextEngineRunsTheWholeJobAgainFromAnEmptiedBar) {
  notTakenAt("bind /in/B.xls", "/in/B.xls");
  EXPECT_TRUE(run());
  EXPECT_EQ(first.sheetNames("/work/t.xls"), Names{"t1"}) << "nothing saved by the first";
  EXPECT_EQ(first.running, 0);
  EXPECT_EQ(next.sheetNames("/work/t.xls"), (Names{"t1", "a1", "b1"}));
  EXPECT_EQ(host.progress, (std::vector<float>{50.0f, 0.0f, 50.0f, 100.0f}));
  EXPECT_EQ(host.pointer, (std::vector<bool>{true, false})) << "one hourglass over both runs";
  EXPECT_EQ(host.restarts, Names{"next"});
  EXPECT_EQ(host.taken, (std::vector<int>{0, 1})) << "the list taken once, for both runs";
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, messages::completion("/work/t.xls"));
  EXPECT_TRUE(firstRunningAtHandOver) << "handed over before the first application ends";
  EXPECT_TRUE(heldUntilTheMessage);
}

TEST_F(JobRestart, TheJobEndsWhereItDoesNotGoOn) {
  const auto missing = [] { return std::make_exception_ptr(sheets::EngineError(Failure::EngineMissing, {}, "none")); };
  const struct {
    const char* name;
    std::function<void(JobRestart&)> arrange;
    bool withNext, saved;
    std::string said;
    int nextStarts;
  } cases[] = {
      {"no next engine", [](JobRestart&) {}, false, false,
       messages::failure(Failure::CannotOpen, Role::Source, "/in/B.xls", "first"), 0},
      {"the next would lose parts of the target",
       [](JobRestart& t) {
         t.refusal = sheets::EngineError(Failure::WouldLoseTargetParts, "/in/B.xls").withTargetParts(sheets::kMacros);
         t.refusal->markOfSource();
       },
       true, false, messages::failure(Failure::WouldLoseTargetParts, Role::Source, "/in/B.xls", "next", sheets::kMacros),
       0},
      // A missing next engine is the refused file's.
      {"the next is not installed",
       [&](JobRestart& t) {
         t.next.failOn = "start";
         t.next.throwInstead = missing();
       },
       true, false, messages::failure(Failure::EngineMissing, Role::Source, "/in/B.xls", "next"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host = {};
    host.target = "/work/t.xls";
    host.sources = {"/in/A.xls", "/in/B.xls"};
    refusal.reset();
    next.starts = 0;
    notTakenAt("bind /in/B.xls", "/in/B.xls");
    c.arrange(*this);
    EXPECT_EQ(run(c.withNext), c.saved);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, c.said);
    EXPECT_EQ(next.starts, c.nextStarts);
    EXPECT_EQ(first.running + next.running, 0);
    EXPECT_EQ(first.sheetNames("/work/t.xls"), Names{"t1"});
    EXPECT_EQ(next.sheetNames("/work/t.xls"), Names{"t1"});
  }
}

// Once the target is saved, nothing starts again: the job is done.
TEST_F(JobRestart, ARefusalAfterTheSaveIsNoRestart) {
  notTakenAt("alerts on", "");
  EXPECT_TRUE(run());
  EXPECT_EQ(next.starts, 0);
  EXPECT_EQ(first.sheetNames("/work/t.xls"), (Names{"t1", "a1", "b1"}));
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].text, messages::savedButNotEnded("/work/t.xls", "first"));
}

}  // namespace
