// Shared strings as every reader takes them: a rich string with phonetic
// data (furigana) copied into targets whose own strings put the end of the
// SST record at every byte of it, each output read back by Apache POI, xlrd
// and the office.
#include <gtest/gtest.h>

#include "biff_ids.h"
#include "compound_file.h"
#include "modGather.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "shared_strings.h"
#include "xls_application.h"

namespace velumar {
namespace {

using namespace testkit;
using xls::Bytes;

xls::Bytes bytesOf(const std::string& path) {
  const std::string s = readBytes(path);
  return xls::Bytes(s.begin(), s.end());
}

// 漢字 in two runs, with かんじ as its phonetic text over both characters.
xls::SharedString furigana() {
  const std::u16string reading = u"かんじ";
  Bytes ext;
  xls::push16(ext, 1);  // reserved
  xls::push16(ext, static_cast<std::uint16_t>(4 + 6 + 2 * reading.size() + 6));
  xls::push16(ext, 0);       // the phonetic text's font
  xls::push16(ext, 0x0006);  // hiragana, left-aligned
  for (std::uint16_t v : {1, 3, 3}) xls::push16(ext, v);  // one run, cch twice
  for (char16_t c : reading) xls::push16(ext, c);
  for (std::uint16_t v : {0, 0, 2}) xls::push16(ext, v);  // the run: over characters 0 and 1
  return xls::makeSharedString(u"漢字", {{0, 0}, {1, 0}}, ext);
}

// The workbook with its shared strings replaced by `strings`, its sheets'
// positions moved with them.
Bytes withStrings(const Bytes& file, const std::vector<xls::SharedString>& strings) {
  xls::CompoundFile container = xls::CompoundFile::read(file);
  xls::Records records = xls::readRecords(*container.stream("Workbook"));
  std::size_t sst = 0;
  std::uint64_t position = 0;
  while (records[sst].id != xls::rid::kSst) position += records[sst++].streamSize();
  std::size_t end = sst + xls::continuedCount(records, sst, records.size(), xls::rid::kContinue);
  if (end < records.size() && records[end].id == xls::rid::kExtSst) ++end;
  std::int64_t delta = 0;
  for (std::size_t i = sst; i < end; ++i) delta -= static_cast<std::int64_t>(records[i].streamSize());
  auto table = xls::SharedStringTable::read({{xls::rid::kSst, Bytes(8, 0)}}, 0, nullptr);
  for (const auto& s : strings) table.add(s);
  table.countUses(static_cast<std::uint32_t>(strings.size()));
  const xls::Records written = table.write(position);
  for (const auto& r : written) delta += static_cast<std::int64_t>(r.streamSize());
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(sst), records.begin() + static_cast<std::ptrdiff_t>(end));
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(sst), written.begin(), written.end());
  for (auto& r : records)
    if (r.id == xls::rid::kBoundSheet) xls::put32(r.data, 0, static_cast<std::uint32_t>(xls::u32(r.data, 0) + delta));
  Bytes stream;
  xls::appendRecords(records, stream);
  *container.stream("Workbook") = stream;
  return container.write();
}

TEST(SharedStringsEndToEnd, PhoneticStringsAcrossTheRecordEndReadInEveryReader) {
  modGather::PositionMode = 0;
  modGather::NamingMode = 0;
  TempFolder dir;
  const xls::SharedString string = furigana();
  ASSERT_EQ(runPython("import sys, xlwt\nwb = xlwt.Workbook()\nws = wb.add_sheet('data')\n"
                      "ws.write(0, 0, 'placeholder')\nws.write(1, 0, 42)\nwb.save(sys.argv[1])\n",
                      {dir / "plain.xls"}),
            "");
  const Bytes source = withStrings(bytesOf(dir / "plain.xls"), {string});
  writeBytes(dir / "source.xls", std::string(source.begin(), source.end()));

  // Each target's one string ends where the copied string's byte k is to
  // stand at the end of the SST record: the record's 8 bytes of counts, the
  // string's 3 bytes of header and its characters (8,224 bytes in all).
  const std::size_t size = string.stored.size();
  std::string targets = "import sys, xlwt\nfor k, path in enumerate(sys.argv[1:]):\n"
                        "  wb = xlwt.Workbook()\n  wb.add_sheet('own').write(0, 0, 'f' * (8213 - k))\n"
                        "  wb.save(path)\n";
  std::vector<std::string> outputs;
  for (std::size_t k = 0; k <= size; ++k) outputs.push_back(dir / ("target" + std::to_string(k) + ".xls"));
  ASSERT_EQ(runPython(targets, outputs), "");

  const std::string prefix = uniquePrefix("xlsstrings");
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    testing::RecordingHost host;
    host.target = outputs[k];
    host.sources = {dir / "source.xls"};
    ASSERT_TRUE(modGather::GatherSheets(host, [&] { return xls::startApplication({prefix}); }, xls::kEngineName))
        << k << ": " << (host.messages.empty() ? "" : host.messages[0].text);
    // The target's string fills the record up to the copied one, which the
    // table holds as it was.
    const auto written = xls::readRecords(*xls::CompoundFile::read(bytesOf(outputs[k])).stream("Workbook"));
    std::size_t sst = 0;
    while (written[sst].id != xls::rid::kSst) ++sst;
    const auto table = xls::SharedStringTable::read(written, sst, nullptr);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(0).stored.size(), xls::kMaxRecordData - 8 - k) << k;
    EXPECT_EQ(table.at(1), string) << k;
  }

  // Every reader opens every output and finds the string in the copy.
  const std::string poi = runPoi(outputs);
  for (const auto& path : outputs)
    EXPECT_NE(poi.find("== " + path + "\nok\n"), std::string::npos) << poi.substr(poi.find("== " + path), 300);
  std::size_t found = 0;
  for (std::size_t at = poi.find("data!A1\t漢字\n"); at != std::string::npos; at = poi.find("data!A1\t漢字\n", at + 1))
    ++found;
  EXPECT_EQ(found, outputs.size());
  EXPECT_EQ(runPython("import sys, xlrd\nfor p in sys.argv[1:]:\n"
                      "  s = xlrd.open_workbook(p).sheet_by_name('data')\n"
                      "  if s.cell_value(0, 0) != '漢字' or s.cell_value(1, 0) != 42: print(p, s.row_values(0))\n",
                      outputs),
            "");
  for (const auto& path : outputs) EXPECT_EQ(OfficeKit::instance().read(path).sheet("data").cell("A1").shown, "漢字") << path;
  OfficeKit::shutdown();
}

}  // namespace
}  // namespace velumar
