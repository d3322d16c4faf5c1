// Where a job's private folder may go, what it trusts of it, and what the
// sweep makes of folders that look like a dead job's.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <gtest/gtest.h>

#include "files_testing.h"
#include "job_files.h"
#include "private_folder.h"

namespace velumar::files {
namespace {

using namespace testing;
using sheets::EngineError;
using sheets::Failure;

constexpr uid_t kNobody = 65534;

class PrivateFolders : public ::testing::Test {
 protected:
  std::string prefix = "velumar-folder-test-" + std::to_string(::getpid()) + "-";
  PrivateFolder base{prefix + "base-"};

  std::string folderIn(const std::string& name, mode_t mode, uid_t owner = ::geteuid()) {
    const std::string path = base.path() + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
};

// Others may not rename entries of the folder a private folder goes into:
// it would let them put a link to their own folder in its place.
TEST_F(PrivateFolders, GoOnlyWhereNoOtherUserCanRenameEntries) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool safe;
  };
  const Case cases[] = {
      {"private", 0700, ::geteuid(), true},
      {"readable by all", 0755, ::geteuid(), true},
      {"writable by all, sticky", 01777, ::geteuid(), true},
      {"writable by all", 0777, ::geteuid(), false},
      {"writable by the group", 0775, ::geteuid(), false},
      {"another user's", 0755, kNobody, false},
      {"another user's, sticky", 01777, kNobody, false},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "folders of another user need root to make";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string temp = folderIn("temp" + std::to_string(++n), c.mode, c.owner);
    const TempDirSet set(temp);
    std::optional<EngineError> refused;
    try {
      PrivateFolder folder(prefix);
      EXPECT_EQ(fs::path(folder.path()).parent_path(), temp);
      EXPECT_TRUE(folder.intact());
    } catch (const EngineError& e) {
      refused = e;
    }
    EXPECT_EQ(!refused, c.safe);
    if (refused) {
      EXPECT_EQ(refused->failure(), Failure::UnsafeTempFolder);
      EXPECT_EQ(refused->path(), temp);
    }
    EXPECT_EQ(namesIn(temp), std::set<std::string>{});
  }
}

// A folder renamed away and a link to another put in its place: the job
// no longer trusts what its path holds, and still reaches its own files.
TEST_F(PrivateFolders, AFolderSwappedForALinkIsNoLongerTrusted) {
  const std::string elsewhere = folderIn("elsewhere", 0700);
  std::string moved, link;
  {
    PrivateFolder folder(prefix);
    ASSERT_TRUE(folder.makeFolder("tmp"));
    write(folder.path() + "/tmp/saved.xls", "ours");
    write(elsewhere + "/saved.xls", "theirs");
    moved = base.path() + "/moved";
    ASSERT_EQ(::rename(folder.path().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder.path().c_str()), 0);
    EXPECT_FALSE(folder.intact());
    const OwnedFd saved = folder.open("tmp/saved.xls", O_RDONLY);
    ASSERT_TRUE(saved);
    std::string text;
    ASSERT_TRUE(readAll(saved.get(), text));
    EXPECT_EQ(text, "ours");
    EXPECT_FALSE(folder.open("../elsewhere/saved.xls", O_RDONLY));
    link = folder.path();
  }
  // Its contents went through its descriptor; the link and the other
  // folder are left as they were.
  EXPECT_EQ(namesIn(moved), std::set<std::string>{});
  EXPECT_EQ(contents(elsewhere + "/saved.xls"), "theirs");
  EXPECT_TRUE(fs::is_symlink(link));
  ::unlink(link.c_str());
}

TEST_F(PrivateFolders, AFolderChangedInOwnerOrModeIsNoLongerTrusted) {
  PrivateFolder folder(prefix);
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  EXPECT_FALSE(folder.intact());
  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  EXPECT_TRUE(folder.intact());
}

// A record nobody holds is a dead job's whatever it says, even when it
// cannot be read; a folder that only looks like a job's is left alone.
TEST_F(PrivateFolders, TheSweepTakesEveryRecordNobodyHoldsAndNothingElse) {
  // A temporary folder of the test's own: the jobs of other tests sweep the
  // shared one meanwhile, and a record they look at is held for the look.
  const std::string ownTemp = base.path() + "/tmp";
  ASSERT_EQ(::mkdir(ownTemp.c_str(), 0700), 0);
  const TempDirSet tmp(ownTemp);
  const std::string socketPath = base.path() + "/socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);
  const std::string kept = base.path() + "/kept";
  write(kept, "kept");
  struct Case {
    const char* what;
    const char* recordName;  // none: no record
    std::string record;
    mode_t mode;
    bool swept;
    bool madeLongAgo = false;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"empty record", "velumar-job", "", 0700, true},
      {"pid that is no number", "velumar-job", "owner" + nul + "abc" + nul + "\n", 0700, true},
      {"pid out of every range", "velumar-job", "owner" + nul + "99999999999999999999999999" + nul + "\n", 0700, true},
      {"bytes of no record", "velumar-job", std::string("\xff\xfe\0\n\n\0\0garbage", 14), 0700, true},
      {"fields cut short", "velumar-job", "file" + nul + kept + nul + "\n", 0700, true},
      {"recorded socket", "velumar-job", "socket" + nul + socketPath + nul + "\n", 0700, true},
      {"recorded file that is no socket", "velumar-job", "socket" + nul + kept + nul + "\n", 0700, true},
      {"no record yet", nullptr, "", 0700, false},
      {"record still being made", ".velumar-job-new", "owner" + nul + "1" + nul + "\n", 0700, false},
      {"no record made in a long while", nullptr, "", 0700, true, true},
      {"record never made in a long while", ".velumar-job-new", "", 0700, true, true},
      {"open to others", "velumar-job", "", 0755, false},
  };
  int n = 0;
  std::vector<std::string> folders;
  for (const auto& c : cases) {
    const std::string folder = temporaryFolder() + "/" + prefix + "dead-" + std::to_string(++n);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (c.recordName) write(folder + "/" + c.recordName, c.record);
    write(folder + "/left", "x");
    ::chmod(folder.c_str(), c.mode);
    if (c.madeLongAgo) {
      const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
      ::utimensat(AT_FDCWD, folder.c_str(), hourAgo, 0);
    }
    folders.push_back(folder);
  }
  // Neither this folder nor those of another live job are the sweep's.
  sweepDeadJobs(temporaryFolder(), prefix);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(!fs::exists(folders[i]), cases[i].swept) << cases[i].what;
    std::error_code ec;
    fs::remove_all(folders[i], ec);
  }
  EXPECT_TRUE(base.intact());
  EXPECT_FALSE(fs::exists(socketPath));
  EXPECT_EQ(contents(kept), "kept");
}

}  // namespace
}  // namespace velumar::files
