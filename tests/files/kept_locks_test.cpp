// A job that starts again on another engine keeps its target locked from
// the first engine to the next: the lock that one lets go is the next one's,
// as it stands, and goes only with the job. The same on every system.
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "private_folder.h"
#include "replacement_file.h"
#include "target_lock.h"
#ifdef _WIN32
#include "windows_testing.h"
#else
#include "files_testing.h"
#endif

namespace velumar::files {
namespace {

#ifdef _WIN32
using namespace velumar::testing;
constexpr char kSeparator[] = "\\";
#else
using namespace velumar::files::testing;
constexpr char kSeparator[] = "/";
#endif
using sheets::Failure;

TEST(KeptTargetLocks, TheLockAJobsFirstEngineLetsGoIsItsNextOnesAndGoesWithTheJob) {
  const PrivateFolder dir("velumar-kept-test-");
  const PrivateFolder first("velumar-kept-test-"), next("velumar-kept-test-");
  const std::string target = dir.path() + kSeparator + "target.xls";
  const std::string lockFile = dir.path() + kSeparator + ".~lock.target.xls#";
  write(target, "old");
  // Another job's lock of the target, taken on a thread of its own.
  const auto anotherJob = [&] {
    std::optional<Failure> failed;
    std::thread([&] {
      const PrivateFolder own("velumar-kept-test-");
      failed = failureOf([&] { TargetLock(target, "t", own.path()); });
    }).join();
    return failed;
  };
  {
    const KeptTargetLocks keeper;
    { const TargetLock firstEngine(target, "t", first.path()); }
    const std::string entry = contents(lockFile);
    EXPECT_EQ(anotherJob(), Failure::InUse) << "let go by the first engine, kept for the next";
    {
      const TargetLock nextEngine(target, "t", next.path());
      EXPECT_EQ(contents(lockFile), entry) << "the same lock, handed over";
      EXPECT_NE(contents(next.path() + kSeparator + "velumar-job").find(".~lock.target.xls#"), std::string::npos)
          << "recorded where the next engine's session records its files";
      ReplacementFile replacement(target, "t", next.path());
      ASSERT_TRUE(writeAll(replacement.fd(), "new"));
      replacement.commit();
    }
    EXPECT_EQ(anotherJob(), Failure::InUse);
  }
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"target.xls", "velumar-job"}));
  EXPECT_EQ(anotherJob(), std::nullopt) << "gone with the job";
}

}  // namespace
}  // namespace velumar::files
