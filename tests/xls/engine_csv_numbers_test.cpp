// A text file's numbers copied by this engine end to end, read back by
// xlrd: every value exactly as the file spells it, with its format, whether
// the sheet holds it as Excel does (an RK where one holds it, runs of them
// in a row one MULRK) or as a NUMBER where no RK does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biff_ids.h"
#include "modGather.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "workbook_file.h"
#include "xls_application.h"

namespace velumar {
namespace {

using testing::RecordingHost;
using namespace testkit;

// The kinds of cell records of each row of a sheet of the file, in order.
std::vector<std::vector<std::uint16_t>> cellRecords(const std::string& path, const std::string& sheet) {
  const std::string s = readBytes(path);
  const auto book = xls::WorkbookFile::read(xls::Bytes(s.begin(), s.end()));
  std::vector<std::vector<std::uint16_t>> rows;
  for (const auto& own : book.sheets()) {
    if (own.name != sheet) continue;
    for (const auto& r : own.records()) {
      if (r.id != xls::rid::kRk && r.id != xls::rid::kMulRk && r.id != xls::rid::kNumber &&
          r.id != xls::rid::kLabelSst)
        continue;
      const std::uint16_t row = xls::u16(r.data, 0);
      if (rows.size() <= row) rows.resize(row + 1u);
      rows[row].push_back(r.id);
    }
  }
  return rows;
}

TEST(XlsEngineCsvNumbers, EveryNumberKeepsItsValueAndFormatInTheSmallestRecordThatHoldsIt) {
  TempFolder dir;
  RecordingHost host;
  host.target = dir / "target.xls";
  host.sources = {dir / "numbers.csv"};
  ASSERT_EQ(runPython("import sys, xlwt\nb = xlwt.Workbook()\nb.add_sheet('own').write(0, 0, 1)\nb.save(sys.argv[1])\n",
                      {host.target}),
            "");
  // 30-bit integers at their ends, hundredths, halves, a date and a
  // percentage side by side; then numbers no RK holds exactly, and runs
  // broken by an empty field and a text.
  writeBytes(host.sources[0],
             "1,-536870912,536870911,12.34,-0.5,0.1,2024/1/15,50%,1e20,1e-5\r\n"
             "536870912,-536870913,3.14159,-0,,7,abc,8,1.15\r\n");
  modGather::PositionMode = 1;
  const std::string prefix = uniquePrefix("xlscsvnumbers");
  ASSERT_TRUE(modGather::GatherSheets(host, [&] { return xls::startApplication({prefix}); }, xls::kEngineName))
      << (host.messages.empty() ? "" : host.messages[0].text);
  EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
                      "s = b.sheet_by_name('numbers')\n"
                      "for r in range(s.nrows):\n"
                      "  print([(repr(c.value), b.format_map[b.xf_list[c.xf_index].format_key].format_str)\n"
                      "         for c in s.row(r) if c.ctype in (2, 3)])\n",
                      {host.target}),
            "[('1.0', 'General'), ('-536870912.0', 'General'), ('536870911.0', 'General'), ('12.34', 'General'), "
            "('-0.5', 'General'), ('0.1', 'General'), ('45306.0', '[$-411]yyyy/m/d'), ('0.5', '0%'), "
            "('1e+20', '0.00E+00'), ('1e-05', '0.00E+00')]\n"
            "[('536870912.0', 'General'), ('-536870913.0', 'General'), ('3.14159', 'General'), ('0.0', 'General'), "
            "('7.0', 'General'), ('8.0', 'General'), ('1.15', 'General')]\n");
  using namespace xls::rid;
  const std::vector<std::vector<std::uint16_t>> expected = {
      {kMulRk, kNumber, kNumber}, {kRk, kNumber, kNumber, kRk, kRk, kLabelSst, kMulRk}};
  EXPECT_EQ(cellRecords(host.target, "numbers"), expected);
}

}  // namespace
}  // namespace velumar
