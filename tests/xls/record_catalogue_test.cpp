// The record catalogue against the copy: every kind of record it has
// renumbered has a case in the sheet copies' table, in each substream it
// stands in, and every field a case sees change is one its kind holds; a
// kind copied as it is keeps every byte, whatever its data; a kind refused
// makes its sheet uncopyable, with what it belongs to.
#include "record_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "sheet_cases.h"

namespace velumar::xls {
namespace {

using namespace cases;

std::uint16_t holdsOf(Field field) {
  switch (field) {
    case Field::Xf:
      return holds::kXf;
    case Field::Sst:
      return holds::kString;
    case Field::Font:
      return holds::kFont;
    case Field::Format:
      return holds::kFormat;
    case Field::Colour:
      return holds::kColour;
    case Field::Ixti:
    case Field::Name:
      return holds::kFormula;
    case Field::Drawing:
    case Field::Shape:
      return holds::kShapes;
  }
  return 0;
}

bool renumbers(Copy copy) {
  switch (copy) {
    case Copy::kRenumbered:
    case Copy::kJoined:
    case Copy::kDrawing:
    case Copy::kObject:
    case Copy::kTextObject:
    case Copy::kSelection:
      return true;
    default:
      return false;
  }
}

std::vector<bool> substreamsOf(const RecordKind& kind) {
  std::vector<bool> in;
  if (kind.where != Where::kChart) in.push_back(false);
  if (kind.where != Where::kSheet) in.push_back(true);
  return in;
}

TEST(RecordCatalogue, NamesEachKindOnceAndSaysWhatItLeavesOrRefuses) {
  std::set<std::pair<std::uint16_t, bool>> seen;
  for (const RecordKind& kind : recordCatalogue()) {
    SCOPED_TRACE(kind.name);
    for (bool chart : substreamsOf(kind)) {
      EXPECT_TRUE(seen.insert({kind.id, chart}).second) << "listed twice";
      EXPECT_EQ(recordKind(kind.id, chart), &kind);
    }
    const bool byFunction =
        kind.copy == Copy::kRenumbered || kind.copy == Copy::kJoined || kind.copy == Copy::kObject;
    EXPECT_EQ(kind.renumber != nullptr, byFunction);
    if (kind.copy == Copy::kRefused) {
      EXPECT_NE(kind.note, nullptr);
    }
    // Indices into the workbook's tables left as they are: the note says why.
    if (kind.copy == Copy::kAsIs && (kind.holds & holds::kTables)) {
      EXPECT_NE(kind.note, nullptr);
    }
  }
  EXPECT_EQ(recordKind(0x1234, false), nullptr);
  EXPECT_EQ(recordKind(rid::kFontX, false), nullptr) << "a chart's record is none of a worksheet's";
}

TEST(RecordCatalogue, EveryKindItRenumbersChangesOnlyTheTablesItHolds) {
  std::set<std::pair<std::uint16_t, bool>> changed;  // kinds whose records a case sees change
  for (const Case& c : sheetCases()) {
    SCOPED_TRACE(c.what);
    std::vector<bool> chart{false};  // where each record of the case stands
    std::vector<bool> inChart;
    for (const Record& r : c.records) {
      if (r.id == rid::kBof) chart.push_back(true);
      inChart.push_back(chart.back());
      if (r.id == rid::kEof) chart.pop_back();
    }
    for (const Change& change : c.changes) {
      // What a CONTINUE record carries is the drawing's, or the record's it continues.
      std::size_t owner = change.record;
      while (owner > 0 && c.records[owner].id == rid::kContinue) --owner;
      const std::uint16_t id = change.field == Field::Drawing ? rid::kMsoDrawing : c.records[owner].id;
      const RecordKind* kind = recordKind(id, inChart[change.record]);
      ASSERT_NE(kind, nullptr) << "record " << change.record;
      EXPECT_TRUE(renumbers(kind->copy)) << kind->name;
      EXPECT_TRUE(kind->holds & holdsOf(change.field)) << kind->name << " changes a table it does not hold";
      changed.insert({id, inChart[change.record]});
    }
  }
  for (const RecordKind& kind : recordCatalogue()) {
    if (!renumbers(kind.copy)) continue;
    for (bool chart : substreamsOf(kind))
      EXPECT_TRUE(changed.count({kind.id, chart})) << kind.name << (chart ? " in a chart" : "") << " has no case";
  }
}

// One record of each kind the copy leaves alone, its data of no meaning.
Records sheetOfKindsLeftAlone(bool refused) {
  Records sheet{{rid::kBof, bofOf(bof::kWorksheet)}};
  Records chart{{rid::kBof, bofOf(bof::kChart)}};
  for (const RecordKind& kind : recordCatalogue()) {
    if (kind.copy != (refused ? Copy::kRefused : Copy::kAsIs)) continue;
    Bytes data(40);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(kind.id + 7 * i);
    if (kind.where != Where::kChart) sheet.push_back({kind.id, data});
    if (kind.where != Where::kSheet) chart.push_back({kind.id, data});
  }
  chart.push_back({rid::kEof, {}});
  sheet.insert(sheet.end(), chart.begin(), chart.end());
  sheet.push_back({rid::kEof, {}});
  return sheet;
}

TEST(RecordCatalogue, KindsLeftAloneKeepEveryByteAndKindsRefusedSayWhy) {
  std::vector<std::size_t> drawings;
  const Records alone = sheetOfKindsLeftAlone(false);
  EXPECT_EQ(stream(copySheet(alone, offsetMaps(&drawings))), stream(alone));
  EXPECT_EQ(uncopyable(alone), std::nullopt);
  EXPECT_EQ(uncopyable(stream(alone)), std::nullopt);

  for (const RecordKind& kind : recordCatalogue()) {
    if (kind.copy != Copy::kRefused) continue;
    for (bool chart : substreamsOf(kind)) {
      SCOPED_TRACE(std::string(kind.name) + (chart ? " in a chart" : ""));
      Records sheet{{rid::kBof, bofOf(bof::kWorksheet)}};
      if (chart) sheet.push_back({rid::kBof, bofOf(bof::kChart)});
      sheet.push_back({kind.id, Bytes(40)});
      if (chart) sheet.push_back({rid::kEof, {}});
      sheet.push_back({rid::kEof, {}});
      EXPECT_EQ(uncopyable(sheet), std::optional<std::string>(kind.note));
      EXPECT_EQ(uncopyable(stream(sheet)), std::optional<std::string>(kind.note));
    }
  }
  const Records refused = sheetOfKindsLeftAlone(true);
  EXPECT_EQ(stream(copySheet(refused, offsetMaps(&drawings))), stream(refused)) << "copySheet refuses nothing";
  EXPECT_TRUE(drawings.empty());
}

}  // namespace
}  // namespace velumar::xls
