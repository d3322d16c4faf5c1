// A target's workbook stream as written after copies: its shared strings,
// written once, stand where EXTSST says, and copies put in front of its
// sheets keep their order; a workbook made from its stream alone is written
// as a file of it. The workbooks are CSV sheets made in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "biff_ids.h"
#include "csv_workbook.h"
#include "shared_strings.h"
#include "spreadsheet.h"
#include "workbook_file.h"

namespace velumar::xls {
namespace {

WorkbookFile csvBook(const std::string& text, const std::string& name) {
  return WorkbookFile::read(csvWorkbookFile(text, name + ".csv", {name, 2024}));
}

std::string texts(int from, int count) {
  std::string csv;
  for (int i = from; i < from + count; ++i) csv += "text " + std::to_string(i) + ",テキスト" + std::to_string(i) + "\n";
  return csv;
}

TEST(WorkbookStream, SharedStringsStandWhereTheirIndexSays) {
  WorkbookFile target = csvBook(texts(0, 3000), "target");
  WorkbookFile source = csvBook(texts(2000, 3000), "source");
  target.insertCopy(source, 0, 0, "copy", "/tmp/source.csv");
  const Records records = readRecords(target.writeStream());

  std::uint64_t position = 0;
  std::size_t sst = 0;
  while (sst < records.size() && records[sst].id != rid::kSst) position += records[sst++].streamSize();
  ASSERT_LT(sst, records.size());
  std::size_t used = 0;
  const SharedStringTable table = SharedStringTable::read(records, sst, &used);
  EXPECT_EQ(table.size(), 10000u);
  // Written afresh where it stands, the table comes out the same, EXTSST included.
  const Records expected = table.write(position);
  ASSERT_LE(sst + expected.size(), records.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[sst + i].id, expected[i].id) << i;
    EXPECT_EQ(records[sst + i].data, expected[i].data) << i;
  }
  EXPECT_EQ(expected.back().id, rid::kExtSst);
}

TEST(WorkbookStream, AWorkbookMadeFromItsStreamIsWrittenAsAFileOfIt) {
  const Bytes stream = csvWorkbookStream(texts(0, 10), "made.csv", {"made", 2024});
  const WorkbookFile made = WorkbookFile::readStream(Bytes(stream));
  const WorkbookFile back = WorkbookFile::read(made.write());
  ASSERT_EQ(back.sheets().size(), 1u);
  EXPECT_EQ(back.sheets()[0].name, "made");
  EXPECT_EQ(back.writeStream(), stream);
}

TEST(WorkbookStream, CopiesPutInFrontKeepTheirOrder) {
  WorkbookFile target = csvBook("a\n", "target");
  std::vector<WorkbookFile> sources;
  for (int i = 0; i < 300; ++i) sources.push_back(csvBook(texts(i, 2), "s" + std::to_string(i)));
  for (int i = 0; i < 300; ++i) target.insertCopy(sources[i], 0, 0, "c" + std::to_string(i), "/tmp/s.csv");
  ASSERT_EQ(target.sheets().size(), 301u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(target.sheets()[i].name, "c" + std::to_string(299 - i));
  EXPECT_EQ(target.sheets().back().name, "target");

  // Read back, each copy is where it was put, with its own cells.
  const WorkbookFile back = WorkbookFile::read(target.write());
  ASSERT_EQ(back.sheets().size(), 301u);
  for (int i = 0; i < 300; i += 37) {
    EXPECT_EQ(back.sheets()[i].name, "c" + std::to_string(299 - i));
    EXPECT_EQ(back.sheets()[i].stream.size(), sources[299 - i].sheets()[0].stream.size());
  }
}

// Copies put in anywhere, here and there as a job of many positions would:
// each stands where it was put, is found by its id there, and is written
// there.
TEST(WorkbookStream, CopiesPutAnywhereStandWhereTheyWerePut) {
  WorkbookFile target = csvBook("a\n", "target");
  WorkbookFile source = csvBook(texts(0, 2), "s");
  std::vector<std::string> expected{"target"};
  std::uint32_t random = 12345;
  for (int i = 0; i < 200; ++i) {
    random = random * 1103515245 + 12345;
    // Runs at one place (in front, behind, after the last copy) between jumps.
    const std::size_t position =
        i % 50 < 10 ? 0 : i % 50 < 20 ? expected.size() : (random >> 8) % (expected.size() + 1);
    const std::string name = "c" + std::to_string(i);
    target.insertCopy(source, 0, position, name, "/tmp/s.csv");
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(position), name);
    const SheetList& sheets = target.sheets();
    ASSERT_EQ(sheets.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      ASSERT_EQ(sheets[k].name, expected[k]) << i << " " << k;
      ASSERT_EQ(sheets.indexOf(sheets[k].id), k) << i << " " << k;
    }
  }
  EXPECT_FALSE(target.sheets().indexOf(9999));
  const WorkbookFile back = WorkbookFile::read(target.write());
  ASSERT_EQ(back.sheets().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(back.sheets()[i].name, expected[i]) << i;
}

// A CSV source's sheet is never held: its copy is made from the file as the
// target is written, as from a copy of its records, and so is a second
// copy.
TEST(WorkbookStream, ACsvSourcesSheetIsMadeFromItsFileAsTheTargetIsWritten) {
  // Of many pieces, as a large file is read.
  const std::string text = texts(0, 20000) + "1,2.5,2024/1/15,x,-3\n";
  const std::string path = ::testing::TempDir() + "taken.csv";
  {
    std::ofstream(path, std::ios::binary) << text;
  }
  WorkbookFile copied = csvBook("a\n", "target"), made = csvBook("a\n", "target");
  WorkbookFile source = csvBook(text, "taken");
  WorkbookFile csv = readCsvWorkbook(path, path);
  copied.insertCopy(source, 0, 1, "taken", path);
  copied.insertCopy(source, 0, 0, "again", path);
  made.insertCopy(csv, 0, 1, "taken", path);
  made.insertCopy(csv, 0, 0, "again", path);
  EXPECT_EQ(made.writeStream(), copied.writeStream());
  // A file that changed since (its size kept) is refused, not written.
  {
    std::ofstream(path, std::ios::binary) << texts(0, 20000) + "1,2.5,2024/1/15,x,-4\n";
  }
  try {
    (void)made.writeStream();
    ADD_FAILURE() << "written from a changed file";
  } catch (const sheets::EngineError& e) {
    EXPECT_EQ(e.failure(), sheets::Failure::SourceChanged);
    EXPECT_TRUE(e.ofSource());
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace velumar::xls
