// The gather job end to end: modGather::GatherSheets driving the real office
// on files the tests make, as the execute button runs it.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>

#include <gtest/gtest.h>

#include "gather_messages.h"
#include "modGather.h"
#include "office_ahead.h"
#include "office_application.h"
#include "office_testkit.h"
#include "recording_host.h"

namespace velumar {
namespace {

using messages::Role;
using sheets::Failure;
using testing::RecordingHost;
using namespace testkit;
using Names = std::vector<std::string>;

// A host that can interfere with the job while it runs.
class InterferingHost : public RecordingHost {
 public:
  std::function<void()> onProgress;
  void setProgress(float value) override {
    RecordingHost::setProgress(value);
    if (onProgress) onProgress();
  }
};

// Kills the processes and returns once each has ended: a kill is only sent
// when kill() returns.
bool killAndAwait(const std::vector<int>& pids) {
  bool ended = true;
  for (int pid : pids) {
    // Before the kill: the number may be reused after it.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGKILL);
    if (fd < 0) continue;  // gone already
    pollfd exited{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&exited, 1, 60000)) < 0 && errno == EINTR) {
    }
    ended = ended && ready == 1;
    ::close(fd);
  }
  return ended;
}

class GatherJob : public ::testing::Test {
 public:
  // A book whose sheets hold their own names in A1.
  std::string book(const std::string& file, const Names& sheets) {
    BookSpec plan;
    for (const auto& n : sheets) plan.push_back({n, {{"A1", n}}});
    kit().makeXls(dir / file, plan);
    return dir / file;
  }
  // Stops the job's office where it is, as a hung one would be.
  void freezeOffice() {
    for (int pid : processesWith(prefix)) ::kill(pid, SIGSTOP);
  }
  std::chrono::milliseconds stuckTimeout = office::OfficeOptions{}.stuckTimeout;

 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }
  void SetUp() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }

  OfficeKit& kit() { return OfficeKit::instance(); }

  bool run(RecordingHost& host) {
    return modGather::GatherSheets(host, [this] {
      office::OfficeOptions options;
      options.profilePrefix = prefix;
      options.stuckTimeout = stuckTimeout;
      return office::startApplication(options);
    });
  }

  std::map<std::string, std::string> snapshot(const Names& paths) {
    std::map<std::string, std::string> bytes;
    for (const auto& p : paths)
      if (exists(p)) bytes[p] = readBytes(p);
    return bytes;
  }
  void expectUnchanged(const std::map<std::string, std::string>& before) {
    for (const auto& [path, bytes] : before) EXPECT_TRUE(readBytes(path) == bytes) << path << " changed";
  }
  void expectNothingLeftRunning() {
    EXPECT_EQ(processesWith(prefix), std::vector<int>{});
    EXPECT_EQ(tempEntriesWith(prefix), Names{});
  }
  void expectCompleted(const RecordingHost& host) {
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].kind, "information");
    EXPECT_EQ(host.messages[0].title, "処理の終了");
    EXPECT_EQ(host.messages[0].text, messages::completion(host.target));
    EXPECT_FALSE(host.messages[0].busyWhenShown);
  }

  TempFolder dir;
  std::string prefix = uniquePrefix("job");
};

struct OrderCase {
  std::int16_t position;
  Names expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << "PositionMode " << c.position; }

class SheetOrder : public GatherJob, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SheetOrder, CopiesEverySheetOfEverySourceInListOrder) {
  RecordingHost host;
  host.target = book("target.xls", {"t1", "t2"});
  host.sources = {book("A.xls", {"a1", "a2"}), book("B.xls", {"b1", "b2", "b3"})};
  const auto sources = snapshot(host.sources);
  modGather::PositionMode = GetParam().position;

  ASSERT_TRUE(run(host));
  expectCompleted(host);
  EXPECT_EQ(host.progress, (std::vector<float>{50, 100}));
  const BookData saved = kit().read(host.target);
  EXPECT_EQ(saved.names(), GetParam().expected);
  for (const auto& sheet : saved.sheets) EXPECT_EQ(sheet.cell("A1").shown, sheet.name);
  expectUnchanged(sources);
  EXPECT_EQ(dir.list(), (Names{"A.xls", "B.xls", "target.xls"}));
  expectNothingLeftRunning();
}

INSTANTIATE_TEST_SUITE_P(Positions, SheetOrder,
                         ::testing::Values(OrderCase{0, {"b3", "b2", "b1", "a2", "a1", "t1", "t2"}},
                                           OrderCase{1, {"t1", "t2", "a1", "a2", "b1", "b2", "b3"}}),
                         [](const auto& info) { return info.param.position == 0 ? "Front" : "Back"; });

// Copies in front are made at once when the job saves, behind the target's
// sheets (which then move behind them) or each in front: the workbook is
// the one that copying each as it is asked for gives.
TEST_F(GatherJob, CopiesInFrontMadeAtOnceGiveTheWorkbookThatCopyingOneByOneGives) {
  const struct {
    const char* what;
    Names target;
    std::int16_t naming;
  } cases[] = {
      {"more copies than sheets: imported behind", {"t1"}, 0},
      {"more sheets than copies: imported in front", {"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}, 0},
      {"named after their books", {"t1"}, 1},
  };
  kit().makeXls(dir / "A.xls", {richSheet("a1"), {"t1", {{"A1", "=a1!B2"}, {"B1", "1"}}}});
  const std::string b = book("B.xls", {"b1", "a1", "b3"});
  testkit::writeBytes(dir / "C.csv", "1,2\r\n");
  modGather::PositionMode = 0;
  for (const auto& c : cases) {
    modGather::NamingMode = c.naming;
    std::map<bool, BookData> saved;
    for (bool atOnce : {true, false}) {
      RecordingHost host;
      host.target = book(std::string(atOnce ? "at-once" : "one-by-one") + ".xls", c.target);
      host.sources = {dir / "A.xls", b, dir / "C.csv", b};
      ASSERT_TRUE(modGather::GatherSheets(host, [&] {
        office::OfficeOptions options;
        options.profilePrefix = prefix;
        options.frontCopiesAtOnce = atOnce;
        return office::startApplication(options);
      })) << c.what;
      expectCompleted(host);
      saved[atOnce] = kit().read(host.target);
    }
    ASSERT_EQ(saved[true].names(), saved[false].names()) << c.what;
    EXPECT_EQ(saved[true].names().size(), c.target.size() + 9) << c.what;
    for (const auto& sheet : saved[false].sheets)
      EXPECT_EQ(differences(saved[true].sheet(sheet.name), sheet), Names{}) << c.what << ": " << sheet.name;
  }
  expectNothingLeftRunning();
}

TEST_F(GatherJob, BookNamingNamesCopiesAfterTheirBookAndLeavesTheSourcesAlone) {
  RecordingHost host;
  host.target = book("target.xls", {"t1"});
  const std::string sales = book("sales.xls", {"Sheet1"});
  const std::string uriage = book("売上.xls", {"x", "y", "z"});
  host.sources = {sales, uriage, sales};  // a path twice is copied twice
  const auto sources = snapshot(host.sources);
  modGather::PositionMode = 1;
  modGather::NamingMode = 1;

  ASSERT_TRUE(run(host));
  expectCompleted(host);
  EXPECT_EQ(kit().read(host.target).names(),
            (Names{"t1", "sales.xls", "売上.xls(1)", "売上.xls(2)", "売上.xls(3)", "sales.xls (2)"}));
  expectUnchanged(sources);
  EXPECT_EQ(kit().read(uriage).names(), (Names{"x", "y", "z"}));
  EXPECT_EQ(dir.list(), (Names{"sales.xls", "target.xls", "売上.xls"}));
  expectNothingLeftRunning();
}

TEST_F(GatherJob, JapaneseNamesContentsFormatsAndFormulasSurviveAndClashesAreNumbered) {
  RecordingHost host;
  host.target = book("集計表.xls", {"売上"});
  kit().makeXls(dir / "支店.xls", {richSheet("売上"), {"集計", {{"A1", "=SUM(B1:B3)"}, {"B1", "1"}, {"B2", "2"}}}});
  host.sources = {dir / "支店.xls"};

  ASSERT_TRUE(run(host));
  expectCompleted(host);
  const BookData saved = kit().read(host.target);
  EXPECT_EQ(saved.names(), (Names{"集計", "売上 (2)", "売上"}));
  const BookData source = kit().read(dir / "支店.xls");
  EXPECT_EQ(differences(saved.sheet("売上 (2)"), source.sheet("売上")), Names{});
  EXPECT_EQ(differences(saved.sheet("集計"), source.sheet("集計")), Names{});
  EXPECT_EQ(saved.sheet("集計").cell("A1").shown, "3");
  EXPECT_EQ(saved.sheet("売上").cell("A1").shown, "売上");
  expectNothingLeftRunning();
}

// The window's jobs run on an office started ahead, one each: the job starts
// none of its own, and the next job's office starts when the job ends. One
// that died while it waited is replaced by one started for the job.
TEST_F(GatherJob, AWindowsJobRunsOnTheOfficeStartedForItAhead) {
  struct WatchingHost : RecordingHost {
    std::string prefix;
    std::vector<int> runningDuringJob;
    void setProgress(float value) override {
      runningDuringJob = processesWith(prefix);
      RecordingHost::setProgress(value);
    }
  };
  office::OfficeOptions options;
  options.profilePrefix = prefix;
  {
    office::OfficeAhead ahead(options);
    ahead.prepare();
    ahead.waitUntilPrepared();
    const std::vector<int> waiting = processesWith(prefix);
    ASSERT_FALSE(waiting.empty());

    WatchingHost host;
    host.prefix = prefix;
    host.target = book("target.xls", {"t1"});
    host.sources = {book("A.xls", {"a1"})};
    modGather::PositionMode = 1;
    ASSERT_TRUE(modGather::GatherSheets(host, ahead.starter()));
    expectCompleted(host);
    EXPECT_EQ(host.runningDuringJob, waiting);
    // The target is let go when the job ends, while its office may still be ending.
    EXPECT_EQ(dir.list(), (Names{"A.xls", "target.xls"}));

    ahead.waitUntilPrepared();
    const std::vector<int> next = processesWith(prefix);
    ASSERT_FALSE(next.empty());
    for (int pid : waiting) EXPECT_EQ(std::count(next.begin(), next.end(), pid), 0) << pid << " still runs";

    ASSERT_TRUE(killAndAwait(next));
    WatchingHost second;
    second.prefix = prefix;
    second.target = host.target;
    second.sources = {book("B.xls", {"b1"})};
    ASSERT_TRUE(modGather::GatherSheets(second, ahead.starter()));
    expectCompleted(second);
    EXPECT_EQ(kit().read(host.target).names(), (Names{"t1", "a1", "b1"}));
  }
  expectNothingLeftRunning();
}

// Whether fontconfig has the font itself, not a substitute for it.
bool fontInstalled(const std::string& family) {
  const std::string command = "fc-list -q '" + family + "'";
  return std::system(command.c_str()) == 0;
}

// What the office's import alone would lose: values of formulas that reach
// another sheet, text results, the source's default font, widths in
// characters, hyperlinks, hidden sheets.
TEST_F(GatherJob, CopiesAreTheSheetsAsTheyWereInTheirSource) {
  RecordingHost host;
  // The office's default font, 10 pt; a text result of its own to keep.
  kit().makeXls(dir / "target.xls", {{"t1", {{"A1", "t1"}, {"B1", "=CONCATENATE(\"x\";\"y\")"}}}});
  host.target = dir / "target.xls";
  const SheetSpec data{"data", {{"B2", "265.21206"}}};
  const SheetSpec calc{"calc",
                       {{"A1", "=$data.B2"},
                        {"A2", "=CONCATENATE(\"ab\";\"cd\")"},
                        {"A4", "見出し"},
                        {"A5", "サイト", "", "https://example.com/"},
                        {"B1", "幅"}},
                       {{1, 5000}}};
  const SheetSpec memo{"memo", {{"A1", "非表示"}}, {}, {}, true};
  // (A file name in ASCII: the office cannot read back a reference to a
  // file of a Japanese name, though the file keeps its value.)
  // A wide default font: the same width in characters is far less in the
  // target's font.
  kit().makeXls(dir / "branch.xls", {data, calc, memo}, XlsOptions{{}, "Liberation Mono", 20});
  host.sources = {dir / "branch.xls"};
  const auto sources = snapshot(host.sources);
  modGather::PositionMode = 1;

  ASSERT_TRUE(run(host));
  expectCompleted(host);
  const BookData saved = kit().read(host.target);
  ASSERT_EQ(saved.names(), (Names{"t1", "data", "calc", "memo"}));
  const SheetData& copy = saved.sheet("calc");
  EXPECT_EQ(copy.cell("A1").shown, "265.21206");
  EXPECT_EQ(copy.cell("A2").shown, "abcd");
  const std::string sourceFont = kit().read(dir / "branch.xls").sheet("calc").cell("A4").font;
  EXPECT_EQ(copy.cell("A4").font, sourceFont);
  EXPECT_NE(copy.cell("A4").font, saved.sheet("t1").cell("A1").font);
  EXPECT_EQ(copy.cell("A5").url, "https://example.com/");
  EXPECT_EQ(copy.cell("A5").shown, "サイト");
  EXPECT_EQ(saved.sheet("t1").cell("B1").shown, "xy");
  EXPECT_FALSE(saved.sheet("memo").visible);
  EXPECT_TRUE(saved.sheet("data").visible);
  expectUnchanged(sources);
  expectNothingLeftRunning();
  // Digits are 0.6 em wide in Liberation Mono and 0.556 em in Liberation
  // Sans: 240 and 111 twips at 20 and 10 pt. Another font in their place
  // has other widths.
  for (const char* font : {"Liberation Mono", "Liberation Sans"})
    if (!fontInstalled(font))
      GTEST_SKIP() << "The widths in characters are measured in " << font
                   << ", which is not installed (Debian fonts-liberation2, installed by scripts/setup)";
  ASSERT_GE(copy.columnWidths.size(), 2u);
  EXPECT_NEAR(copy.columnWidths[1], 5000.0 * 111 / 240, 5000 * 0.02);
}

TEST_F(GatherJob, CsvSourcesBecomeSheetsNamedAfterTheirFilesWithTypedValues) {
  RecordingHost host;
  host.target = book("target.xls", {"t1"});
  writeBytes(dir / "売上データ.csv", "\xEF\xBB\xBF日付,品名,数量\r\n2024/01/15,りんご,120\r\n");
  writeBytes(dir / "得意先.CSV", shiftJis("コード,得意先名\r\n001,株式会社ﾃｽﾄ\r\n"));
  host.sources = {dir / "売上データ.csv", dir / "得意先.CSV"};
  const auto sources = snapshot(host.sources);
  modGather::PositionMode = 1;

  ASSERT_TRUE(run(host));
  expectCompleted(host);
  const BookData saved = kit().read(host.target);
  ASSERT_EQ(saved.names(), (Names{"t1", "売上データ", "得意先"}));
  const SheetData& sales = saved.sheet("売上データ");
  EXPECT_EQ(sales.cell("A1").shown, "日付");
  EXPECT_EQ(sales.cell("A2").value, 45306);  // 2024-01-15
  EXPECT_FALSE(sales.cell("A2").isText);
  EXPECT_EQ(sales.cell("B2").shown, "りんご");
  EXPECT_EQ(sales.cell("C2").value, 120);
  const SheetData& customers = saved.sheet("得意先");
  EXPECT_EQ(customers.cell("B1").shown, "得意先名");
  EXPECT_EQ(customers.cell("A2").value, 1);  // a number, as Excel reads it
  EXPECT_EQ(customers.cell("B2").shown, "株式会社ﾃｽﾄ");
  expectUnchanged(sources);
  EXPECT_EQ(dir.list(), (Names{"target.xls", "売上データ.csv", "得意先.CSV"}));
  expectNothingLeftRunning();
}

// A job that fails: what it is given, and what it must report.
struct FailedJob {
  std::string target;
  Names sources;
  Failure failure;
  Role role;
  std::string named;                    // the file the message names
  std::function<void()> onProgress = {};  // interference while the job runs
  std::function<void()> undo = [] {};     // after the job
  std::optional<sheets::LockFileOwner> lockFile = {};  // the lock file the message names
};

struct FailureCase {
  const char* name;
  std::function<FailedJob(GatherJob&, const TempFolder&)> make;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JobFailure : public GatherJob, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailure, LeavesTheTargetAsItWasAndNamesTheFile) {
  FailedJob job = GetParam().make(*this, dir);
  InterferingHost host;
  host.target = job.target;
  host.sources = job.sources;
  host.onProgress = job.onProgress;
  Names files = job.sources;
  files.push_back(job.target);
  const auto before = snapshot(files);
  const Names listed = dir.list();

  EXPECT_FALSE(run(host));
  job.undo();
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].kind, "error");
  EXPECT_EQ(host.messages[0].title, "エラー");
  EXPECT_EQ(host.messages[0].text, job.lockFile ? messages::lockedByLockFile(job.role, job.named, *job.lockFile)
                                                : messages::failure(job.failure, job.role, job.named));
  EXPECT_NE(host.messages[0].text.find(job.named), std::string::npos);
  EXPECT_FALSE(host.messages[0].busyWhenShown);
  expectUnchanged(before);
  EXPECT_EQ(dir.list(), listed);  // no lock file, no half-written file
  expectNothingLeftRunning();
}

FailedJob withGoodSource(GatherJob& t, FailedJob job) {
  job.sources.insert(job.sources.begin(), t.book("good.xls", {"g1", "g2"}));
  return job;
}

const FailureCase kFailures[] = {
    {"MissingTarget",
     [](GatherJob& t, const TempFolder& d) {
       return withGoodSource(t, {d / "none.xls", {}, Failure::FileMissing, Role::Target, d / "none.xls"});
     }},
    {"TextFileAsTarget",
     [](GatherJob& t, const TempFolder& d) {
       writeBytes(d / "memo.xls", "これはテキストです\n");
       return withGoodSource(t, {d / "memo.xls", {}, Failure::NotSpreadsheet, Role::Target, d / "memo.xls"});
     }},
    {"ReadOnlyTarget",
     [](GatherJob& t, const TempFolder&) {
       const std::string target = t.book("target.xls", {"t1"});
       ::chmod(target.c_str(), 0444);
       return withGoodSource(t, {target, {}, Failure::ReadOnly, Role::Target, target});
     }},
    {"LockedTarget",
     [](GatherJob& t, const TempFolder& d) {
       const std::string target = t.book("target.xls", {"t1"});
       writeBytes(d / ".~lock.target.xls#", "someone,host,user,01.01.2024 10:00,file:///home/someone;\n");
       FailedJob job{target, {}, Failure::Locked, Role::Target, target};
       job.lockFile = sheets::LockFileOwner{".~lock.target.xls#", "someone（host）", "user", "2024/01/01 10:00"};
       return withGoodSource(t, job);
     }},
    {"ReadOnlyRecommendedTarget",
     [](GatherJob& t, const TempFolder& d) {
       OfficeKit::instance().makeXls(d / "target.xls", {{"t1"}}, XlsOptions{{}, {}, 0, true});
       return withGoodSource(t, {d / "target.xls", {}, Failure::ReadOnlyRecommended, Role::Target, d / "target.xls"});
     }},
    {"MissingSource",
     [](GatherJob& t, const TempFolder& d) {
       return withGoodSource(t, {t.book("target.xls", {"t1"}), {d / "none.xls"}, Failure::FileMissing, Role::Source,
                                 d / "none.xls"});
     }},
    {"PasswordProtectedSource",
     [](GatherJob& t, const TempFolder& d) {
       OfficeKit::instance().makeXls(d / "secret.xls", {{"s1", {{"A1", "秘密"}}}}, "password");
       return withGoodSource(t, {t.book("target.xls", {"t1"}), {d / "secret.xls"}, Failure::CannotOpen, Role::Source,
                                 d / "secret.xls"});
     }},
    {"GarbageSource",
     [](GatherJob& t, const TempFolder& d) {
       writeBytes(d / "broken.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x01\x02\x03", 12));
       return withGoodSource(t, {t.book("target.xls", {"t1"}), {d / "broken.xls"}, Failure::CannotOpen,
                                 Role::Source, d / "broken.xls"});
     }},
    {"TargetNotSavable",
     [](GatherJob& t, const TempFolder& d) {
       const std::string target = t.book("target.xls", {"t1"});
       // Once the target is open it can no longer be replaced: as root the
       // file refuses the rename over it, otherwise its folder refuses the
       // new file.
       const std::string folder = d.path();
       FailedJob job{target, {}, Failure::SaveFailed, Role::Target, target};
       job.onProgress = [target, folder] {
         if (!(::geteuid() == 0 && setImmutable(target, true))) ::chmod(folder.c_str(), 0555);
       };
       job.undo = [target, folder] {
         setImmutable(target, false);
         ::chmod(folder.c_str(), 0700);
       };
       return withGoodSource(t, job);
     }},
    {"OfficeStopsAnswering",
     [](GatherJob& t, const TempFolder&) {
       const std::string target = t.book("target.xls", {"t1"});
       t.stuckTimeout = std::chrono::milliseconds(500);
       FailedJob job{target, {}, Failure::EngineLost, Role::Target, target};
       job.onProgress = [&t] { t.freezeOffice(); };  // before the save
       return withGoodSource(t, job);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, JobFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velumar
