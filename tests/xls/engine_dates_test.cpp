// Jobs between workbooks that count their dates from 1904 and from 1900, on
// this engine end to end: workbooks written by python3-xlwt, the target read
// back by xlrd, each date on its day, times and plain numbers as they were.
#include <cstdio>

#include <gtest/gtest.h>

#include "biff_ids.h"
#include "compound_file.h"
#include "modGather.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "workbook_file.h"
#include "xls_application.h"

namespace velumar {
namespace {

using testing::RecordingHost;
using namespace testkit;

// A workbook counting from the year given, one sheet of that name: dates in
// a user format, with a time no RK holds once moved into 1900 (and rows
// enough for several row blocks behind it), in a Japanese
// era format; a time of day; a plain number.
const char kBook[] = R"(
import sys, xlwt, datetime, struct
from xlwt import Cell
# Doubles as RKs where they fit, as Excel writes them.
integers = Cell.NumberCell.get_encoded_data
def encoded(self):
    bits = struct.unpack('<Q', struct.pack('<d', self.number))[0]
    if bits & 0x3FFFFFFFF or self.number == int(self.number): return integers(self)
    return 1, struct.unpack('<i', struct.pack('<I', bits >> 32))[0]
Cell.NumberCell.get_encoded_data = encoded
wb = xlwt.Workbook()
wb.dates_1904 = sys.argv[2] == '1904'
ws = wb.add_sheet(sys.argv[3])
ws.write(0, 0, datetime.date(2026, 12, 20), xlwt.easyxf(num_format_str='yyyy/m/d'))
ws.write(1, 0, datetime.datetime(2081, 12, 17, 3, 0), xlwt.easyxf(num_format_str='yyyy/m/d h:mm'))
ws.write(2, 0, datetime.date(2019, 5, 1), xlwt.easyxf(num_format_str='[$-411]ggge"年"m"月"d"日"'))
ws.write(3, 0, datetime.time(18, 0), xlwt.easyxf(num_format_str='h:mm'))
ws.write(4, 0, 45000, xlwt.easyxf(num_format_str='0'))
for r in range(5, 80): ws.write(r, 1, r)
wb.save(sys.argv[1])
)";

// The copied sheet's cells as xlrd reads them, dates in the target's count.
const char kRead[] = R"(
import sys, xlrd
b = xlrd.open_workbook(sys.argv[1])
s = b.sheet_by_name(sys.argv[2])
v = [s.cell_value(r, 0) for r in range(5)]
print(b.datemode, [xlrd.xldate_as_tuple(x, b.datemode) for x in v[:3]], v[3], v[4], s.nrows)
)";

xls::Bytes bytesOf(const std::string& path) {
  const std::string s = readBytes(path);
  return xls::Bytes(s.begin(), s.end());
}

// The records of a sheet that hold a cell of that row; every INDEX of the
// stream points at DBCELL records, and they at ROW records.
std::vector<std::uint16_t> cellRecordsOfRow(const std::string& path, const std::string& sheet, std::uint16_t row) {
  const auto book = xls::WorkbookFile::read(bytesOf(path));
  const auto container = xls::CompoundFile::read(bytesOf(path));
  const xls::Bytes& stream = *container.stream("Workbook");
  std::vector<std::uint16_t> kinds;
  for (const auto& s : book.sheets())
    for (const auto& r : s.records()) {
      if (r.id == xls::rid::kIndex)
        for (std::size_t p = 16; p + 4 <= r.data.size(); p += 4) {
          const std::uint32_t dbCell = xls::u32(r.data, p);
          EXPECT_EQ(xls::u16(stream, dbCell), xls::rid::kDbCell) << s.name;
          EXPECT_EQ(xls::u16(stream, dbCell - xls::u32(stream, dbCell + 4)), xls::rid::kRow) << s.name;
        }
      if (s.name == sheet && (r.id == xls::rid::kNumber || r.id == xls::rid::kRk) && xls::u16(r.data, 0) == row)
        kinds.push_back(r.id);
    }
  return kinds;
}

TEST(XlsEngineDates, ADateKeepsItsDayInATargetOfTheOtherCount) {
  const std::string expected = "[(2026, 12, 20, 0, 0, 0), (2081, 12, 17, 3, 0, 0), (2019, 5, 1, 0, 0, 0)] 0.75 45000.0 80\n";
  const struct {
    const char* source;
    const char* target;
  } cases[] = {{"1904", "1900"}, {"1900", "1904"}};
  for (const auto& c : cases) {
    TempFolder dir;
    RecordingHost host;
    host.target = dir / "target.xls";
    host.sources = {dir / "source.xls"};
    ASSERT_EQ(runPython(kBook, {host.target, c.target, "own"}), "");
    ASSERT_EQ(runPython(kBook, {host.sources[0], c.source, "dates"}), "");
    if (std::string(c.source) == "1904") {
      EXPECT_EQ(cellRecordsOfRow(host.sources[0], "dates", 1), std::vector<std::uint16_t>{xls::rid::kRk});
    }
    modGather::PositionMode = 1;
    const std::string prefix = uniquePrefix("xlsdates");
    ASSERT_TRUE(modGather::GatherSheets(host, [&] { return xls::startApplication({prefix}); }, xls::kEngineName))
        << (host.messages.empty() ? "" : host.messages[0].text);
    const std::string mode = std::string(c.target) == "1904" ? "1 " : "0 ";
    EXPECT_EQ(runPython(kRead, {host.target, "dates"}), mode + expected) << "from " << c.source;
    EXPECT_EQ(runPython(kRead, {host.target, "own"}), mode + expected) << "the target's own sheet";
    // 2081-12-17 03:00 is an RK in 1904 alone: from there it becomes a
    // NUMBER, the other way it is one already.
    EXPECT_EQ(cellRecordsOfRow(host.target, "dates", 1), std::vector<std::uint16_t>{xls::rid::kNumber});
  }
}

// A text file's dates are of 1900; in a target of 1904 they keep their day.
TEST(XlsEngineDates, ATextFileDateKeepsItsDayInATargetOf1904) {
  TempFolder dir;
  RecordingHost host;
  host.target = dir / "target.xls";
  host.sources = {dir / "dates.csv"};
  ASSERT_EQ(runPython(kBook, {host.target, "1904", "own"}), "");
  writeBytes(host.sources[0], "2026/12/20,18:00,45000\r\n");
  modGather::PositionMode = 1;
  const std::string prefix = uniquePrefix("xlsdates");
  ASSERT_TRUE(modGather::GatherSheets(host, [&] { return xls::startApplication({prefix}); }, xls::kEngineName))
      << (host.messages.empty() ? "" : host.messages[0].text);
  EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\ns = b.sheet_by_name('dates')\n"
                   "print(b.datemode, xlrd.xldate_as_tuple(s.cell_value(0, 0), 1), s.row_values(0)[1:])\n",
                   {host.target}),
            "1 (2026, 12, 20, 0, 0, 0) [0.75, 45000.0]\n");
}

}  // namespace
}  // namespace velumar
