// What holds a target for a job on Windows and keeps its save from
// overwriting anyone else's: the lock file beside it, the target held
// against writers, Excel's owner file; the replacement moved over the
// target; names and paths beyond what the old API takes.
#include <fcntl.h>

#include <thread>

#include <gtest/gtest.h>

#include "file_checks.h"
#include "private_folder.h"
#include "replacement_file.h"
#include "target_lock.h"
#include "windows_testing.h"

namespace velumar::files {
namespace {

using namespace velumar::testing;
using sheets::Failure;

class TargetGuard : public ::testing::Test {
 protected:
  TempFolder dir;
  PrivateFolder job{"velumar-guard-test-"};
  std::string target = dir / "target.xls";

  // The job's save of `bytes` over `path`.
  void save(const std::string& path, const std::string& bytes) {
    ReplacementFile replacement(path, "t", job.path());
    ASSERT_TRUE(writeAll(replacement.fd(), bytes));
    replacement.commit();
  }
};

std::string repeated(const std::string& unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST_F(TargetGuard, ATargetHeldByAJobIsInUseForTheNextAndRefusesWriters) {
  write(target, "old");
  const auto before = namesIn(dir.path());
  {
    TargetLock lock(target, "t", job.path());
    const std::string entry = contents(dir / ".~lock.target.xls#");
    EXPECT_EQ(entry.rfind(std::string(kLockOwnerName) + ",", 0), 0u) << entry;
    EXPECT_NE(entry.find("file:///" + fs::path(job.path()).generic_string()), std::string::npos) << entry;
    EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), Failure::InUse);
    // Readers go on reading it; no one writes it while the job has it.
    HANDLE writer = openedAs(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader = openedAs(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
  }
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(failureOf([&] { TargetLock(target, "t", job.path()); }), std::nullopt);
}

TEST_F(TargetGuard, WhatAnotherProgramOrALiveJobHoldsIsRefusedAndADeadJobsLockTakenOver) {
  const std::string ownLock = std::string(kLockOwnerName) + ",someone,PC,01.01.2026 10:00,file:///C:/x;";
  for (const char* name : {"excel.xls", "owned.xls", "foreign.xls", "live.xls", "dead.xls", "empty.xls"})
    write(dir / name, "old");
  write(dir / "~$owned.xls", "");
  write(dir / ".~lock.foreign.xls#", "LibreOffice,someone,host,01.01.2026 10:00,file:///x;");
  write(dir / ".~lock.live.xls#", ownLock);
  write(dir / ".~lock.dead.xls#", ownLock);
  write(dir / ".~lock.empty.xls#", "");
  // Excel holds a workbook it has open for writing, refusing other writers;
  // a live job of this program holds its lock file so.
  HANDLE excel = openedAs(dir / "excel.xls", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  HANDLE liveJob = openedAs(dir / ".~lock.live.xls#", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(excel, INVALID_HANDLE_VALUE);
  ASSERT_NE(liveJob, INVALID_HANDLE_VALUE);
  const auto before = namesIn(dir.path());
  const struct {
    const char* what;
    std::string path;
    std::optional<Failure> expected;
  } cases[] = {
      {"open for writing in Excel", dir / "excel.xls", Failure::Locked},
      {"beside Excel's owner file", dir / "owned.xls", Failure::Locked},
      {"beside another program's lock", dir / "foreign.xls", Failure::Locked},
      {"held by a live job", dir / "live.xls", Failure::InUse},
      {"in a missing folder", dir / "none\\target.xls", Failure::FileUnreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { TargetLock(c.path, "t", job.path()); }), c.expected) << c.what;
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(contents(dir / ".~lock.foreign.xls#").rfind("LibreOffice,", 0), 0u);
  ::CloseHandle(excel);
  ::CloseHandle(liveJob);

  // A lock of this program that nobody holds is a dead job's, written or not.
  for (const char* name : {"dead.xls", "empty.xls"}) {
    TargetLock lock(dir / name, "t", job.path());
    const std::string entry = contents(dir / (std::string(".~lock.") + name + "#"));
    EXPECT_NE(entry.find(fs::path(job.path()).generic_string()), std::string::npos) << name << ": " << entry;
  }
  EXPECT_FALSE(exists(dir / ".~lock.dead.xls#"));
}

// Another program's lock file beside the target: the job says which it is
// and whom it names, and leaves it exactly as it was.
TEST_F(TargetGuard, AnotherProgramsLockFileIsNamedWithWhomItNamesAndLeftAsItWas) {
  write(target, "old");
  const std::string office =
      "Taro Yamada,taro,pc01,12.03.2024 10:15,file:///C:/Users/taro/AppData/Roaming/LibreOffice/4;";
  const sheets::LockFileOwner taro{".~lock.target.xls#", "Taro Yamada（taro）", "pc01", "2024/03/12 10:15"};
  const struct {
    const char* what;
    std::string name, contents;
    bool heldOpen;
    sheets::LockFileOwner owner;
  } cases[] = {
      {"the desktop office's, left over", ".~lock.target.xls#", office, false, taro},
      {"the desktop office's, open in it", ".~lock.target.xls#", office, true, taro},
      {"Excel's owner file", "~$target.xls", std::string("\x04taro", 5), false, {"~$target.xls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lock = dir / c.name;
    write(lock, c.contents);
    const auto before = windows::factsAt(systemPathOf(lock).wstring());
    ASSERT_TRUE(before);
    HANDLE held = c.heldOpen ? openedAs(lock, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE)
                             : INVALID_HANDLE_VALUE;
    std::optional<sheets::EngineError> refused;
    try {
      TargetLock(target, "t", job.path());
    } catch (const sheets::EngineError& e) {
      refused = e;
    }
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->failure(), Failure::Locked);
    ASSERT_TRUE(refused->lockFile().has_value());
    EXPECT_TRUE(*refused->lockFile() == c.owner) << refused->lockFile()->user << " | " << refused->lockFile()->host
                                                 << " | " << refused->lockFile()->time;
    EXPECT_EQ(contents(lock), c.contents);
    const auto after = windows::factsAt(systemPathOf(lock).wstring());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->id == before->id && after->writeTime == before->writeTime);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"target.xls", c.name}));
    testing::remove(lock);
  }
}

TEST_F(TargetGuard, TheReplacementTakesTheTargetsPlaceWithItsAttributesOrLeavesNothing) {
  write(target, "old");
  ::SetFileAttributesW(systemPathOf(target).c_str(), FILE_ATTRIBUTE_HIDDEN);
  const auto before = namesIn(dir.path());
  {
    TargetLock lock(target, "t", job.path());
    save(target, "new");
  }
  EXPECT_EQ(contents(target), "new");
  EXPECT_TRUE(::GetFileAttributesW(systemPathOf(target).c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(namesIn(dir.path()), before);
  EXPECT_EQ(failureOf([&] { writableTarget(target, "t"); }), std::nullopt);

  // Given up before its commit, a replacement leaves the target as it was.
  {
    ReplacementFile replacement(target, "t", job.path());
    ASSERT_TRUE(writeAll(replacement.fd(), "unsaved"));
    EXPECT_EQ(namesIn(dir.path()).size(), before.size() + 1);
  }
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(namesIn(dir.path()), before);
  fs::create_directory(systemPathOf(dir / "folder.xls"));
  EXPECT_EQ(failureOf([&] { ReplacementFile(dir / "missing.xls", "t", job.path()); }), Failure::SaveFailed);
  EXPECT_EQ(failureOf([&] { ReplacementFile(dir / "folder.xls", "t", job.path()); }), Failure::SaveFailed);
}

// A reader that does not share the target's removal holds off its
// replacement: for a moment, or the save fails with the target as it was.
TEST_F(TargetGuard, AReaderHoldsTheReplacementOffForAMomentOrTheSaveFails) {
  write(target, "old");
  const TargetLock lock(target, "t", job.path());
  HANDLE reader = openedAs(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(failureOf([&] { save(target, "new"); }), Failure::SaveFailed);
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"target.xls", ".~lock.target.xls#"}));
  std::thread letGo([&] {
    ::Sleep(200);
    ::CloseHandle(reader);
  });
  EXPECT_EQ(failureOf([&] { save(target, "new"); }), std::nullopt);
  letGo.join();
  EXPECT_EQ(contents(target), "new");
}

// What the target holds is compared, not only its size and time, which
// another program may put back.
TEST_F(TargetGuard, ATargetChangedDuringTheJobIsNotOverwritten) {
  const std::string read = "as it was read", changed = "someone else's";
  ASSERT_EQ(read.size(), changed.size());
  for (const auto& change : {std::string("written"), std::string("replaced"), std::string("size and time put back")}) {
    SCOPED_TRACE(change);
    write(target, read);
    {
      ReplacementFile replacement(target, "t", job.path());
      ASSERT_TRUE(writeAll(replacement.fd(), "new"));
      if (change == "written") {
        write(target, changed);
      } else if (change == "size and time put back") {
        const auto before = windows::factsAt(systemPathOf(target).wstring());
        ASSERT_TRUE(before);
        write(target, changed);
        HANDLE file = openedAs(target, GENERIC_WRITE, FILE_SHARE_READ);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME written{static_cast<DWORD>(before->writeTime), static_cast<DWORD>(before->writeTime >> 32)};
        ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &written));
        ::CloseHandle(file);
        const auto after = windows::factsAt(systemPathOf(target).wstring());
        ASSERT_TRUE(after);
        ASSERT_EQ(after->size, before->size);
        ASSERT_EQ(after->writeTime, before->writeTime);
        ASSERT_EQ(after->id, before->id);
      } else {
        write(dir / "other.xls", changed);
        ASSERT_TRUE(::MoveFileExW(systemPathOf(dir / "other.xls").c_str(), systemPathOf(target).c_str(),
                                  MOVEFILE_REPLACE_EXISTING));
      }
      EXPECT_EQ(failureOf([&] { replacement.commit(); }), Failure::TargetChanged);
    }
    EXPECT_EQ(contents(target), changed);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"target.xls"});
  }
}

// The target's volume full: neither the lock nor the replacement can be
// written, and the job says the disk is full. (scripts/test-windows gives
// the tests a small file system where it may.)
TEST_F(TargetGuard, AFullDiskIsNamedAsSuch) {
  wchar_t small[MAX_PATH] = {};
  if (!::GetEnvironmentVariableW(L"VELUMAR_SMALL_FOLDER", small, MAX_PATH))
    GTEST_SKIP() << "no small file system of the tests' own here";
  const std::string folder = windows::utf8Of(small);
  const std::string full = folder + "\\target.xls";
  write(full, "old");
  HANDLE filler = ::CreateFileW(systemPathOf(folder + "\\filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(filler, INVALID_HANDLE_VALUE);
  const std::string block(4096, 'x');
  for (DWORD n = 0; ::WriteFile(filler, block.data(), static_cast<DWORD>(block.size()), &n, nullptr) && n > 0;) {
  }
  ::CloseHandle(filler);
  const auto before = namesIn(folder);
  EXPECT_EQ(failureOf([&] { TargetLock(full, "t", job.path()); }), Failure::DiskFull) << "the lock's failure";
  EXPECT_EQ(failureOf([&] {
              ReplacementFile replacement(full, "t", job.path());
              if (!writeAll(replacement.fd(), std::string(8192, 'n'))) replacement.writeFailed("the new file");
              replacement.commit();
            }),
            Failure::DiskFull)
      << "the save's failure";
  EXPECT_EQ(namesIn(folder), before);
  EXPECT_EQ(contents(full), "old");
  for (const auto& name : before) testing::remove(folder + "\\" + name);
}

// A name takes up to 255 UTF-16 units; the lock file's name as well, cut
// at a whole character and told apart by a digest of the whole.
TEST(LockFileNames, FitANameWhateverTheTargetsLength) {
  const auto unitsOf = [](const std::string& name) { return windows::wideOf(name).size(); };
  EXPECT_EQ(lockFileName("集計.xls"), ".~lock.集計.xls#");
  EXPECT_EQ(lockFileName(repeated("a", 246) + ".xls").size(), 255u);
  for (const std::string& name : {repeated("集", 251) + ".xls", repeated("𠮷", 125) + ".xls", "a" + repeated("𠮷", 125)}) {
    const std::wstring lock = windows::wideOf(lockFileName(name));
    EXPECT_LE(lock.size(), 255u) << unitsOf(name);
    EXPECT_EQ(windows::wideOf(windows::utf8Of(lock)), lock) << "no half of a surrogate pair";
    EXPECT_NE(lockFileName(name), lockFileName(name + "x"));
  }
}

// In folders far beyond MAX_PATH, in Japanese. (Under Wine a name takes
// at most 255 bytes of UTF-8, Linux's limit, and so do the job's own names
// beside it.)
TEST_F(TargetGuard, EveryTargetIsHeldAndReplacedWhateverTheLengthOfItsNameOrPath) {
  std::string folder = dir.path();
  for (int depth = 0; depth < 4; ++depth) folder += "\\" + repeated("売上フォルダー", 12);
  ASSERT_GT(windows::wideOf(folder).size(), 300u);
  ASSERT_TRUE(makeFolders(folder));
  for (const std::string& name : {std::string("集計.xls"), repeated("集", 70) + ".xls", repeated("a", 246) + ".xls"}) {
    const std::string path = folder + "\\" + name;
    SCOPED_TRACE(windows::wideOf(name).size());
    write(path, "old");
    {
      TargetLock lock(path, "t", job.path());
      EXPECT_EQ(failureOf([&] { TargetLock(path, "t", job.path()); }), Failure::InUse);
      for (const auto& n : namesIn(folder)) EXPECT_LE(windows::wideOf(n).size(), 255u);
      EXPECT_EQ(namesIn(folder).size(), 2u);
      save(path, "new");
    }
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(readableFile(path).size, 3u);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{name});
    testing::remove(path);
  }
}

}  // namespace
}  // namespace velumar::files
