// A job this engine does not take starts again on the office, through the
// real engines as the program runs them: unless the office would lose part
// of the target, with the target locked throughout and the bar emptied for
// the office's run. Outputs read back by xlrd.
#include <gtest/gtest.h>

#include "biff_ids.h"
#include "compound_file.h"
#include "engine_choice.h"
#include "gather_messages.h"
#include "modGather.h"
#include "office_application.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "target_lock.h"

namespace velumar {
namespace {

using messages::Role;
using sheets::Failure;
using testing::RecordingHost;
using namespace testkit;
using Names = std::vector<std::string>;

// Targets of Apache POI's, in the folder given: plain, and with each kind of
// part the office rewrites.
const char kPoiTargets[] = R"(
import java.io.FileOutputStream;
import org.apache.poi.hssf.usermodel.*;
import org.apache.poi.ss.util.CellRangeAddress;
public class PoiTargets {
  public static void main(String[] a) throws Exception {
    for (String kind : new String[] {"plain", "names", "shape", "note"}) {
      HSSFWorkbook wb = new HSSFWorkbook();
      HSSFSheet s = wb.createSheet("own");
      for (int r = 0; r < 5; ++r) s.createRow(r).createCell(0).setCellValue("own " + r);
      if (kind.equals("names")) wb.setPrintArea(0, "$A$1:$A$5");
      if (kind.equals("shape"))
        s.createDrawingPatriarch().createSimpleShape(new HSSFClientAnchor(0, 0, 0, 0, (short) 2, 1, (short) 4, 4))
            .setShapeType(HSSFSimpleShape.OBJECT_TYPE_RECTANGLE);
      if (kind.equals("note")) {
        HSSFComment c = s.createDrawingPatriarch().createComment(new HSSFClientAnchor(0, 0, 0, 0, (short) 1, 0, (short) 3, 3));
        c.setString(new HSSFRichTextString("メモ"));
        s.getRow(0).getCell(0).setCellComment(c);
      }
      try (FileOutputStream out = new FileOutputStream(a[0] + "/" + kind + ".xls")) { wb.write(out); }
    }
  }
}
)";

xls::Bytes bytesOf(const std::string& path) {
  const std::string s = readBytes(path);
  return xls::Bytes(s.begin(), s.end());
}

void writeFile(const std::string& path, const xls::Bytes& bytes) { writeBytes(path, std::string(bytes.begin(), bytes.end())); }

// The workbook at `from` with an entry more in its compound file.
void withEntry(const std::string& from, const std::string& to, xls::CompoundEntry entry) {
  auto file = xls::CompoundFile::read(bytesOf(from));
  file.root.children.push_back(std::move(entry));
  writeFile(to, file.write());
}

// The workbook at `from` with a second shared-string table behind its
// first, of one string of its own: readers take the last.
void withSecondStringTable(const std::string& from, const std::string& to) {
  auto file = xls::CompoundFile::read(bytesOf(from));
  xls::Bytes& stream = *file.stream("Workbook");
  xls::Records records = xls::readRecords(stream);
  std::size_t at = 0;
  while (records[at].id != xls::rid::kSst) ++at;
  while (records[at + 1].id == xls::rid::kContinue || records[at + 1].id == xls::rid::kExtSst) ++at;
  const xls::Record second{xls::rid::kSst, {1, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 'o', 't', 'h', 'e', 'r'}};
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(at + 1), second);
  for (auto& r : records)
    if (r.id == xls::rid::kBoundSheet) xls::put32(r.data, 0, xls::u32(r.data, 0) + static_cast<std::uint32_t>(second.streamSize()));
  stream.clear();
  xls::appendRecords(records, stream);
  writeFile(to, file.write());
}

class EngineDetour : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }
  void SetUp() override {
    modGather::PositionMode = 1;
    modGather::NamingMode = 0;
  }
  OfficeKit& kit() { return OfficeKit::instance(); }
  // The default engines, with an office of the test's own; `atStart` runs
  // when the office is started.
  modGather::Engines engines(std::function<void()> atStart = [] {}) {
    return xls::defaultEngines([this, atStart] {
      atStart();
      office::OfficeOptions options;
      options.profilePrefix = officePrefix;
      return office::startApplication(options);
    }, messages::kOfficeName);
  }
  std::string xlrd(const std::string& script, const std::string& path) {
    return runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n" + script, {path});
  }

  TempFolder dir;
  std::string officePrefix = uniquePrefix("detour");
};

// The office rewrites a VBA project without its forms and compiled code,
// drops streams it does not know, re-anchors drawings and doubles built-in
// names under names of its own: a job that would go to it with such a
// target is refused, the target as it was. A plain target goes to it.
TEST_F(EngineDetour, TheOfficeTakesAJobOnlyWhereItKeepsTheWholeTarget) {
  writeBytes(dir / "PoiTargets.java", kPoiTargets);
  ASSERT_EQ(std::system(("java -cp /usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                         "/usr/share/java/commons-codec.jar:/usr/share/java/commons-math3.jar " +
                         dir / "PoiTargets.java " + dir.path())
                            .c_str()),
            0);
  xls::CompoundEntry vba{"_VBA_PROJECT_CUR", true, {}, {}, {}};
  vba.children.push_back({"PROJECT", false, {'I', 'D', '=', '1'}, {}, {}});
  withEntry(dir / "plain.xls", dir / "vba.xls", vba);
  withEntry(dir / "plain.xls", dir / "log.xls", {"Revision Log", false, {1, 2, 3}, {}, {}});
  const std::string source = dir / "new.xls";  // not of Excel 97-2003: this engine does not read it
  kit().makeAs(source, {{"n", {{"A1", "12"}}}}, "Calc MS Excel 2007 XML");

  const struct {
    const char* target;
    unsigned lost;
  } cases[] = {
      {"plain.xls", 0},
      {"vba.xls", sheets::kMacros},
      {"log.xls", sheets::kOtherStreams},
      {"names.xls", sheets::kBuiltInNames},
      {"shape.xls", sheets::kDrawings},
      {"note.xls", sheets::kDrawings},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RecordingHost host;
    host.target = dir / c.target;
    host.sources = {source};
    const std::string before = readBytes(host.target);
    const bool saved = modGather::GatherSheets(host, engines());
    ASSERT_EQ(host.messages.size(), 1u);
    if (!c.lost) {
      EXPECT_TRUE(saved) << host.messages[0].text;
      EXPECT_EQ(host.restarts, Names{messages::kOfficeName});
      EXPECT_EQ(xlrd("print(b.sheet_names(), b.sheet_by_name('n').cell_value(0, 0))\n", host.target),
                "['own', 'n'] 12.0\n");
      continue;
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(host.messages[0].text,
              messages::failure(Failure::WouldLoseTargetParts, Role::Source, source, messages::kOfficeName, c.lost));
    EXPECT_TRUE(readBytes(host.target) == before);
    EXPECT_EQ(processesWith(officePrefix), std::vector<int>{}) << "no office started for it";
  }
}

// A text file whose cells need cell formats a full target has no room for
// goes to the office like a workbook of the same cells: its tables are its
// own. The target's lock is kept from the one engine to the other.
TEST_F(EngineDetour, ATextFileATargetCannotTakeInGoesToTheOfficeWithTheTargetLocked) {
  const std::string target = dir / "full.xls";
  // 4,050 cell formats, the most a workbook holds.
  ASSERT_EQ(runPython(R"(
import sys, xlwt
wb = xlwt.Workbook(); ws = wb.add_sheet('own'); k = 0
for colour in range(8, 64):
  for border in range(14):
    for horz in range(7):
      if k < 4033:
        st = xlwt.XFStyle(); st.pattern.pattern = 1; st.pattern.pattern_fore_colour = colour
        st.borders.left = border; st.alignment.horz = horz
        ws.write(k // 200, k % 200, k, st); k += 1
wb.save(sys.argv[1])
)", {target}), "");
  ASSERT_EQ(xlrd("print(len(b.xf_list))\n", target), "4050\n");
  writeBytes(dir / "needs.csv", "日付,割合\r\n2024/1/15,12%\r\n");
  const std::string pristine = readBytes(target);
  const std::string lock = dir / files::lockFileName("full.xls");

  RecordingHost host;
  host.target = target;
  host.sources = {dir / "needs.csv"};
  bool lockedAtStart = false;
  ASSERT_TRUE(modGather::GatherSheets(host, engines([&] { lockedAtStart = exists(lock); })))
      << host.messages.at(0).text;
  EXPECT_TRUE(lockedAtStart) << "the target stays locked for the office";
  EXPECT_FALSE(exists(lock));
  EXPECT_EQ(host.restarts, Names{messages::kOfficeName});
  EXPECT_EQ(host.progress, (std::vector<float>{0.0f, 100.0f})) << "emptied for the office's run";
  EXPECT_EQ(xlrd("s = b.sheet_by_name('needs')\n"
                 "print(s.row_values(1), b.format_map[b.xf_list[s.cell(1, 0).xf_index].format_key].format_str)\n"
                 "print(b.sheet_by_name('own').cell_value(0, 5))\n",
                 target),
            "[45306.0, 0.12] [$-411]yyyy/m/d\n5.0\n");

  // This engine alone refuses it.
  writeBytes(target, pristine);
  RecordingHost alone;
  alone.target = target;
  alone.sources = host.sources;
  EXPECT_FALSE(modGather::GatherSheets(alone, xls::nativeEngine({})));
  EXPECT_EQ(alone.messages.at(0).text, messages::failure(Failure::CopyFailed, Role::Source, dir / "needs.csv"));
  EXPECT_EQ(alone.restarts, Names{});
  EXPECT_TRUE(readBytes(target) == pristine);
}

// Readers take a workbook's last shared-string table, copies would add to
// its first: such a target is refused, by the default engines as by this
// engine alone, without an office.
TEST_F(EngineDetour, ATargetWithTwoStringTablesIsRefused) {
  const std::string own = dir / "own.xls", target = dir / "two.xls", source = dir / "s.xls";
  kit().makeXls(own, {{"t1", {{"A1", "mine"}}}});
  kit().makeXls(source, {{"s1", {{"A1", "copied"}}}});
  withSecondStringTable(own, target);
  ASSERT_EQ(xlrd("print(b.sheet_by_name('t1').cell_value(0, 0))\n", target), "other\n");
  const std::string pristine = readBytes(target);
  for (const auto& chosen : {engines(), xls::nativeEngine({})}) {
    RecordingHost host;
    host.target = target;
    host.sources = {source};
    EXPECT_FALSE(modGather::GatherSheets(host, chosen));
    EXPECT_EQ(host.messages.at(0).text, messages::failure(Failure::CannotOpen, Role::Target, target));
    EXPECT_EQ(host.restarts, Names{});
    EXPECT_TRUE(readBytes(target) == pristine);
  }
}

}  // namespace
}  // namespace velumar
