// A sheet's shape selection (MSODRAWINGSELECTION) copied into a target that
// has drawings of its own: the copy's shapes take new ids, and the
// selection must name them, not the source's ids, which in the target name
// shapes of another sheet or none. Sources and targets are Apache POI's,
// the selection planted in; the output is read back by the engine's reader
// (the ids) and by POI (the shapes of every sheet).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "biff_ids.h"
#include "compound_file.h"
#include "modGather.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "workbook_file.h"
#include "xls_application.h"

namespace velumar {
namespace {

using namespace testkit;

const char kPoiShapes[] = R"(
import java.io.*;
import org.apache.poi.hssf.usermodel.*;
public class PoiShapes {
  // Writes a[0] with one sheet per further argument "name:shapes", or reads
  // a[0] and prints each sheet's name and number of shapes.
  public static void main(String[] a) throws Exception {
    if (a.length == 1) {
      try (HSSFWorkbook wb = new HSSFWorkbook(new FileInputStream(a[0]))) {
        for (int i = 0; i < wb.getNumberOfSheets(); ++i) {
          HSSFPatriarch p = wb.getSheetAt(i).getDrawingPatriarch();
          System.out.print(wb.getSheetName(i) + ":" + (p == null ? 0 : p.getChildren().size()) + " ");
        }
      }
      return;
    }
    HSSFWorkbook wb = new HSSFWorkbook();
    for (int i = 1; i < a.length; ++i) {
      String[] sheet = a[i].split(":");
      HSSFSheet s = wb.createSheet(sheet[0]);
      s.createRow(0).createCell(0).setCellValue(sheet[0]);
      HSSFPatriarch p = s.createDrawingPatriarch();
      for (int k = 0; k < Integer.parseInt(sheet[1]); ++k)
        p.createSimpleShape(new HSSFClientAnchor(0, 0, 0, 0, (short) (2 * k), 2, (short) (2 * k + 1), 4))
            .setShapeType(HSSFSimpleShape.OBJECT_TYPE_RECTANGLE);
    }
    try (FileOutputStream out = new FileOutputStream(a[0])) { wb.write(out); }
  }
}
)";

std::string poi(const TempFolder& dir, const std::vector<std::string>& args) {
  writeBytes(dir / "PoiShapes.java", kPoiShapes);
  std::string command = "java -cp /usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                        "/usr/share/java/commons-codec.jar:/usr/share/java/commons-math3.jar " +
                        dir / "PoiShapes.java";
  for (const auto& a : args) command += " '" + a + "'";
  command += " > " + dir / "poi.out";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readBytes(dir / "poi.out");
}

xls::Bytes bytesOf(const std::string& path) {
  const std::string s = readBytes(path);
  return xls::Bytes(s.begin(), s.end());
}

// The ids of the shapes (FSP records) of the drawing in a sheet's own
// MSODRAWING records, the group of them all first.
std::vector<std::uint32_t> shapeIds(const xls::Records& sheet) {
  xls::Bytes drawing;
  int depth = 0;
  for (const auto& r : sheet) {
    depth += r.id == xls::rid::kBof;
    if (depth == 1 && r.id == xls::rid::kMsoDrawing) drawing.insert(drawing.end(), r.data.begin(), r.data.end());
    depth -= r.id == xls::rid::kEof;
  }
  std::vector<std::uint32_t> ids;
  const auto walk = [&](auto& self, std::size_t at, std::size_t end) -> void {
    while (at + 8 <= end) {
      const std::size_t body = at + 8, next = body + xls::u32(drawing, at + 4);
      if ((xls::u16(drawing, at) & 0xF) == 0xF)
        self(self, body, next);
      else if (xls::u16(drawing, at + 2) == xls::art::kFsp)
        ids.push_back(xls::u32(drawing, body));
      at = next;
    }
  };
  walk(walk, 0, drawing.size());
  return ids;
}

// The shape ids a sheet's MSODRAWINGSELECTION names: its focus, then every
// shape selected.
std::vector<std::uint32_t> selectedIds(const xls::Records& sheet) {
  for (const auto& r : sheet)
    if (r.id == xls::rid::kMsoDrawingSelection) {
      std::vector<std::uint32_t> ids;
      for (std::size_t at = 16; at + 4 <= r.data.size(); at += 4) ids.push_back(xls::u32(r.data, at));
      return ids;
    }
  return {};
}

// The workbook with a selection of `shapes` planted in front of its last
// sheet's WINDOW2 (behind its drawing): nothing after it has a position to move.
xls::Bytes withSelection(const xls::Bytes& file, const std::vector<std::uint32_t>& shapes) {
  auto container = xls::CompoundFile::read(file);
  xls::Bytes& stream = *container.stream("Workbook");
  xls::Records records = xls::readRecords(stream);
  xls::Bytes selection;
  xls::push16(selection, 0);
  xls::push16(selection, xls::art::kFdgsl);
  xls::push32(selection, static_cast<std::uint32_t>(12 + 4 * shapes.size()));
  xls::push32(selection, static_cast<std::uint32_t>(shapes.size()));
  xls::push32(selection, 0);
  xls::push32(selection, shapes.front());
  for (std::uint32_t s : shapes) xls::push32(selection, s);
  const auto window = std::find_if(records.rbegin(), records.rend(),
                                   [](const xls::Record& r) { return r.id == xls::rid::kWindow2; });
  records.insert(window.base() - 1, {xls::rid::kMsoDrawingSelection, selection});
  stream.clear();
  xls::appendRecords(records, stream);
  return container.write();
}

TEST(XlsShapeSelection, NamesTheCopysOwnShapes) {
  TempFolder dir;
  const std::string plain = dir / "plain.xls", source = dir / "source.xls";
  poi(dir, {plain, "s1:2", "s2:3"});
  const auto read = xls::WorkbookFile::read(bytesOf(plain));
  const std::vector<std::uint32_t> sourceShapes = shapeIds(read.sheets()[1].records());
  ASSERT_EQ(sourceShapes.size(), 4u);
  const xls::Bytes planted = withSelection(bytesOf(plain), {sourceShapes[2], sourceShapes[3]});
  writeBytes(source, std::string(planted.begin(), planted.end()));

  testing::RecordingHost host;
  host.target = dir / "target.xls";
  poi(dir, {host.target, "t1:4"});
  host.sources = {source};
  modGather::PositionMode = 1;
  modGather::NamingMode = 0;
  const std::string prefix = uniquePrefix("xls-selection");
  ASSERT_TRUE(modGather::GatherSheets(host, [&] { return xls::startApplication({prefix}); }, xls::kEngineName))
      << (host.messages.empty() ? "" : host.messages[0].text);

  const auto saved = xls::WorkbookFile::read(bytesOf(host.target));
  ASSERT_EQ(saved.sheets().size(), 3u);
  const auto& copy = saved.sheets()[2].records();
  const std::vector<std::uint32_t> shapes = shapeIds(copy), selected = selectedIds(copy);
  ASSERT_EQ(shapes.size(), 4u);
  EXPECT_EQ(selected, (std::vector<std::uint32_t>{shapes[2], shapes[2], shapes[3]}));
  EXPECT_NE(shapes, sourceShapes) << "the target's drawings leave the copy other ids";
  EXPECT_EQ(poi(dir, {host.target}), "t1:4 s1:2 s2:3 ");
  EXPECT_EQ(tempEntriesWith(prefix), std::vector<std::string>{});
}

}  // namespace
}  // namespace velumar
