// Sheet copies: a sheet of every kind of record that holds an index, an
// embedded chart and a drawing split over several records, copied with maps
// that add a known offset; each copy must differ from its original in those
// fields alone. Broken records are refused, and so are sheets whose records
// copySheet does not know.
#include "sheet_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "biff_ids.h"
#include "sheet_cases.h"

namespace velumar::xls {
namespace {

using namespace cases;

TEST(SheetCopy, RenumbersEveryIndexAndNothingElse) {
  const std::vector<Case> cases = sheetCases();
  Records sheet{{rid::kBof, bofOf(bof::kWorksheet)}};
  for (const Case& c : cases) sheet.insert(sheet.end(), c.records.begin(), c.records.end());
  sheet.push_back({rid::kEof, {}});

  std::vector<std::size_t> drawings;
  const Records copy = copySheet(sheet, offsetMaps(&drawings));
  ASSERT_EQ(copy.size(), sheet.size());
  std::size_t at = 1;
  for (const Case& c : cases) {
    std::vector<Bytes> expected;
    for (const Record& r : c.records) expected.push_back(r.data);
    for (const Change& change : c.changes) apply(change, expected[change.record]);
    for (std::size_t k = 0; k < c.records.size(); ++k) {
      EXPECT_EQ(copy[at + k].id, c.records[k].id) << c.what << ", record " << k;
      EXPECT_EQ(copy[at + k].data, expected[k]) << c.what << ", record " << k;
    }
    at += c.records.size();
  }
  // The chart's drawing is a container of its own, handed over at the chart's EOF.
  EXPECT_EQ(drawings, (std::vector<std::size_t>{12, 56, 16}));
  EXPECT_EQ(stream(copySheet(sheet, CopyMaps{})), stream(sheet)) << "empty maps keep every byte";
}

// A sheet copied on its bytes is the same bytes as copySheet makes, the
// maps asked in the same order: each case alone, and all of them in one
// sheet (one drawing over many records, an embedded chart). What is not
// whole records from BOF to EOF, a sheet whose dates are shifted and one
// whose shapeless drawing the workbook's copy leaves out are left to
// copySheet, no map asked.
TEST(SheetCopy, OnItsBytesASheetCopiesAsOnItsRecords) {
  const auto sheetOf = [](const Records& inner, std::uint16_t kind = bof::kWorksheet) {
    Records sheet{{rid::kBof, bofOf(kind)}};
    sheet.insert(sheet.end(), inner.begin(), inner.end());
    sheet.push_back({rid::kEof, {}});
    return sheet;
  };
  std::vector<std::string> asked;
  std::vector<std::size_t> drawings;
  CopyMaps maps = offsetMaps(&drawings);
  const auto logged = [&](auto map, const char* what) {
    return [&asked, map, what](auto v) {
      asked.push_back(what + std::to_string(v));
      return map(v);
    };
  };
  maps.xf = logged(maps.xf, "xf ");
  maps.sharedString = logged(maps.sharedString, "sst ");
  maps.font = logged(maps.font, "font ");
  maps.colour = logged(maps.colour, "colour ");
  maps.drawing = [&, drawing = maps.drawing](std::span<std::uint8_t> d) {
    asked.push_back("drawing " + std::to_string(d.size()));
    return drawing(d);
  };
  const auto copiesAlike = [&](const Records& sheet, const std::string& what) {
    asked.clear();
    const auto onBytes = copySheetStream(stream(sheet), maps);
    const auto askedOnBytes = asked;
    asked.clear();
    const Bytes expected = stream(copySheet(sheet, maps));
    ASSERT_TRUE(onBytes) << what;
    EXPECT_EQ(*onBytes, expected) << what;
    EXPECT_EQ(askedOnBytes, asked) << what;
  };
  Records all;
  for (const Case& c : sheetCases()) {
    copiesAlike(sheetOf(c.records), c.what);
    all.insert(all.end(), c.records.begin(), c.records.end());
  }
  copiesAlike(sheetOf(all), "every case in one sheet");
  copiesAlike(sheetOf(all, bof::kChart), "a chart sheet");

  Bytes behindEof = stream(sheetOf(all));
  appendRecord({rid::kBlank, Bytes(6)}, behindEof);
  Bytes cut = stream(sheetOf(all));
  cut.resize(cut.size() - 3);
  CopyMaps shifting = maps;
  shifting.dayShift = 1462;
  shifting.isDate = [](std::uint16_t) { return true; };
  // A patriarch group alone: an SPGR container holding one SP whose FSP is the patriarch's.
  const Bytes shapeless = Build()
                              .w16(0x000F).w16(0xF002).w32(48)
                              .w16(0x0010).w16(0xF008).w32(8).w32(1).w32(1024)
                              .w16(0x000F).w16(0xF003).w32(24)
                              .w16(0x000F).w16(0xF004).w32(16)
                              .w16(0x0002).w16(0xF00A).w32(8).w32(1024).w32(0x0005)
                              .done();
  ASSERT_TRUE(DrawingGroup::shapeless(shapeless));
  asked.clear();
  EXPECT_EQ(copySheetStream(behindEof, maps), std::nullopt);
  EXPECT_EQ(copySheetStream(cut, maps), std::nullopt);
  EXPECT_EQ(copySheetStream(stream(sheetOf(all)), shifting), std::nullopt) << "dates shifted";
  EXPECT_EQ(copySheetStream(stream(sheetOf({{rid::kMsoDrawing, shapeless}})), maps), std::nullopt);
  EXPECT_TRUE(asked.empty());
  // A shapeless drawing that goes on in a CONTINUE record stays, and so does one of an embedded chart.
  copiesAlike(sheetOf({{rid::kMsoDrawing, shapeless}, {rid::kContinue, {}}}), "shapeless, continued");
  copiesAlike(sheetOf({{rid::kBof, bofOf(bof::kChart)}, {rid::kMsoDrawing, shapeless}, {rid::kEof, {}}}),
              "shapeless in a chart");
}

// A drawing over records of many sizes, far apart and near, is handed to
// its map whole and in order, and each of its bytes goes back where it
// stood, on the sheet's bytes as on its records.
TEST(SheetCopy, ADrawingOverManyRecordsIsSeenWholeAndPutBack) {
  const std::vector<std::size_t> pieces = {8224, 100, 5000, 4097, 1, 8000, 3000, 4096, 7000, 2};
  const std::vector<std::vector<std::size_t>> gaps = {{5000}, {3000, 3000, 3000}, {}, {10}, {8224, 8224},
                                                      {1},    {4096},             {4097}, {}};
  std::size_t total = 0;
  for (std::size_t size : pieces) total += size;
  Bytes drawing = drawingHeader(static_cast<std::uint32_t>(total - 8));
  for (std::size_t i = drawing.size(); i < total; ++i) drawing.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
  Records sheet{{rid::kBof, bofOf(bof::kWorksheet)}};
  std::size_t at = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    sheet.push_back({rid::kMsoDrawing, Bytes(drawing.begin() + at, drawing.begin() + at + pieces[k])});
    at += pieces[k];
    for (std::size_t size : k < gaps.size() ? gaps[k] : std::vector<std::size_t>{})
      sheet.push_back({rid::kNote, Bytes(size, static_cast<std::uint8_t>(size))});
  }
  sheet.push_back({rid::kEof, {}});

  std::vector<Bytes> seen;
  CopyMaps maps;
  maps.drawing = [&](std::span<std::uint8_t> d) -> ShapeIdMap {
    seen.emplace_back(d.begin(), d.end());
    for (std::size_t i = 8; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(d[i] + i);
    return [](std::uint32_t id) { return id; };
  };
  const auto onBytes = copySheetStream(stream(sheet), maps);
  const Bytes onRecords = stream(copySheet(sheet, maps));
  ASSERT_TRUE(onBytes);
  EXPECT_EQ(*onBytes, onRecords);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], drawing);
  EXPECT_EQ(seen[1], drawing);
  EXPECT_NE(onRecords, stream(sheet));
}

TEST(SheetCopy, BrokenRecordsAndIndicesBeyondTheirFields) {
  struct Broken {
    const char* what;
    Records records;
    bool limit;
  };
  const std::vector<Broken> broken = {
      {"LABELSST cut short", {{rid::kLabelSst, Build().w16(1).w16(2).w16(15).w16(0).done()}}, false},
      {"MULRK of a broken size", {{rid::kMulRk, Build().w16(1).w16(2).w16(15).w32(0).w16(0).w16(9).done()}}, false},
      {"RSTRING whose runs run beyond it",
       {{rid::kRString, Build().w16(1).w16(2).w16(15).w16(1).w8(0).text("a").w16(3).w16(0).w16(5).done()}},
       false},
      {"ROW with fGhostDirty and no format", {{rid::kRow, Build().w16(1).fill(10).w16(0x0080).done()}}, false},
      {"CF whose font block is cut",
       {{rid::kCf, Build().w8(1).w8(3).w16(0).w16(0).w32(1u << 26).w16(0).fill(40).done()}},
       false},
      {"TXO without its text", {{rid::kTxo, Build().w16(0).w16(0).fill(6).w16(5).w16(16).w16(0).done()}}, false},
      {"drawing container longer than its records", {{rid::kMsoDrawing, join(drawingHeader(40), Bytes(8))}}, false},
      {"drawing that is no container", {{rid::kMsoDrawing, Build().w16(0xF).w16(0xF003).w32(0).done()}}, false},
      {"row format beyond 12 bits", {{rid::kRow, Build().w16(1).fill(10).w16(0x0080).w16(0x0FF0).done()}}, true},
      {"palette index beyond 7 bits",
       {{rid::kSheetExt, Build().w16(rid::kSheetExt).w16(0).fill(8).w32(20).w32(0x7E).done()}},
       true},
  };
  CopyMaps maps;
  maps.xf = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + 0x20); };
  maps.colour = [](std::uint16_t v) { return static_cast<std::uint16_t>(v + 2); };
  for (const Broken& b : broken) {
    Records sheet{{rid::kBof, bofOf(bof::kWorksheet)}};
    sheet.insert(sheet.end(), b.records.begin(), b.records.end());
    sheet.push_back({rid::kEof, {}});
    if (b.limit)
      EXPECT_THROW(copySheet(sheet, maps), LimitError) << b.what;
    else
      EXPECT_THROW(copySheet(sheet, maps), FormatError) << b.what;
  }
  EXPECT_THROW(copySheet({{rid::kBof, bofOf(bof::kWorksheet)}, {rid::kBlank, Bytes(6)}}, maps), FormatError) << "no EOF";
  EXPECT_THROW(copySheet({{rid::kBlank, Bytes(6)}, {rid::kEof, {}}}, maps), FormatError) << "no BOF";
}

TEST(SheetCopy, UncopyableNamesWhatIsInTheWay) {
  const auto sheetOf = [](Records inner, std::uint16_t kind = bof::kWorksheet) {
    Records sheet{{rid::kBof, bofOf(kind)}};
    sheet.insert(sheet.end(), inner.begin(), inner.end());
    sheet.push_back({rid::kEof, {}});
    return sheet;
  };
  Records everyKind{{rid::kBof, bofOf(bof::kWorksheet)}};
  for (const Case& c : sheetCases()) everyKind.insert(everyKind.end(), c.records.begin(), c.records.end());
  everyKind.push_back({rid::kEof, {}});
  EXPECT_EQ(uncopyable(everyKind), std::nullopt);
  // A query table and a stray WINDOW1 hold no index either.
  EXPECT_EQ(uncopyable(sheetOf({{rid::kQsi, Bytes(20)}, {rid::kWindow1, Bytes(18)}})), std::nullopt);
  // A future record Excel itself passes on unknown: its own id in its
  // header, no cell reference, no alert. With either flag, or a header that
  // does not name it, it is refused.
  const auto future = [&](std::uint16_t id, std::uint16_t rt, std::uint16_t flags) {
    Bytes d = {static_cast<std::uint8_t>(rt), static_cast<std::uint8_t>(rt >> 8), static_cast<std::uint8_t>(flags), 0};
    d.resize(17);
    return sheetOf({{id, d}});
  };
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C8, 0)), std::nullopt);
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C8, 1)), std::optional<std::string>("record 0x08C8 is not known"));
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C8, 2)), std::optional<std::string>("record 0x08C8 is not known"));
  EXPECT_EQ(uncopyable(future(0x08C8, 0x08C9, 0)), std::optional<std::string>("record 0x08C8 is not known"));

  const struct {
    Records sheet;
    const char* reason;
  } refused[] = {
      {sheetOf({{rid::kSxView, Bytes(44)}}), "a pivot table"},
      {sheetOf({{rid::kFeatHdr11, Bytes(20)}}), "a table (list object)"},
      {sheetOf({{0x1234, Bytes(2)}}), "record 0x1234 is not known"},
      {sheetOf({{rid::kBof, bofOf(bof::kChart)}, {rid::kFont, Bytes(20)}, {rid::kEof, {}}}), "a chart with fonts of its own"},
      {sheetOf({{rid::kFontX, Bytes(2)}}), "record 0x1026 is not known"},  // a chart record outside a chart
      {sheetOf({}, bof::kMacroSheet), "not a worksheet or chart sheet"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(uncopyable(r.sheet), std::optional<std::string>(r.reason));
    EXPECT_EQ(uncopyable(stream(r.sheet)), std::optional<std::string>(r.reason)) << "on its bytes";
  }
  EXPECT_EQ(uncopyable(stream(everyKind)), std::nullopt);
  EXPECT_EQ(uncopyable(stream(future(0x08C8, 0x08C8, 0))), std::nullopt);
  Bytes behindEof = stream(everyKind);
  appendRecord({rid::kBlank, Bytes(6)}, behindEof);
  EXPECT_EQ(uncopyable(behindEof), std::optional<std::string>("records behind the sheet's EOF"));
}

}  // namespace
}  // namespace velumar::xls
