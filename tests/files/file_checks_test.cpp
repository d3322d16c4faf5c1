// Paths split as the jobs name files, and what the first bytes of a file
// tell of its container.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_checks.h"
#include "file_digest.h"
#include "paths.h"

namespace velumar::files {
namespace {

TEST(Paths, NameFolderExtensionAndStem) {
  struct Case {
    std::string path, name, folder, stem;
    bool xls;
  };
  std::vector<Case> cases = {
      {"/a/b/book.XLS", "book.XLS", "/a/b", "book", true},
      {"/book.xls", "book.xls", "/", "book", true},
      {"book.tar.xls", "book.tar.xls", ".", "book.tar", true},
      {"/a/.xls", ".xls", "/a", ".xls", false},
      {"/a/book.xlsx", "book.xlsx", "/a", "book", false},
      {"/a/xls", "xls", "/a", "xls", false},
  };
#ifdef _WIN32
  // Windows takes "\" as "/", and a drive's root is a folder of its own.
  cases.insert(cases.end(), {
      {"C:\\a\\b\\book.xls", "book.xls", "C:\\a\\b", "book", true},
      {"C:\\book.xls", "book.xls", "C:\\", "book", true},
      {"C:/a\\売上.XLS", "売上.XLS", "C:/a", "売上", true},
      {"\\\\?\\C:\\book.xls", "book.xls", "\\\\?\\C:\\", "book", true},
      {"\\\\server\\share\\book.csv", "book.csv", "\\\\server\\share", "book", false},
  });
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(fileName(c.path), c.name) << c.path;
    EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(stem(c.path), c.stem) << c.path;
    EXPECT_EQ(hasExtension(c.path, "xls"), c.xls) << c.path;
  }
}

// The least compound file that is plainly a workbook: a header, one
// directory sector holding the "Workbook" stream, and the stream's first
// sector starting with a BOF record.
std::string compoundFile(std::uint32_t streamSize, std::uint16_t bofKind) {
  std::string bytes(1024 + 4096, '\0');
  const auto put16 = [&](size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  const auto put32 = [&](size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  bytes.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  put16(28, 0xFFFE);
  put16(30, 9);       // 512-byte sectors
  put32(48, 0);       // the directory in sector 0
  put32(56, 4096);    // the mini stream's cutoff
  const size_t entry = 512;
  const std::u16string name = u"Workbook";
  for (size_t i = 0; i < name.size(); ++i) put16(entry + 2 * i, name[i]);
  put16(entry + 64, static_cast<std::uint16_t>(2 * (name.size() + 1)));
  bytes[entry + 66] = 2;  // a stream
  put32(entry + 116, 1);
  put32(entry + 120, streamSize);
  put16(1024, 0x0809);
  put16(1026, 16);
  put16(1028, 0x0600);
  put16(1030, bofKind);
  return bytes;
}

TEST(FileChecks, PlainExcelWorkbookOnlyWhereTheFirstSectorsShowOne) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velumar-checks-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string dir = folder.string();
  struct Case {
    const char* what;
    std::string name, bytes;
    bool plain, container;
  };
  const std::string plain = compoundFile(4096, 0x0005);
  const Case cases[] = {
      {"plain", "a.xls", plain, true, true},
      {"extension in capitals", "b.XLS", plain, true, true},
      {"another name", "c.xlsx", plain, false, true},
      {"stream in the mini stream", "d.xls", compoundFile(4095, 0x0005), false, true},
      {"a worksheet's BOF first", "e.xls", compoundFile(4096, 0x0010), false, true},
      {"cut inside the directory", "f.xls", plain.substr(0, 700), false, true},
      {"cut inside the header", "g.xls", plain.substr(0, 6), false, false},
      {"ZIP archive", "h.xls", std::string("PK\x03\x04", 4) + std::string(600, '\0'), false, true},
      {"text", "i.xls", "a,b\r\n1,2\r\n", false, false},
      {"empty", "j.xls", "", false, false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir + "/" + c.name, std::ios::binary) << c.bytes;
    EXPECT_EQ(plainExcelWorkbook(dir + "/" + c.name), c.plain) << c.what;
    EXPECT_EQ(workbookContainer(dir + "/" + c.name), c.container) << c.what;
  }
  EXPECT_FALSE(plainExcelWorkbook(dir + "/missing.xls"));
  std::filesystem::remove_all(dir);
}

// A file is read in pieces of any size; its digest is that of its bytes.
TEST(FileDigest, TheSameBytesHoweverTheyComeAndOtherBytesApart) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 37);
  for (const size_t piece : {1, 3, 7, 8, 13, 64}) {
    Digest d;
    for (size_t at = 0; at < bytes.size(); at += piece) d.add(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(d.value(), digestOf(bytes)) << piece;
  }
  std::string flipped = bytes;
  flipped[500] ^= 1;
  EXPECT_NE(digestOf(flipped), digestOf(bytes));
  EXPECT_NE(digestOf(std::string("a\0", 2)), digestOf("a"));
  EXPECT_NE(digestOf(""), digestOf(std::string(8, '\0')));
}

}  // namespace
}  // namespace velumar::files
