// Paths as Windows names files: made absolute and long for its calls,
// devices told from files, one file known by every path to it, and what a
// file's state says.
#include <gtest/gtest.h>

#include "file_checks.h"
#include "owned_fd.h"
#include "paths.h"
#include "system_paths.h"
#include "windows_testing.h"

namespace velumar::files {
namespace {

using namespace velumar::testing;
using sheets::Failure;
using windows::systemPath;

TEST(WindowsPaths, LongFormForTheSystemsCallsAndNoneForADevice) {
  const struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"C:\\a\\..\\b\\.\\売上.xls", L"\\\\?\\C:\\b\\売上.xls"},
      {"C:/a/b.xls", L"\\\\?\\C:\\a\\b.xls"},
      {"C:\\a\\b.xls. ", L"\\\\?\\C:\\a\\b.xls"},
      {"\\\\server\\share\\b.xls", L"\\\\?\\UNC\\server\\share\\b.xls"},
      {"\\\\?\\C:\\a\\CON.xls", L"\\\\?\\C:\\a\\CON.xls"},
      {"C:\\a\\CON", L""},
      {"NUL", L""},
      {"C:\\a\\com1.xls", L""},
      {"\\\\.\\C:", L""},
      {std::string("a\0b", 3), L""},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(systemPath(c.path), c.expected) << c.path;
  // A relative path is the current folder's.
  wchar_t current[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, current);
  EXPECT_EQ(systemPath("b.xls"), L"\\\\?\\" + std::wstring(current) + L"\\b.xls");
  EXPECT_EQ(absolute("b.xls"), windows::utf8Of(current) + "\\b.xls");
}

TEST(WindowsPaths, OneFileByEveryPathToItAndNoOther) {
  const TempFolder dir;
  write(dir / "集計.xls", "a");
  write(dir / "other.xls", "a");
  ASSERT_TRUE(::CreateHardLinkW(systemPathOf(dir / "link.xls").c_str(), systemPathOf(dir / "集計.xls").c_str(), nullptr));
  const std::string file = dir / "集計.xls";
  std::string slashes = file;
  for (char& c : slashes)
    if (c == '\\') c = '/';
  for (const std::string& other : {slashes, dir / "sub\\..\\集計.XLS", "\\\\?\\" + file, dir / "link.xls"})
    EXPECT_TRUE(sameFile(file, other)) << other;
  for (const std::string& other : {dir / "other.xls", dir / "missing.xls", std::string("NUL")})
    EXPECT_FALSE(sameFile(file, other)) << other;
}

TEST(WindowsPaths, TheStateOfAFileOrWhyItIsNone) {
  const TempFolder dir;
  write(dir / "book.xls", "abc");
  write(dir / "readonly.xls", "abc");
  ::SetFileAttributesW(systemPathOf(dir / "readonly.xls").c_str(), FILE_ATTRIBUTE_READONLY);
  fs::create_directory(systemPathOf(dir / "folder.xls"));
  const FileState state = readableFile(dir / "book.xls");
  EXPECT_EQ(state.size, 3u);
  EXPECT_FALSE(state.readOnly);
  EXPECT_TRUE(readableFile(dir / "readonly.xls").readOnly);
  const struct {
    std::string path;
    Failure expected;
  } cases[] = {
      {dir / "missing.xls", Failure::FileMissing},
      {dir / "none\\book.xls", Failure::FileMissing},
      {dir / "folder.xls", Failure::FileUnreadable},
      {dir / "CON", Failure::FileUnreadable},
      {"", Failure::FileMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { readableFile(c.path); }), c.expected) << c.path;
  EXPECT_EQ(failureOf([&] { writableTarget(dir / "readonly.xls", "t"); }), Failure::ReadOnly);
  EXPECT_EQ(failureOf([&] { writableTarget(dir / "book.xls", "t"); }), std::nullopt);
  ::SetFileAttributesW(systemPathOf(dir / "readonly.xls").c_str(), FILE_ATTRIBUTE_NORMAL);

  // A source Excel holds open for writing is read all the same.
  HANDLE excel = openedAs(dir / "book.xls", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(excel, INVALID_HANDLE_VALUE);
  std::string bytes;
  const OwnedFd fd = openForReading(dir / "book.xls");
  ASSERT_TRUE(fd);
  EXPECT_TRUE(readAll(fd.get(), bytes));
  EXPECT_EQ(bytes, "abc");
  char middle[2] = {};
  EXPECT_TRUE(readAt(fd.get(), middle, 2, 1));
  EXPECT_EQ(std::string(middle, 2), "bc");
  EXPECT_FALSE(readAt(fd.get(), middle, 2, 2));
  ::CloseHandle(excel);
}

}  // namespace
}  // namespace velumar::files
