// The window's first look at chosen files agrees with the engine's own
// choice: a file it sends to the office is one the engine refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compound_file.h"
#include "engine_choice.h"
#include "first_look.h"
#include "modGather.h"
#include "office_testkit.h"
#include "recording_host.h"

namespace velumar {
namespace {

TEST(FirstLook, OnlyWhatTheEngineRefusesLooksLikeTheOfficesWork) {
  testkit::TempFolder dir;
  auto& kit = testkit::OfficeKit::instance();
  kit.makeXls(dir / "plain.xls", {{"p", {{"A1", "1"}}}});
  kit.makeAs(dir / "new.xls", {{"n", {{"A1", "1"}}}}, "Calc MS Excel 2007 XML");
  testkit::writeBytes(dir / "text.xls", "not a workbook\n");
  testkit::writeBytes(dir / "list.csv", "1,2\n");
  testkit::writeBytes(dir / "short.xls", "\xD0\xCF");
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.xls").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.xls").c_str(), 0600), 0);
  testkit::OfficeKit::shutdown();
  // Excel 5.0/95 keeps its workbook as "Book", with a BOF of BIFF5.
  const auto compound = [&](const std::string& file, const std::string& stream) {
    xls::CompoundFile book;
    book.root.children.push_back({stream, false, {0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00}, {}, {}});
    const xls::Bytes bytes = book.write();
    testkit::writeBytes(dir / file, std::string(bytes.begin(), bytes.end()));
  };
  compound("excel95.xls", "Book");
  compound("biff5-named-workbook.xls", "Workbook");
  const struct {
    std::string file;
    bool office;
  } cases[] = {
      {"plain.xls", false}, {"new.xls", true}, {"text.xls", true}, {"excel95.xls", true}, {"biff5-named-workbook.xls", true},
      {"list.csv", false},  {"short.xls", true}, {"missing.xls", false},  // the job says what is wrong
      {"zero.xls", false},  {"fifo.xls", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(xls::surelyForTheOffice(dir / c.file), c.office);
    if (!c.office) continue;
    testing::RecordingHost host;
    host.target = dir / "plain.xls";
    host.sources = {dir / c.file};
    bool officeStarted = false;
    modGather::GatherSheets(host, xls::defaultEngines([&]() -> std::unique_ptr<sheets::Application> {
      officeStarted = true;
      return nullptr;
    }, "office"));
    EXPECT_TRUE(officeStarted);
  }
}

}  // namespace
}  // namespace velumar
