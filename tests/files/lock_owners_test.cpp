// Another program's lock file beside a target: the job says which it is and
// whom it names, and leaves it exactly as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files_testing.h"
#include "lock_owners.h"
#include "private_folder.h"
#include "target_lock.h"

namespace velumar::sheets {
void PrintTo(const LockFileOwner& o, std::ostream* out) {
  *out << "{" << o.file << " | " << o.user << " | " << o.host << " | " << o.time << "}";
}
}  // namespace velumar::sheets

namespace velumar::files {
namespace {

using namespace testing;
using sheets::LockFileOwner;

TEST(LockOwners, TheDesktopOfficesLockNamesItsUserHostAndTime) {
  const std::string l = ".~lock.t.xls#";
  struct Case {
    const char* what;
    std::string contents;
    LockFileOwner owner;
  };
  const Case cases[] = {
      {"as the office writes it", "Taro Yamada,taro,pc01,12.03.2024 10:15,file:///home/taro/.config/libreoffice/4;",
       {l, "Taro Yamada（taro）", "pc01", "2024/03/12 10:15"}},
      {"no office user name", ",taro,pc01,01.01.2026 09:00,file:///x;", {l, "taro", "pc01", "2026/01/01 09:00"}},
      {"the same name twice", "taro,taro,pc01,01.01.2026 09:00,file:///x;", {l, "taro", "pc01", "2026/01/01 09:00"}},
      {"escaped separators", "a\\,b,c\\;d,host\\\\1,01.01.2026 09:00,x;", {l, "a,b（c;d）", "host\\1", "2026/01/01 09:00"}},
      {"Japanese, and a time of another form", "山田,yamada,事務所,2026-01-01,x;", {l, "山田（yamada）", "事務所", "2026-01-01"}},
      {"control characters", "x\ny,z\t,h\x01" "ost,t;", {l, "x y（z）", "h ost", "t"}},
      {"not UTF-8", "\xff\xfe,\x80,host,t;", {l, "", "host", "t"}},
      {"fields missing", "someone", {l, "someone", "", ""}},
      {"nothing", "", {l, "", "", ""}},
      {"a field too long", std::string(200, 'u') + ",x;", {l, std::string(80, 'u') + "（x）", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(officeLockOwner(l, c.contents), c.owner) << c.what;
}

TEST(LockOwners, ALockFileOfAnotherProgramIsNamedAndLeftAsItWas) {
  const PrivateFolder dir("velumar-owners-test-" + std::to_string(::getpid()) + "-");
  const std::string target = dir.path() + "/t.xls";
  write(target, "old");
  struct Case {
    std::string name, contents;
    LockFileOwner owner;
  };
  const Case cases[] = {
      {".~lock.t.xls#", "Taro Yamada,taro,pc01,12.03.2024 10:15,file:///home/taro/.config/libreoffice/4;",
       {".~lock.t.xls#", "Taro Yamada（taro）", "pc01", "2024/03/12 10:15"}},
      {"~$t.xls", std::string("\x04taro", 5), {"~$t.xls"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lock = dir.path() + "/" + c.name;
    write(lock, c.contents);
    struct stat before {}, after {};
    ASSERT_EQ(::stat(lock.c_str(), &before), 0);
    std::optional<sheets::EngineError> refused;
    try {
      TargetLock(target, "t", dir.path());
    } catch (const sheets::EngineError& e) {
      refused = e;
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->failure(), sheets::Failure::Locked);
    ASSERT_TRUE(refused->lockFile().has_value());
    EXPECT_EQ(*refused->lockFile(), c.owner);
    ASSERT_EQ(::stat(lock.c_str(), &after), 0);
    EXPECT_EQ(contents(lock), c.contents);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ::unlink(lock.c_str());
  }
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"t.xls", "velumar-job"}));  // the folder's record
}

}  // namespace
}  // namespace velumar::files
