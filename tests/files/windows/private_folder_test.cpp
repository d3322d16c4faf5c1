// A job's private folder on Windows: in the user's temporary folder, its
// own while it lives, gone with all it holds when the job ends.
#include <fcntl.h>

#include <gtest/gtest.h>

#include "private_folder.h"
#include "windows_testing.h"

namespace velumar::files {
namespace {

using namespace velumar::testing;

TEST(PrivateFolders, InTheUsersTemporaryFolderAndGoneWithAllItHolds) {
  const TempFolder temp;
  const EnvironmentSet tmp(L"TMP", temp.path());
  EXPECT_EQ(temporaryFolder(), temp.path());
  std::string path;
  {
    const PrivateFolder folder("velumar-folder-test-");
    path = folder.path();
    EXPECT_EQ(path.rfind(temp.path() + "\\velumar-folder-test-", 0), 0u) << path;
    EXPECT_TRUE(folder.intact());
    EXPECT_TRUE(folder.makeFolder("sub"));
    const OwnedFd file = folder.open("sub/a.csv", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(file);
    EXPECT_TRUE(writeAll(file.get(), "売上,1\r\n"));
    EXPECT_FALSE(folder.open("sub/a.csv", O_WRONLY | O_CREAT | O_EXCL));
    for (const char* outside : {"../x", "sub/../../x", "", "."}) EXPECT_FALSE(folder.open(outside, O_RDONLY)) << outside;
    EXPECT_EQ(contents(path + "\\sub\\a.csv"), "売上,1\r\n");
    folder.remove("sub\\b.csv");
    // Held for the job: no one renames it meanwhile.
    EXPECT_FALSE(::MoveFileW(systemPathOf(path).c_str(), systemPathOf(temp / "moved").c_str()));
  }
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(namesIn(temp.path()).empty());
}

}  // namespace
}  // namespace velumar::files
