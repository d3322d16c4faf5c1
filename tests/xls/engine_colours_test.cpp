// Palette colours through the job: a shape's fill and line follow its
// colour into the target's palette as its cells' colours do, the target's
// own shapes keep theirs, and a palette that Apache POI writes in front of
// the fonts is the workbook's palette, as target and as source. Workbooks of
// xlwt and POI, read back by xlrd (colours) and POI (drawings).
#include <algorithm>
#include <array>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "biff_ids.h"
#include "compound_file.h"
#include "modGather.h"
#include "office_testkit.h"
#include "poi_kit.h"
#include "recording_host.h"
#include "xls_application.h"

namespace velumar {
namespace {

using testing::RecordingHost;
using namespace testkit;

// The colours xlrd gives: for "icv:N" the palette's colour N, for
// "sheet:NAME" each non-empty cell's fill, row by row ("#rrggbb" each).
const char kColours[] = R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
def rgb(i):
  c = b.colour_map.get(i)
  return '#%02x%02x%02x' % c if c else str(c)
out = []
for a in sys.argv[2:]:
  kind, what = a.split(':', 1)
  if kind == 'icv':
    out.append(rgb(int(what)))
  else:
    s = b.sheet_by_name(what)
    out += [rgb(b.xf_list[s.cell_xf_index(r, c)].background.pattern_colour_index)
            for r in range(s.nrows) for c in range(s.ncols) if s.cell_value(r, c) != '']
print(' '.join(out))
)";

// A workbook of xlwt's: the palette colours given (index, r, g, b), one
// sheet whose cell A1 is filled with colour `fill`.
std::string xlwtScript(const std::string& sheet, const std::vector<std::array<int, 4>>& palette, int fill) {
  std::ostringstream s;
  s << "import sys, xlwt\nwb = xlwt.Workbook()\n";
  for (const auto& [i, r, g, b] : palette)
    s << "wb.set_colour_RGB(" << i << ", " << r << ", " << g << ", " << b << ")\n";
  s << "ws = wb.add_sheet('" << sheet << "')\n"
    << "ws.write(0, 0, 'filled', xlwt.easyxf('pattern: pattern solid, fore_colour " << fill << "'))\n"
    << "wb.save(sys.argv[1])\n";
  return s.str();
}

// What POI's model shows of each sheet's shapes: sheet name -> fill and
// line colours (OfficeArtCOLORREF, hex) of each shape in turn.
std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> shapesOf(const std::string& path) {
  std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> out;
  std::istringstream lines(runPoiKit({"shapes", path}));
  std::string sheet;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  fill=", 0) == 0)
      out[sheet].emplace_back(std::stoul(line.substr(7, 8), nullptr, 16), std::stoul(line.substr(21, 8), nullptr, 16));
    else
      sheet = line.substr(0, line.find(' ')), out[sheet];
  }
  return out;
}

// POI's workbook with its PALETTE moved from behind BOF to behind the last
// STYLE, where other writers put it (the globals keep their size: no
// position changes).
void movePaletteAmongTheFormats(const std::string& path) {
  const std::string file = readBytes(path);
  auto container = xls::CompoundFile::read(xls::Bytes(file.begin(), file.end()));
  xls::Bytes& stream = *container.stream("Workbook");
  xls::Records records = xls::readRecords(stream);
  const auto isPalette = [](const xls::Record& r) { return r.id == xls::rid::kPalette; };
  const auto palette = std::find_if(records.begin(), records.end(), isPalette);
  ASSERT_NE(palette, records.end());
  const xls::Record moved = *palette;
  records.erase(palette);
  const auto isStyle = [](const xls::Record& r) { return r.id == xls::rid::kStyle; };
  const auto lastStyle = std::find_if(records.rbegin(), records.rend(), isStyle);
  records.insert(lastStyle.base(), moved);
  stream.clear();
  xls::appendRecords(records, stream);
  const xls::Bytes written = container.write();
  writeBytes(path, std::string(written.begin(), written.end()));
}

std::size_t globalRecords(const std::string& path, std::uint16_t id) {
  const std::string file = readBytes(path);
  const auto container = xls::CompoundFile::read(xls::Bytes(file.begin(), file.end()));
  std::size_t n = 0;
  for (const auto& r : xls::readRecords(*container.stream("Workbook"))) {
    n += r.id == id;
    if (r.id == xls::rid::kEof) break;
  }
  return n;
}

class XlsColours : public ::testing::Test {
 protected:
  void SetUp() override {
    modGather::PositionMode = 1;
    modGather::NamingMode = 0;
  }
  std::string xlwtBook(const std::string& file, const std::string& script) {
    EXPECT_EQ(runPython(script, {dir / file}), "") << file;
    return dir / file;
  }
  std::string poi(const std::vector<std::string>& commands) {
    const std::string out = runPoiKit(commands);
    EXPECT_EQ(out, "");
    return commands.back();
  }
  void gather(RecordingHost& host) {
    ASSERT_TRUE(modGather::GatherSheets(host, [this] { return xls::startApplication({prefix}); }, xls::kEngineName))
        << (host.messages.empty() ? "" : host.messages[0].text);
  }
  std::string colours(const std::string& path, const std::vector<std::string>& what) {
    std::string out = runPython(kColours, [&] {
      std::vector<std::string> args = {path};
      args.insert(args.end(), what.begin(), what.end());
      return args;
    }());
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TempFolder dir;
  std::string prefix = uniquePrefix("xls-colours");
};

// A yellow shape stays yellow where the target's colour of its index is
// green; the target's own shape keeps its colour, which no cell of the
// target uses, when the palette takes in the source's yellow.
TEST_F(XlsColours, ShapesKeepTheirColoursThroughThePalettes) {
  const std::string yellow = "#fadc1e";
  const std::string source = poi({"new", "palette", "13", "fadc1e", "sheet", "shapes", "cell", "0", "0", "13",
                                  "shape", "0800000d", "0100000d", "save", dir / "src.xls"});
  // 61 is the first slot a merge gives away: its default colour is also 25's.
  const std::string target = poi({"new", "palette", "13", "109030", "sheet", "own", "cell", "0", "0", "13",
                                  "shape", "0800003d", "08000040", "save", dir / "target.xls"});
  movePaletteAmongTheFormats(source);
  movePaletteAmongTheFormats(target);
  ASSERT_EQ(colours(source, {"icv:13"}), yellow);
  ASSERT_EQ(colours(target, {"icv:13", "icv:61", "sheet:own"}), "#109030 #993366 #109030");

  RecordingHost host;
  host.target = target;
  host.sources = {source};
  gather(host);

  auto shapes = shapesOf(host.target);
  ASSERT_EQ(shapes["own"].size(), 1u);
  ASSERT_EQ(shapes["shapes"].size(), 1u);
  EXPECT_EQ(shapes["own"][0], std::make_pair(0x0800003Du, 0x08000040u));
  const auto [fill, line] = shapes["shapes"][0];
  EXPECT_EQ(fill & 0xFFFFFF00u, 0x08000000u);  // still palette indices, each of its own form
  EXPECT_EQ(line & 0xFFFF0000u, 0x01000000u);
  EXPECT_EQ(colours(host.target, {"icv:" + std::to_string(fill & 0xFF), "icv:" + std::to_string(line & 0xFFFF)}),
            yellow + " " + yellow);
  EXPECT_EQ(colours(host.target, {"icv:61", "sheet:own", "sheet:shapes"}), "#993366 #109030 " + yellow);
}

// Apache POI writes PALETTE straight behind BOF. As target, its colours are
// the workbook's and stay; the job writes no second PALETTE (xlrd refuses
// one). As source, its colours come along.
TEST_F(XlsColours, APaletteInFrontOfTheFontsIsTheWorkbooks) {
  const std::string poiTarget = poi({"new", "palette", "30", "109030", "sheet", "own", "cell", "0", "0", "30",
                                     "save", dir / "poi-target.xls"});
  const std::string poiSource = poi({"new", "palette", "13", "fadc1e", "palette", "40", "2060a0", "sheet", "poi",
                                     "cell", "0", "0", "13", "cell", "1", "0", "40", "save", dir / "poi-source.xls"});
  const std::string xlwtSource = xlwtBook("xlwt-source.xls", xlwtScript("xlwt", {{30, 200, 10, 10}}, 30));
  const std::string xlwtTarget = xlwtBook("xlwt-target.xls", xlwtScript("plain", {}, 2));
  ASSERT_EQ(globalRecords(poiTarget, xls::rid::kPalette), 1u);
  ASSERT_EQ(colours(poiTarget, {"sheet:own"}), "#109030");
  ASSERT_EQ(colours(poiSource, {"sheet:poi"}), "#fadc1e #2060a0");

  const struct {
    std::string target, source, copied, targetSheet, targetColours, copiedColours;
  } cases[] = {
      {poiTarget, xlwtSource, "xlwt", "own", "#109030", "#c80a0a"},
      {xlwtTarget, poiSource, "poi", "plain", "#ff0000", "#fadc1e #2060a0"},
      {poiTarget, poiSource, "poi", "own", "#109030", "#fadc1e #2060a0"},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.target = dir / ("into-" + c.copied + "-" + c.targetSheet + ".xls");
    writeBytes(host.target, readBytes(c.target));
    host.sources = {c.source};
    gather(host);
    EXPECT_EQ(globalRecords(host.target, xls::rid::kPalette), 1u) << host.target;
    EXPECT_EQ(colours(host.target, {"sheet:" + c.targetSheet}), c.targetColours) << host.target;
    EXPECT_EQ(colours(host.target, {"sheet:" + c.copied}), c.copiedColours) << host.target;
  }
}

}  // namespace
}  // namespace velumar
