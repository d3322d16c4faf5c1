// The native engine end to end: the gather job on workbooks that the office
// and python3-xlwt write, read back by the office and by xlrd, and the file
// as this engine writes it checked record by record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "biff_ids.h"
#include "compound_file.h"
#include "engine_choice.h"
#include "gather_messages.h"
#include "modGather.h"
#include "office_application.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "workbook_file.h"
#include "xls_application.h"

namespace velumar {
namespace {

using messages::Role;
using sheets::Failure;
using testing::RecordingHost;
using namespace testkit;
using Names = std::vector<std::string>;

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

xls::Bytes bytesOf(const std::string& path) {
  const std::string s = readBytes(path);
  return xls::Bytes(s.begin(), s.end());
}

// A workbook of xlwt's: fonts, colours of its own palette, user number
// formats, fills, borders, shared strings, merges, widths, on many rows.
const char kRichSource[] = R"(
import sys, xlwt, datetime
wb = xlwt.Workbook()
wb.set_colour_RGB(0x21, 10, 120, 200)
wb.set_colour_RGB(0x22, 250, 200, 30)
ws = wb.add_sheet('data')
styles = [
  xlwt.easyxf('font: name Times New Roman, height 280, bold on, colour 0x21; pattern: pattern solid, fore_colour 0x22'),
  xlwt.easyxf('font: italic on; borders: top thin, bottom double; align: horiz right', num_format_str='#,##0.000'),
  xlwt.easyxf('font: name Courier New, colour red', num_format_str='0.0%'),
  xlwt.easyxf('align: horiz center', num_format_str='yyyy/mm/dd'),
]
words = ['りんご', 'みかん', 'apple', '長い文字列' * 20]
for r in range(300):
  ws.write(r, 0, words[r % 4], styles[r % 4])
  ws.write(r, 1, r * 1.25, styles[1])
  ws.write(r, 2, r / 300.0, styles[2])
  ws.write(r, 3, datetime.date(2024, 1, 1) + datetime.timedelta(days=r), styles[3])
  ws.write(r, 4, 'row %d' % r)
ws.write_merge(300, 301, 0, 2, 'merged', styles[0])
ws.col(0).width = 6000
ws.col(3).width = 4200
wb.save(sys.argv[1])
)";

// A target of xlwt's whose tables hold other things first: indices differ.
const char kOtherTarget[] = R"(
import sys, xlwt
wb = xlwt.Workbook()
wb.set_colour_RGB(0x21, 0, 0, 0)
wb.set_colour_RGB(0x22, 1, 2, 3)
ws = wb.add_sheet('own')
ws.write(0, 0, 'own text', xlwt.easyxf('font: name Arial Black, height 400, colour 0x22', num_format_str='0.00E+00'))
ws.write(1, 0, 3.5, xlwt.easyxf('font: bold on', num_format_str='[h]:mm'))
ws.write(2, 0, 'りんご')
wb.save(sys.argv[1])
)";

// Every cell of two sheets described as xlrd reads it (value, font, colour,
// format, fill, alignment, border), and their merges, widths and rich text;
// prints each difference.
const char kCompareSheets[] = R"(
import sys, xlrd
def book(p): return xlrd.open_workbook(p, formatting_info=True)
def cell(b, s, r, c):
  x = s.cell(r, c); xf = b.xf_list[x.xf_index]; f = b.font_list[xf.font_index]
  return (x.ctype, x.value, f.name, f.height, f.bold, f.italic, f.underline_type,
          b.colour_map.get(f.colour_index), b.format_map[xf.format_key].format_str,
          xf.background.fill_pattern, b.colour_map.get(xf.background.pattern_colour_index),
          xf.alignment.hor_align, xf.border.top_line_style, xf.border.bottom_line_style)
a, b = book(sys.argv[1]), book(sys.argv[3])
sa, sb = a.sheet_by_name(sys.argv[2]), b.sheet_by_name(sys.argv[4])
if (sa.nrows, sa.ncols) != (sb.nrows, sb.ncols): print('size', sa.nrows, sa.ncols, sb.nrows, sb.ncols)
for r in range(min(sa.nrows, sb.nrows)):
  for c in range(min(sa.ncols, sb.ncols)):
    if cell(a, sa, r, c) != cell(b, sb, r, c): print(r, c, cell(a, sa, r, c), cell(b, sb, r, c))
if sorted(sa.merged_cells) != sorted(sb.merged_cells): print('merges', sa.merged_cells, sb.merged_cells)
wa = {c: i.width for c, i in sa.colinfo_map.items()}; wb = {c: i.width for c, i in sb.colinfo_map.items()}
if wa != wb: print('widths', wa, wb)
)";

// A workbook of Apache POI's, whose sheets (named by the arguments behind the
// path) hold 70 rows each: POI writes INDEX and DBCELL records.
const char kPoiBook[] = R"(
import java.io.FileOutputStream;
import org.apache.poi.hssf.usermodel.*;
public class PoiBook {
  public static void main(String[] a) throws Exception {
    HSSFWorkbook wb = new HSSFWorkbook();
    for (int i = 1; i < a.length; ++i) {
      HSSFSheet s = wb.createSheet(a[i]);
      for (int r = 0; r < 70; ++r) {
        HSSFRow row = s.createRow(r);
        row.createCell(0).setCellValue(a[i]);
        row.createCell(1).setCellValue(r);
      }
    }
    try (FileOutputStream out = new FileOutputStream(a[0])) { wb.write(out); }
  }
}
)";

class XlsEngine : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }
  void SetUp() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }
  OfficeKit& kit() { return OfficeKit::instance(); }

  std::string officeBook(const std::string& file, const BookSpec& book) {
    kit().makeXls(dir / file, book);
    return dir / file;
  }
  std::string xlwtBook(const std::string& file, const char* script) {
    const std::string out = runPython(script, {dir / file});
    EXPECT_EQ(out, "") << file;
    return dir / file;
  }
  std::string poiBook(const std::string& file, const Names& sheets) {
    TempFolder scratch;
    writeBytes(scratch / "PoiBook.java", kPoiBook);
    std::string command = "java -cp /usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                          "/usr/share/java/commons-codec.jar:/usr/share/java/commons-math3.jar " +
                          scratch / "PoiBook.java" + " " + dir / file;
    for (const auto& s : sheets) command += " " + s;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir / file;
  }
  bool run(RecordingHost& host) {
    return modGather::GatherSheets(host, [this] { return xls::startApplication({prefix}); }, xls::kEngineName);
  }

  TempFolder dir;
  std::string prefix = uniquePrefix("xls");
};

// What a saved workbook's stream says of itself: each sheet's INDEX points
// at its DBCELL records, one tab is active and selected, and it is the one
// WINDOW1 names.
void expectConsistentStream(const std::string& path, const std::string& activeName) {
  const auto book = xls::WorkbookFile::read(bytesOf(path));
  const auto container = xls::CompoundFile::read(bytesOf(path));
  const xls::Bytes& stream = *container.stream("Workbook");
  std::vector<std::size_t> selected;
  for (std::size_t k = 0; k < book.sheets().size(); ++k) {
    const auto& sheet = book.sheets()[k];
    for (const auto& r : sheet.records()) {
      if (r.id == xls::rid::kIndex) {
        for (std::size_t p = 16; p + 4 <= r.data.size(); p += 4)
          EXPECT_EQ(xls::u16(stream, xls::u32(r.data, p)), xls::rid::kDbCell) << sheet.name;
      }
      if (r.id == xls::rid::kWindow2 && (xls::u16(r.data, 0) & 0x0200)) selected.push_back(k);
    }
  }
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(book.sheets()[selected[0]].name, activeName);
  const auto window = xls::readRecords(stream);
  for (const auto& r : window)
    if (r.id == xls::rid::kWindow1) {
      EXPECT_EQ(xls::u16(r.data, 10), selected[0]);  // itabCur
      EXPECT_LE(xls::u16(r.data, 12), selected[0]);  // itabFirst
      break;
    }
}

TEST_F(XlsEngine, GathersFrontAndBackAsTheOfficeReadsThem) {
  const struct {
    std::int16_t position;
    Names order;
    std::string active;
  } cases[] = {
      {0, {"t1 (2)", "a2", "a1", "t1", "t2"}, "t1 (2)"},
      {1, {"t1", "t2", "a1", "a2", "t1 (2)"}, "t1 (2)"},
  };
  const std::string a = officeBook("A.xls", {richSheet("a1"), {"a2", {{"A1", "a2"}, {"B3", "=A1&\"!\""}}}});
  const std::string b = officeBook("B.xls", {{"t1", {{"A1", "from B"}}}});
  const BookData originals = kit().read(a);
  for (const auto& c : cases) {
    RecordingHost host;
    host.target = officeBook("target" + std::to_string(c.position) + ".xls", {{"t1", {{"A1", "t1"}}}, {"t2"}});
    host.sources = {a, b};
    modGather::PositionMode = c.position;
    ASSERT_TRUE(run(host)) << (host.messages.empty() ? "" : host.messages[0].text);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, messages::completion(host.target));

    const BookData saved = kit().read(host.target);
    EXPECT_EQ(saved.names(), c.order);
    for (const char* name : {"a1", "a2"})
      EXPECT_EQ(differences(saved.sheet(name), originals.sheet(name)), Names{}) << name;
    EXPECT_EQ(saved.sheet("t1").cell("A1").shown, "t1");
    EXPECT_EQ(saved.sheet("t1 (2)").cell("A1").shown, "from B");
    expectConsistentStream(host.target, c.active);
  }
  EXPECT_EQ(tempEntriesWith(prefix), Names{});
}

// Every sheet's INDEX is carried to where its sheet now stands in the
// stream, however far copies move it, and xlrd reads every row.
TEST_F(XlsEngine, PositionsInTheStreamFollowTheSheets) {
  const std::string source = poiBook("src.xls", {"s1", "s2"});
  for (std::int16_t position : {0, 1}) {
    RecordingHost host;
    host.target = poiBook("target" + std::to_string(position) + ".xls", {"t1", "t2"});
    host.sources = {source, source};
    modGather::PositionMode = position;
    ASSERT_TRUE(run(host));
    const Names order = position == 0 ? Names{"s2 (2)", "s1 (2)", "s2", "s1", "t1", "t2"}
                                      : Names{"t1", "t2", "s1", "s2", "s1 (2)", "s2 (2)"};
    expectConsistentStream(host.target, "s2 (2)");  // the last copy
    EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                     "print([(s.name, s.nrows, s.cell_value(69, 0)) for s in b.sheets()])\n", {host.target}),
              "[" + [&] {
                std::string expected;
                for (const auto& n : order)
                  expected += (expected.empty() ? "" : ", ") + std::string("('") + n + "', 70, '" +
                              n.substr(0, 2) + "')";
                return expected;
              }() + "]\n");
  }
}

// The workbook with a CODENAME record in each sheet in front of its rows,
// every position the stream holds moved along with the records behind it.
xls::Bytes withCodeNames(const xls::Bytes& file) {
  auto container = xls::CompoundFile::read(file);
  xls::Bytes& stream = *container.stream("Workbook");
  const auto records = xls::readRecords(stream);
  std::vector<std::uint32_t> planted;  // old positions the code names go in front of
  xls::Records out;
  std::uint32_t at = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.push_back(records[i]);
    at += static_cast<std::uint32_t>(records[i].streamSize());
    if (records[i].id == xls::rid::kIndex) {
      planted.push_back(at);
      out.push_back({xls::rid::kCodeName, {5, 0, 0, 'S', 'h', 'e', 'e', 't'}});
    }
  }
  const auto moved = [&](std::uint32_t old) {
    return old + 12 * static_cast<std::uint32_t>(std::count_if(planted.begin(), planted.end(),
                                                               [&](std::uint32_t p) { return p <= old; }));
  };
  for (auto& r : out) {
    if (r.id == xls::rid::kBoundSheet) xls::put32(r.data, 0, moved(xls::u32(r.data, 0)));
    if (r.id == xls::rid::kIndex) {
      if (xls::u32(r.data, 12) != 0) xls::put32(r.data, 12, moved(xls::u32(r.data, 12)));
      for (std::size_t p = 16; p + 4 <= r.data.size(); p += 4) xls::put32(r.data, p, moved(xls::u32(r.data, p)));
    }
  }
  stream.clear();
  xls::appendRecords(out, stream);
  return container.write();
}

// A copy leaves its source's code name behind (it would tie the copy to a
// VBA module it does not bring), and its INDEX still finds its DBCELLs.
TEST_F(XlsEngine, CodeNamesStayBehindAndPositionsFollow) {
  const std::string source = dir / "named.xls";
  const xls::Bytes planted = withCodeNames(bytesOf(poiBook("plain.xls", {"s1", "s2"})));
  writeBytes(source, std::string(planted.begin(), planted.end()));
  RecordingHost host;
  host.target = poiBook("target.xls", {"t1"});
  host.sources = {source, source};
  modGather::PositionMode = 1;
  ASSERT_TRUE(run(host));
  expectConsistentStream(host.target, "s2 (2)");
  const auto saved = xls::WorkbookFile::read(bytesOf(host.target));
  ASSERT_EQ(saved.sheets().size(), 5u);
  std::size_t codeNames = 0;
  for (const auto& sheet : saved.sheets())
    for (const auto& r : sheet.records()) codeNames += r.id == xls::rid::kCodeName;
  EXPECT_EQ(codeNames, 0u);
  EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                   "print([(s.name, s.nrows) for s in b.sheets()])\n", {host.target}),
            "[('t1', 70), ('s1', 70), ('s2', 70), ('s1 (2)', 70), ('s2 (2)', 70)]\n");
}

// Cells keep their look through renumbered fonts, formats, palette
// colours and strings into a target whose tables differ, and the copy's
// records are its source's but for the indices.
TEST_F(XlsEngine, ARichSheetKeepsItsLookInATargetWithOtherTables) {
  RecordingHost host;
  host.target = xlwtBook("target.xls", kOtherTarget);
  host.sources = {xlwtBook("rich.xls", kRichSource)};
  const std::string untouched = dir / "target-before.xls";
  writeBytes(untouched, readBytes(host.target));
  ASSERT_TRUE(run(host));

  EXPECT_EQ(runPython(kCompareSheets, {host.sources[0], "data", host.target, "data"}), "");
  EXPECT_EQ(runPython(kCompareSheets, {untouched, "own", host.target, "own"}), "");

  const auto source = xls::WorkbookFile::read(bytesOf(host.sources[0]));
  const auto saved = xls::WorkbookFile::read(bytesOf(host.target));
  const auto original = source.sheets()[0].records();
  const auto copy = saved.sheets()[0].records();
  ASSERT_EQ(copy.size(), original.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].id, original[i].id) << i;
    EXPECT_EQ(copy[i].data.size(), original[i].data.size()) << i;
    same += copy[i].data == original[i].data;
  }
  // Indices moved: the records that hold them differ, the rest do not.
  EXPECT_LT(same, copy.size());
  expectConsistentStream(host.target, "data");
}

// A formula that reaches another sheet of its source keeps its value in the
// copy: the reference goes into the source file, as Excel's copy makes it;
// one that reaches its own sheet reaches the copy.
TEST_F(XlsEngine, CrossSheetReferencesKeepTheirValues) {
  RecordingHost host;
  host.target = officeBook("target.xls", {{"own", {{"A1", "1"}}}});
  host.sources = {officeBook("src.xls", {{"s1", {{"A1", "5"}, {"A2", "word"}}},
                                                {"s2", {{"A1", "7"}, {"B1", "=$s1.A1*2"}, {"C1", "=$s2.A1+1"}, {"D1", "=$s1.A2&\"!\""}}}})};
  modGather::PositionMode = 1;
  ASSERT_TRUE(run(host));
  const BookData saved = kit().read(host.target);
  EXPECT_EQ(saved.names(), (Names{"own", "s1", "s2"}));
  EXPECT_EQ(saved.sheet("s2").cell("B1").formula, "='file://" + host.sources[0] + "'#$s1.A1*2");
  EXPECT_EQ(saved.sheet("s2").cell("B1").value, 10);  // from the cache of the source's cells
  EXPECT_EQ(saved.sheet("s2").cell("D1").shown, "word!");
  // The target had no shared strings of its own: the table is made for it.
  EXPECT_EQ(saved.sheet("s1").cell("A2").shown, "word");
  EXPECT_EQ(saved.sheet("s2").cell("C1").value, 8);
  EXPECT_EQ(saved.sheet("own").cell("A1").value, 1);
}

// Streams and storages the engine does not read (a VBA project, summary
// information, custom data) are written back byte for byte.
TEST_F(XlsEngine, OtherStreamsOfTheTargetStayAsTheyWere) {
  RecordingHost host;
  host.target = officeBook("target.xls", {{"t1"}});
  host.sources = {officeBook("src.xls", {{"s1", {{"A1", "x"}}}})};
  auto container = xls::CompoundFile::read(bytesOf(host.target));
  xls::CompoundEntry vba{"_VBA_PROJECT_CUR", true, {}, {}, {}};
  vba.classId[0] = 0x42;
  vba.children.push_back({"PROJECT", false, xls::Bytes(700, 'p'), {}, {}});
  xls::CompoundEntry modules{"VBA", true, {}, {}, {}};
  modules.children.push_back({"dir", false, xls::Bytes(5000, 0x17), {}, {}});
  vba.children.push_back(modules);
  container.root.children.push_back(vba);
  container.root.children.push_back({"custom data", false, xls::Bytes{1, 2, 3}, {}, {}});
  const xls::Bytes planted = container.write();
  writeBytes(host.target, std::string(planted.begin(), planted.end()));

  ASSERT_TRUE(run(host));
  const auto before = xls::CompoundFile::read(planted);
  const auto after = xls::CompoundFile::read(bytesOf(host.target));
  ASSERT_EQ(after.root.children.size(), before.root.children.size());
  EXPECT_EQ(after.root.classId, before.root.classId);
  std::size_t kept = 0;
  for (const auto& entry : before.root.children) {
    if (entry.name == "Workbook") continue;
    const auto found = std::find_if(after.root.children.begin(), after.root.children.end(),
                                    [&](const auto& e) { return e.name == entry.name; });
    ASSERT_NE(found, after.root.children.end()) << entry.name;
    const std::function<void(const xls::CompoundEntry&, const xls::CompoundEntry&)> same =
        [&](const xls::CompoundEntry& x, const xls::CompoundEntry& y) {
          EXPECT_EQ(x.name, y.name);
          EXPECT_EQ(x.storage, y.storage) << x.name;
          EXPECT_TRUE(x.data == y.data) << x.name;
          EXPECT_EQ(x.classId, y.classId) << x.name;
          ASSERT_EQ(x.children.size(), y.children.size()) << x.name;
          for (std::size_t i = 0; i < x.children.size(); ++i) same(x.children[i], y.children[i]);
        };
    same(entry, *found);
    ++kept;
  }
  EXPECT_GE(kept, 3u);  // the office's summary information among them
  EXPECT_EQ(kit().read(host.target).names(), (Names{"s1", "t1"}));
}

// A job that fails leaves the target's bytes as they were and nothing
// beside it, and names the file at fault.
TEST_F(XlsEngine, FailuresLeaveTheTargetAsItWas) {
  const std::string good = officeBook("good.xls", {{"g1", {{"A1", "1"}}}, {"g2", {{"A1", "2"}}}});
  const std::string goodBytes = readBytes(good);
  const struct {
    const char* what;
    std::function<void(RecordingHost&)> arrange;
    Failure failure;
    Role role;
    std::optional<sheets::LockFileOwner> lockFile = {};  // the lock file the message names
  } cases[] = {
      {"read-only target", [&](RecordingHost& h) { ::chmod(h.target.c_str(), 0444); }, Failure::ReadOnly, Role::Target},
      {"target locked by another program",
       [&](RecordingHost& h) { writeBytes(folderOf(h.target) + "/.~lock.target.xls#", "someone,host,host,20.12.2026 10:00,someone;"); },
       Failure::Locked, Role::Target, sheets::LockFileOwner{".~lock.target.xls#", "someone（host）", "host", "2026/12/20 10:00"}},
      {"truncated source",
       [&](RecordingHost& h) {
         writeBytes(dir / "broken.xls", goodBytes.substr(0, goodBytes.size() / 2));
         h.sources.push_back(dir / "broken.xls");
       },
       Failure::CannotOpen, Role::Source},
      {"encrypted source",
       [&](RecordingHost& h) {
         kit().makeXls(dir / "secret.xls", {{"s"}}, "password");
         h.sources.push_back(dir / "secret.xls");
       },
       Failure::CannotOpen, Role::Source},
      {"source of an older BIFF in a workbook stream",  // a workbook file, not a text file
       [&](RecordingHost& h) {
         xls::CompoundFile book;
         book.root.children.push_back({"Workbook", false, {0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00}, {}, {}});
         const xls::Bytes bytes = book.write();
         writeBytes(dir / "biff5.xls", std::string(bytes.begin(), bytes.end()));
         h.sources.push_back(dir / "biff5.xls");
       },
       Failure::CannotOpen, Role::Source},
      {"protected structure",
       [&](RecordingHost& h) {
         EXPECT_EQ(runPython("import sys, xlwt\nwb = xlwt.Workbook()\nwb.add_sheet('t1')\nwb.protect = True\n"
                          "wb.save(sys.argv[1])\n", {h.target}), "");
       },
       Failure::CopyFailed, Role::Source},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    RecordingHost host;
    host.target = folder / "target.xls";
    kit().makeXls(host.target, {{"t1", {{"A1", "t"}}}});
    host.sources = {good};
    c.arrange(host);
    const std::string before = readBytes(host.target);
    const Names listing = folder.list();

    EXPECT_FALSE(run(host)) << c.what;
    ASSERT_EQ(host.messages.size(), 1u) << c.what;
    const std::string path = c.role == Role::Target ? host.target : host.sources.back();
    EXPECT_EQ(host.messages[0].text, c.lockFile ? messages::lockedByLockFile(c.role, path, *c.lockFile)
                                                : messages::failure(c.failure, c.role, path, xls::kEngineName))
        << c.what;
    EXPECT_TRUE(readBytes(host.target) == before) << c.what;
    EXPECT_EQ(folder.list(), listing) << c.what;
    ::chmod(host.target.c_str(), 0644);
  }
  EXPECT_EQ(readBytes(good), goodBytes);
  EXPECT_EQ(tempEntriesWith(prefix), Names{});
}

// A CSV source is read here as Excel opens it, with no office; one with a
// formula beyond the engine's own (here a space in it) is opened by the
// office, which evaluates it, and copied as the office wrote it. The
// workbooks beside it are copied here.
TEST_F(XlsEngine, CsvSourcesAreReadHereAndOnlyFormulasNeedTheOffice) {
  const std::string book = officeBook("book.xls", {richSheet("r1")});
  writeBytes(dir / "売上.csv", "品名,金額\r\nりんご,1200\r\n");
  writeBytes(dir / "計算.csv", "1,=A1 + 1\r\n");
  const struct {
    Names sources;
    bool office;
    Names sheets;
  } cases[] = {
      {{book, dir / "売上.csv", book}, false, {"t1", "r1", "売上", "r1 (2)"}},
      {{dir / "売上.csv", dir / "計算.csv"}, true, {"t1", "売上", "計算"}},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.target = officeBook("target.xls", {{"t1", {{"A1", "t"}}}});
    host.sources = c.sources;
    modGather::PositionMode = 1;
    const std::string officePrefix = uniquePrefix("xls-office");
    bool officeStarted = false;
    const auto engines = xls::defaultEngines([&] {
      officeStarted = true;
      office::OfficeOptions options;
      options.profilePrefix = officePrefix;
      return office::startApplication(options);
    }, "LibreOffice Calc");
    ASSERT_TRUE(modGather::GatherSheets(host, engines)) << host.messages.at(0).text;
    EXPECT_EQ(host.restarts, Names{}) << "this engine takes the job";
    EXPECT_EQ(officeStarted, c.office);

    const BookData saved = kit().read(host.target);
    EXPECT_EQ(saved.names(), c.sheets);
    EXPECT_EQ(saved.sheet("売上").cell("A2").shown, "りんご");
    EXPECT_EQ(saved.sheet("売上").cell("B2").value, 1200);
    if (c.office) {
      EXPECT_EQ(saved.sheet("計算").cell("B1").value, 2);
    } else {
      EXPECT_EQ(differences(saved.sheet("r1 (2)"), kit().read(book).sheet("r1")), Names{});
    }
    EXPECT_EQ(processesWith(officePrefix), std::vector<int>{});
    EXPECT_EQ(tempEntriesWith(officePrefix), Names{});
  }
  EXPECT_EQ(dir.list(), (Names{"book.xls", "target.xls", "売上.csv", "計算.csv"}));
}

// Jobs of Excel 97-2003 workbooks and CSV files run here; a source of
// another kind starts the job again on the office, which reads every kind.
// A target this engine does not read is refused here: the office refuses
// one of another format too, and would write back of a damaged one only
// what it read; a missing file is missing for every engine.
TEST_F(XlsEngine, TheOfficeTakesWhatThisEngineDoesNot) {
  const std::string plain = officeBook("plain.xls", {{"p"}});
  kit().makeXls(dir / "secret.xls", {{"s"}}, "password");
  writeBytes(dir / "list.csv", "1,2\n");
  writeBytes(dir / "text.xls", "not a workbook\n");
  writeBytes(dir / "target.xls", readBytes(plain));
  const struct {
    std::string target;
    Names sources;
    bool office;
  } cases[] = {
      {dir / "target.xls", {plain}, false},
      {dir / "target.xls", {}, false},
      {dir / "target.xls", {dir / "list.csv"}, false},  // read here
      {dir / "target.xls", {dir / "secret.xls"}, true},
      {dir / "target.xls", {plain, dir / "text.xls"}, true},
      {dir / "text.xls", {plain}, false},
      {dir / "missing.xls", {plain}, false},
      {dir / "target.xls", {dir / "missing.xls"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + (c.sources.empty() ? "" : c.sources.back()));
    RecordingHost host;
    host.target = c.target;
    host.sources = c.sources;
    writeBytes(dir / "target.xls", readBytes(plain));
    const std::string before = exists(c.target) ? readBytes(c.target) : "";
    bool officeStarted = false;
    const bool saved = modGather::GatherSheets(host, xls::defaultEngines([&]() -> std::unique_ptr<sheets::Application> {
      officeStarted = true;
      return nullptr;
    }, "office"));
    EXPECT_EQ(officeStarted, c.office);
    EXPECT_EQ(host.restarts.size(), c.office ? 1u : 0u);
    ASSERT_EQ(host.messages.size(), 1u);
    if (c.office) {
      EXPECT_EQ(host.messages[0].text, messages::failure(Failure::EngineUnavailable, Role::Engine, {}, "office"));
      EXPECT_EQ(host.progress.back(), 0.0f) << "the bar emptied for the office's run";
    }
    if (!saved && exists(c.target)) {
      EXPECT_TRUE(readBytes(c.target) == before);
    }
  }
}

}  // namespace
}  // namespace velumar
