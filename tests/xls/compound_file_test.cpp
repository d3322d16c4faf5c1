// The compound-file container: trees written and read back by this reader
// and by independent ones (libgsf, xlrd's, Apache POI's POIFS), each
// storage's entries checked as the red-black tree [MS-CFB] asks for, and
// damaged containers refused without a crash. Under Wine, where none of
// the independent readers is and no xlwt writes workbooks, trees written to
// Windows' descriptors are read back by this reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <wctype.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "compound_file.h"
#include "compound_file_fixtures.h"
#include "compound_file_format.h"
#include "office_testkit.h"
#include "text_codec.h"
#ifdef _WIN32
#include "wide_paths.h"
#else
#include "tool_run.h"
#endif

namespace velumar::xls {
namespace {

using namespace fixtures;
using testkit::TempFolder;
using Listing = std::set<std::string>;


std::uint32_t crc32(std::span<const std::uint8_t> data) {
  std::uint32_t c = 0xFFFFFFFF;
  for (std::uint8_t b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

std::string streamLine(const std::string& path, std::span<const std::uint8_t> data) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32(data));
  return path + " " + std::to_string(data.size()) + " " + crc;
}

// One line per entry: a stream's path, size and CRC-32, a storage's path
// and class id (where the reader gives class ids).
void listInto(const CompoundEntry& storage, const std::string& path, bool classIds, Listing& out) {
  out.insert((path.empty() ? "/" : path + "/") + (classIds ? " " + hex(storage.classId) : ""));
  for (const CompoundEntry& e : storage.children) {
    if (e.storage)
      listInto(e, path + "/" + e.name, classIds, out);
    else
      out.insert(streamLine(path + "/" + e.name, e.data));
  }
}
Listing listingOf(const CompoundEntry& root, bool classIds) {
  Listing out;
  listInto(root, "", classIds, out);
  return out;
}

#ifndef _WIN32
Listing linesOf(const std::string& text) {
  Listing out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

// libgsf's reading of the file.
void gsfListInto(GsfInfile* storage, const std::string& path, Listing& out) {
  std::array<std::uint8_t, 16> classId{};
  gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(storage), classId.data());
  out.insert((path.empty() ? "/" : path + "/") + " " + hex(classId));
  for (int i = 0; i < gsf_infile_num_children(storage); ++i) {
    GsfInput* child = gsf_infile_child_by_index(storage, i);
    const std::string name = path + "/" + gsf_infile_name_by_index(storage, i);
    if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
      gsfListInto(GSF_INFILE(child), name, out);
    } else {
      Bytes data(static_cast<std::size_t>(gsf_input_size(child)));
      if (!data.empty()) gsf_input_read(child, data.size(), data.data());
      out.insert(streamLine(name, data));
    }
    g_object_unref(child);
  }
}
Listing gsfListing(const Bytes& file) {
  gsf_init();
  GsfInput* input = gsf_input_memory_new(file.data(), static_cast<gsf_off_t>(file.size()), FALSE);
  GsfInfile* ole = gsf_infile_msole_new(input, nullptr);
  Listing out;
  if (ole) gsfListInto(ole, "", out);
  if (ole) g_object_unref(ole);
  g_object_unref(input);
  return out;
}

// xlrd's reader of compound files, which checks every sector it reads is
// read once; its complaints come out as lines of their own.
const char kXlrdListing[] = R"(
import sys, io, zlib
from xlrd.compdoc import CompDoc
log = io.StringIO()
d = CompDoc(open(sys.argv[1], 'rb').read(), logfile=log)
# It marks each sector with the number of the entry that read it, in a
# byte: numbers from 250 on would not fit.
d.seen = list(d.seen)
def walk(did, prefix):
  for c in d.dirlist[did].children:
    n = d.dirlist[c]; p = prefix + '/' + n.name
    if n.etype == 1:
      print(p + '/'); walk(c, p)
    else:
      s = d.get_named_stream(p[1:])
      print('%s %d %08x' % (p, len(s), zlib.crc32(s) & 0xffffffff))
print('/'); walk(0, '')
for w in log.getvalue().splitlines(): print('xlrd: ' + w)
)";

// Apache POI's POIFS on each file named: "# file" and its listing.
const char kPoiListing[] = R"(
import java.io.File;
import java.util.zip.CRC32;
import org.apache.poi.poifs.filesystem.*;
public class PoiListing {
  static String hex(byte[] b) { StringBuilder s = new StringBuilder(); for (byte x : b) s.append(String.format("%02x", x)); return s.toString(); }
  static void walk(DirectoryEntry dir, String path) throws Exception {
    for (Entry e : dir) {
      String p = path + "/" + e.getName();
      if (e instanceof DirectoryEntry) {
        System.out.println(p + "/ " + hex(((DirectoryEntry) e).getStorageClsid().getBytes()));
        walk((DirectoryEntry) e, p);
      } else {
        byte[] b;
        try (DocumentInputStream in = new DocumentInputStream((DocumentEntry) e)) { b = in.readAllBytes(); }
        CRC32 c = new CRC32(); c.update(b);
        System.out.println(p + " " + b.length + " " + String.format("%08x", c.getValue()));
      }
    }
  }
  public static void main(String[] files) throws Exception {
    for (String f : files) {
      System.out.println("# " + f);
      try (POIFSFileSystem fs = new POIFSFileSystem(new java.io.FileInputStream(f))) {
        System.out.println("/ " + hex(fs.getRoot().getStorageClsid().getBytes()));
        walk(fs.getRoot(), "");
      }
    }
  }
}
)";
constexpr char kPoiJar[] = "/usr/share/java/poi.jar";

// Each file's listing by POI, by file.
std::map<std::string, Listing> poiListings(const std::vector<std::string>& files) {
  TempFolder scratch;
  testkit::writeBytes(scratch / "PoiListing.java", kPoiListing);
  std::string command = std::string("java -cp ") + kPoiJar +
                        ":/usr/share/java/commons-collections4.jar:/usr/share/java/commons-math3.jar " +
                        scratch / "PoiListing.java";
  for (const auto& f : files) command += " " + testing::quoted(f);
  const testing::Result r = testing::runShell(command);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, Listing> out;
  std::istringstream in(r.out);
  Listing* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0)
      current = &out[line.substr(2)];
    else if (current)
      current->insert(line);
  }
  return out;
}
#endif

// A letter's upper case as the system has it: glibc's, or Windows' own.
std::uint32_t upper(char16_t c) {
#ifdef _WIN32
  wchar_t out = c;
  const wchar_t in = c;
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0);
  return out;
#else
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return towupper_l(c, unicode);
#endif
}

// [MS-CFB]'s order of names, with the system's upper case.
bool before(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

// The black entries on each path down from `id`, all paths alike, and no
// red entry under a red one; the names in order go to `names`, and each
// storage's own tree is checked as well.
int checkTree(const Bytes& f, const Layout& l, std::uint32_t id, bool underRed, std::vector<std::u16string>& names) {
  if (id == cfb::kNoEntry) return 1;
  const std::size_t e = l.entries.at(id);
  const bool red = f[e + 67] == 0;
  EXPECT_FALSE(red && underRed) << "two red entries in a row";
  const int left = checkTree(f, l, u32(f, e + 68), red, names);
  names.push_back(nameAt(f, e));
  const int right = checkTree(f, l, u32(f, e + 72), red, names);
  EXPECT_EQ(left, right) << "black entries differ below " << utf8Of(names.back());
  if (f[e + 66] == 1) {
    std::vector<std::u16string> children;
    checkTree(f, l, u32(f, e + 76), false, children);
    for (std::size_t i = 1; i < children.size(); ++i) EXPECT_TRUE(before(children[i - 1], children[i]));
  }
  return left + (red ? 0 : 1);
}

void expectValidDirectory(const Bytes& f) {
  const Layout layout(f);
  ASSERT_FALSE(layout.entries.empty());
  const std::size_t root = layout.entries[0];
  EXPECT_EQ(f[root + 66], 5);
  EXPECT_EQ(f[root + 67], 1) << "the root is black";
  std::vector<std::u16string> names;
  checkTree(f, layout, u32(f, root + 76), false, names);
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(before(names[i - 1], names[i]));
  EXPECT_EQ((f.size() - 512) % 512, 0u);
}


struct Tree {
  const char* what;
  std::vector<CompoundEntry> children;
  bool difat = false;  // whose FAT needs sectors beyond the header's 109
};

std::vector<Tree> trees() {
  std::vector<CompoundEntry> many;
  // Names whose order by upper case differs from their order as they are
  // ('_' sorts behind 'A' but before 'a'), and letters beyond ASCII.
  const char* stems[] = {"s", "S_", "_a", "Ab", "ｓ", "ä", "Ω", "ж", "日本", "ǅ"};
  for (int i = 0; i < 300; ++i)
    many.push_back(stream(stems[i % 10] + std::to_string(i), pattern(static_cast<std::size_t>(i * 37 % 5000), i)));
  many.push_back(stream(std::string(31, 'x'), pattern(10, 1)));
  many.push_back(stream("Workbook", pattern(6000, 2)));
  return {
      {"one empty stream", {stream("Workbook", {})}},
      {"streams around the mini stream's cutoff",
       {stream("Workbook", pattern(4095, 3)), stream("a", pattern(4096, 4)), stream("b", pattern(4097, 5)),
        stream("c", pattern(1, 6)), stream("d", pattern(64, 7)), stream("e", pattern(65, 8)),
        stream("\005SummaryInformation", pattern(200, 9)), stream("empty", {})}},
      {"storages within storages, with class ids",
       {stream("Workbook", pattern(9000, 10)),
        storage("_VBA_PROJECT_CUR", 0x42,
                {stream("PROJECT", pattern(700, 11)), stream("PROJECTwm", pattern(50, 12)),
                 storage("VBA", 0, {stream("dir", pattern(5000, 13)), stream("Module1", pattern(3000, 14))})}),
        storage("a", 1, {storage("b", 2, {storage("c", 3, {storage("d", 4, {stream("deep", pattern(3, 15))})})})}),
        storage("empty storage", 5, {})}},
      {"300 siblings named in many scripts", many},
      {"a stream of 8 MB", {stream("Workbook", pattern(8 << 20, 16)), stream("small", pattern(100, 17))}, true},
  };
}

// Every tree as the memory writer and the file writer make it, read back by
// each reader.
TEST(CompoundFile, TreesReadBackAsWrittenByEveryReader) {
  TempFolder dir;
  std::vector<std::pair<std::string, Listing>> written;  // file, listing with class ids
  int n = 0;
  for (const Tree& tree : trees()) {
    SCOPED_TRACE(tree.what);
    CompoundFile file;
    file.root.classId.fill(0xA5);
    file.root.children = tree.children;
    const Listing expected = listingOf(file.root, true);

    const Bytes memory = file.write();
    const std::string streamed = dir / ("streamed" + std::to_string(n) + ".xls");
    {
#ifdef _WIN32
      // As the file layer opens every descriptor it hands out: binary.
      const int fd = ::_wopen(windows::systemPath(streamed).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
#else
      const int fd = ::open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
      ASSERT_GE(fd, 0);
      // In pieces of 1,000 bytes, or in one.
      const Bytes& workbook = *file.stream("Workbook");
      const std::size_t piece = n % 2 ? workbook.size() : 1000;
      file.write(fd, "Workbook", [&](const auto& put) {
        for (std::size_t at = 0; at < workbook.size(); at += piece)
          put(std::span(workbook).subspan(at, std::min(piece, workbook.size() - at)));
      });
      ::close(fd);
    }
    const std::string inMemory = dir / ("memory" + std::to_string(n++) + ".xls");
    testkit::writeBytes(inMemory, textOf(memory));
    for (const std::string& path : {inMemory, streamed}) {
      SCOPED_TRACE(path);
      const Bytes bytes = bytesOf(testkit::readBytes(path));
      expectValidDirectory(bytes);
      EXPECT_EQ(u32(bytes, 72) > 0, tree.difat) << "DIFAT sectors";
      EXPECT_EQ(listingOf(CompoundFile::read(bytes).root, true), expected);
#ifndef _WIN32
      EXPECT_EQ(gsfListing(bytes), expected);
      EXPECT_EQ(linesOf(testkit::runPython(kXlrdListing, {path})), listingOf(file.root, false));
#endif
      written.emplace_back(path, expected);
    }
  }
#ifndef _WIN32
  if (!std::filesystem::exists(kPoiJar)) GTEST_SKIP() << "no Apache POI";
  std::vector<std::string> files;
  for (const auto& w : written) files.push_back(w.first);
  const auto poi = poiListings(files);
  for (const auto& [path, expected] : written) EXPECT_EQ(poi.at(path), expected) << path;
#endif
}

#ifndef _WIN32


TEST(CompoundFile, DamagedContainersAreRefused) {
  TempFolder dir;
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    const Bytes f = damaged(d);
    EXPECT_THROW(CompoundFile::read(f), FormatError);
    // A first look at the file on disk reads what it needs, and never more
    // than is there.
    testkit::writeBytes(dir / "damaged.xls", textOf(f));
    const Bytes head = CompoundFile::streamStart(dir / "damaged.xls", "Workbook", 6);
    EXPECT_TRUE(head.empty() || head.size() == 6);
  }
}

// Siblings chained 40,000 deep on one side are read, walked without
// recursion, and written back as a balanced tree.
TEST(CompoundFile, ALongChainOfSiblingsIsReadAndWrittenBalanced) {
  const Bytes& chained = sound(Base::Siblings);
  const CompoundFile file = CompoundFile::read(chained);
  ASSERT_EQ(file.root.children.size(), 40004u);
  EXPECT_EQ(textOf(*file.stream("Workbook")), textOf(*CompoundFile::read(sound(Base::Small)).stream("Workbook")));
  const Bytes rewritten = file.write();
  expectValidDirectory(rewritten);
  EXPECT_EQ(listingOf(CompoundFile::read(rewritten).root, true), listingOf(file.root, true));
}
#endif

}  // namespace
}  // namespace velumar::xls
