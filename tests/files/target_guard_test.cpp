// What holds a target for a job and keeps its save from overwriting anyone
// else's: the lock, whatever the target's name, the target's state from the
// lock to the save, a full disk.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "files_testing.h"
#include "private_folder.h"
#include "replacement_file.h"
#include "target_lock.h"

namespace velumar::files {
namespace {

using namespace testing;
using sheets::Failure;

class TargetGuard : public ::testing::Test {
 protected:
  std::string prefix = "velumar-guard-test-" + std::to_string(::getpid()) + "-";
  PrivateFolder job{prefix + "job-"};
  PrivateFolder dir{prefix + "dir-"};

  // The job's save of `bytes` over `target`.
  void save(const std::string& target, const std::string& bytes) {
    write(job.path() + "/written", bytes);
    const OwnedFd written = job.open("written", O_RDONLY);
    ReplacementFile replacement(target, "t", job.path());
    replacement.fill(written.get());
    replacement.commit();
  }
};

bool validUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string repeated(const std::string& unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// The lock file's name may take 255 bytes; a target's name as well.
TEST_F(TargetGuard, EveryTargetIsHeldWhateverTheLengthOfItsName) {
  struct Case {
    const char* what;
    std::string name;
    bool desktopName;  // the desktop office's own lock file name
  };
  const Case cases[] = {
      {"short", "target.xls", true},
      {"longest with the desktop's lock name", repeated("a", 243) + ".xls", true},
      {"one byte longer", repeated("a", 244) + ".xls", false},
      {"longest name", repeated("a", 251) + ".xls", false},
      {"longest in Japanese", repeated("表", 83) + ".xls", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir.path() + "/" + c.name;
    write(target, "old");
    const auto before = namesIn(dir.path());
    {
      TargetLock lock(target, "t", job.path());
      const std::string lockName = lockFileName(c.name);
      EXPECT_LE(lockName.size(), 255u);
      EXPECT_TRUE(validUtf8(lockName));
      EXPECT_EQ(lockName == ".~lock." + c.name + "#", c.desktopName);
      EXPECT_EQ(namesIn(dir.path()).size(), before.size() + 1);
      EXPECT_TRUE(fs::exists(dir.path() + "/" + lockName));
      EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), Failure::InUse);
    }
    EXPECT_EQ(namesIn(dir.path()), before);
    fs::remove(target);
  }
  // Long names that differ only behind the part a lock name keeps.
  const std::string head = repeated("b", 240);
  EXPECT_NE(lockFileName(head + "1.xls"), lockFileName(head + "2.xls"));
}

// Someone else's change to the target during the job, in any of the ways
// a program writes a file, is not overwritten by the job's save.
TEST_F(TargetGuard, ATargetChangedDuringTheJobIsNotOverwritten) {
  const std::string target = dir.path() + "/target.xls";
  struct Case {
    const char* what;
    std::function<void()> change;  // none: the job's save goes through
    std::string after;
  };
  const auto inPlace = [&](const char* bytes, int flags) {
    const OwnedFd fd(::open(target.c_str(), O_WRONLY | flags));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(writeAll(fd.get(), bytes));
  };
  const Case cases[] = {
      {"nothing", nullptr, "new"},
      {"rewritten in place, same size", [&] { inPlace("OLD", 0); }, "OLD"},
      {"rewritten in place, its size and time put back",
       [&] {
         struct stat was {};
         ASSERT_EQ(::stat(target.c_str(), &was), 0);
         inPlace("odd", 0);
         const timespec times[2] = {was.st_atim, was.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
       },
       "odd"},
      {"appended to", [&] { inPlace("+", O_APPEND); }, "old+"},
      {"cut", [&] { ::truncate(target.c_str(), 1); }, "o"},
      {"touched", [&] { ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0); }, "old"},
      {"replaced by another file",
       [&] {
         write(dir.path() + "/other", "other");
         ::rename((dir.path() + "/other").c_str(), target.c_str());
       },
       "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(target, "old");
    const auto before = namesIn(dir.path());
    {
      TargetLock lock(target, "t", job.path());
      // The file system's clock may tick only every few milliseconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (c.change) c.change();
      EXPECT_EQ(failureOf([&] { save(target, "new"); }),
                c.change ? std::optional(Failure::TargetChanged) : std::nullopt);
    }
    EXPECT_EQ(contents(target), c.after);
    EXPECT_EQ(namesIn(dir.path()), before);
  }
}

// The target's file system full: neither the lock nor the replacement can
// be written, and the job says the disk is full.
TEST_F(TargetGuard, AFullDiskIsNamedAsSuch) {
  const std::string mountPoint = dir.path() + "/small";
  ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
  enum : int { kOk = 0, kNoMount = 77 };
  const int result = inChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
      return static_cast<int>(kNoMount);
    const std::string target = mountPoint + "/target.xls";
    write(target, "old");
    {
      const OwnedFd filler(::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0600));
      const std::string block(4096, 'x');
      while (writeAll(filler.get(), block)) {
      }
    }
    const auto before = namesIn(mountPoint);
    int wrong = 0;
    if (failureOf([&] { TargetLock(target, "t", job.path()); }) != Failure::DiskFull) wrong |= 1;
    if (failureOf([&] { save(target, std::string(8192, 'n')); }) != Failure::DiskFull) wrong |= 2;
    if (namesIn(mountPoint) != before || contents(target) != "old") wrong |= 4;
    return wrong;
  });
  if (result == kNoMount) GTEST_SKIP() << "the kernel refuses a mount namespace with a small file system of its own";
  EXPECT_EQ(result & 1, 0) << "the lock's failure";
  EXPECT_EQ(result & 2, 0) << "the save's failure";
  EXPECT_EQ(result & 4, 0) << "files left or the target changed";
  EXPECT_EQ(result, kOk);
}

}  // namespace
}  // namespace velumar::files
