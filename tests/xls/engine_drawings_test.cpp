// Drawing ids through the job: LibreOffice writes a drawing without shapes
// on every sheet, and its copies take none of the target's 4,094 drawing
// ids; a target whose ids are all taken refuses a copy that needs one, by
// its name, without the office. Workbooks of the office and of POI, read
// back by POI (drawings) and xlrd.
#include <gtest/gtest.h>

#include "biff_ids.h"
#include "engine_choice.h"
#include "gather_messages.h"
#include "modGather.h"
#include "office_testkit.h"
#include "poi_kit.h"
#include "recording_host.h"
#include "workbook_file.h"
#include "xls_application.h"

namespace velumar {
namespace {

using testing::RecordingHost;
using namespace testkit;

xls::Bytes bytesOf(const std::string& path) {
  const std::string s = readBytes(path);
  return xls::Bytes(s.begin(), s.end());
}

class XlsDrawings : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }
  void SetUp() override {
    modGather::PositionMode = 1;
    modGather::NamingMode = 0;
  }
  // A workbook of the office's, every sheet with its drawing of no shape.
  std::string officeBook(const std::string& file, const BookSpec& book) {
    OfficeKit::instance().makeXls(dir / file, book);
    const auto written = xls::WorkbookFile::read(bytesOf(dir / file));
    for (const auto& sheet : written.sheets()) {
      std::size_t drawings = 0;
      for (const auto& r : sheet.records()) drawings += r.id == xls::rid::kMsoDrawing;
      EXPECT_EQ(drawings, 1u) << file << " " << sheet.name;
    }
    return dir / file;
  }
  // A workbook of POI's: one sheet with one rectangle.
  std::string shapeBook(const std::string& file) {
    EXPECT_EQ(runPoiKit({"new", "sheet", "shape", "shape", "0800000a", "08000040", "save", dir / file}), "");
    return dir / file;
  }
  bool gather(RecordingHost& host) {
    return modGather::GatherSheets(host, [this] { return xls::startApplication({prefix}); }, xls::kEngineName);
  }

  TempFolder dir;
  std::string prefix = uniquePrefix("xls-drawings");
};

// Copies of LibreOffice's sheets bring no drawing; the target's own keep
// theirs and a copy with a shape gets an id of its own.
TEST_F(XlsDrawings, ShapelessDrawingsAreLeftOutOfCopies) {
  RecordingHost host;
  host.target = officeBook("target.xls", {{"own", {{"A1", "1"}}}});
  host.sources = {officeBook("lo.xls", {{"a", {{"A1", "a"}}}, {"b", {{"B2", "2"}}}, {"c"}}), shapeBook("poi.xls")};
  ASSERT_TRUE(gather(host)) << host.messages.at(0).text;
  EXPECT_EQ(runPoiKit({"shapes", host.target}),
            "own dg=1\na none\nb none\nc none\nshape dg=2\n  fill=0800000a line=08000040\n");
  EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                      "print([(s.name, [c.value for r in s.get_rows() for c in r if c.value != ''])\n"
                      "       for s in b.sheets()])\n",
                      {host.target}),
            "[('own', [1.0]), ('a', ['a']), ('b', [2.0]), ('c', []), ('shape', [])]\n");
}

// A target of 4,094 drawings, each drawing id taken: the engine's own
// writer copies POI's sheet into it again and again.
std::string fullTarget(const std::string& path, const std::string& shapes) {
  auto target = xls::WorkbookFile::read(bytesOf(shapes));
  auto source = xls::WorkbookFile::read(bytesOf(shapes));
  for (int i = 2; i <= 4094; ++i) target.insertCopy(source, 0, target.sheets().size(), "d" + std::to_string(i), shapes);
  const xls::Bytes bytes = target.write();
  writeBytes(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

TEST_F(XlsDrawings, ATargetOutOfDrawingIdsTakesShapelessSheetsAndRefusesShapes) {
  const std::string full = fullTarget(dir / "full.xls", shapeBook("poi.xls"));
  const std::string lo = officeBook("lo.xls", {{"a", {{"A1", "a"}}}, {"b"}, {"c"}});

  // LibreOffice's sheets need no id: the job is this engine's and done.
  RecordingHost host;
  host.target = dir / "target.xls";
  writeBytes(host.target, readBytes(full));
  host.sources = {lo};
  ASSERT_TRUE(gather(host)) << host.messages.at(0).text;
  EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                      "print(b.nsheets, b.sheet_names()[-3:])\n", {host.target}),
            "4097 ['a', 'b', 'c']\n");

  // A sheet with a shape needs one: refused, naming the target, which stays
  // as it was; the office is not asked, as it would run out of ids too.
  RecordingHost refused;
  refused.target = host.target;
  refused.sources = {shapeBook("poi2.xls")};
  const std::string before = readBytes(refused.target);
  bool officeAsked = false;
  const sheets::ApplicationStarter office = [&]() -> std::unique_ptr<sheets::Application> {
    officeAsked = true;
    throw sheets::EngineError(sheets::Failure::EngineMissing, "");
  };
  EXPECT_FALSE(modGather::GatherSheets(refused, xls::defaultEngines(office, "office")));
  EXPECT_FALSE(officeAsked);
  ASSERT_EQ(refused.messages.size(), 1u);
  EXPECT_EQ(refused.messages[0].text,
            messages::failure(sheets::Failure::DrawingsFull, messages::Role::Target, refused.target));
  EXPECT_EQ(readBytes(refused.target), before);
}

}  // namespace
}  // namespace velumar
