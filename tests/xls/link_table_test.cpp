// Link tables: read and written back as they were, sheet positions that
// follow the sheets, a copied sheet's references and names carried into
// another workbook, and damaged link records refused.
#include "link_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "biff_ids.h"

namespace velumar::xls {
namespace {

using Entry = std::array<std::uint16_t, 3>;  // SUPBOOK, first sheet, last sheet

Bytes words(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t v : values) push16(out, v);
  return out;
}

// Eight bits a character where every character fits, as Excel writes them.
void pushString(Bytes& out, const std::u16string& text) {
  const bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  push16(out, static_cast<std::uint16_t>(text.size()));
  out.push_back(wide ? 1 : 0);
  for (char16_t c : text) {
    if (wide)
      push16(out, c);
    else
      out.push_back(static_cast<std::uint8_t>(c));
  }
}

Record internalBook(std::uint16_t sheets) { return {rid::kSupBook, words({sheets, 0x0401})}; }

Record externalBook(const std::u16string& path, const std::vector<std::u16string>& sheets) {
  Bytes data = words({static_cast<std::uint16_t>(sheets.size())});
  pushString(data, path);
  for (const auto& sheet : sheets) pushString(data, sheet);
  return {rid::kSupBook, data};
}

Record externName(const std::string& text, std::uint16_t scope = 0) {
  Bytes data = words({0, scope, 0});
  data.push_back(static_cast<std::uint8_t>(text.size()));
  data.push_back(0);
  data.insert(data.end(), text.begin(), text.end());
  Bytes formula = words({2});  // cce, then #REF!
  formula.push_back(0x1C);
  formula.push_back(0x17);
  data.insert(data.end(), formula.begin(), formula.end());
  return {rid::kExternName, data};
}

Record externSheet(const std::vector<Entry>& entries) {
  Bytes data = words({static_cast<std::uint16_t>(entries.size())});
  for (const Entry& e : entries)
    for (std::uint16_t v : e) push16(data, v);
  return {rid::kExternSheet, data};
}

Bytes ref3d(std::uint16_t ixti, std::uint16_t row, std::uint16_t col) {
  Bytes out{0x3A};
  for (std::uint16_t v : {ixti, row, col}) push16(out, v);
  return out;
}
Bytes area3d(std::uint16_t ixti, std::uint16_t rowFirst = 0, std::uint16_t rowLast = 9, std::uint16_t colFirst = 0,
             std::uint16_t colLast = 3) {
  Bytes out{0x3B};
  for (std::uint16_t v : {ixti, rowFirst, rowLast, colFirst, colLast}) push16(out, v);
  return out;
}
Bytes ptgName(std::uint32_t index) {
  Bytes out{0x23};
  push32(out, index);
  return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A user's name, or a built-in one (Print_Area is 0x06) when `builtin` is set.
Record name(const std::string& text, std::uint16_t itab, const Bytes& rgce, int builtin = -1) {
  Bytes data = words({static_cast<std::uint16_t>(builtin >= 0 ? 0x20 : 0)});
  data.push_back(0);  // chKey
  data.push_back(static_cast<std::uint8_t>(builtin >= 0 ? 1 : text.size()));
  push16(data, static_cast<std::uint16_t>(rgce.size()));
  push16(data, 0);
  push16(data, itab);
  data.insert(data.end(), {0, 0, 0, 0, 0});
  if (builtin >= 0)
    data.push_back(static_cast<std::uint8_t>(builtin));
  else
    data.insert(data.end(), text.begin(), text.end());
  return {rid::kName, data + rgce};
}

Record formula(const Bytes& rgce) {
  Bytes data(20, 0);  // cell, format, result, flags, chn
  push16(data, static_cast<std::uint16_t>(rgce.size()));
  return {rid::kFormula, data + rgce};
}

// The globals of a workbook of `sheets` sheets with `links` behind COUNTRY.
Records globals(std::size_t sheets, const Records& links) {
  Records out{{rid::kBof, words({0x0600, 0x0005})}, {rid::kWindow1, Bytes(18)}};
  for (std::size_t i = 0; i < sheets; ++i) out.push_back({rid::kBoundSheet, Bytes(10)});
  out.push_back({0x008C, words({81, 81})});
  out.insert(out.end(), links.begin(), links.end());
  out.push_back({rid::kSst, Bytes(8)});
  out.push_back({rid::kEof, {}});
  return out;
}

std::vector<Entry> entriesOf(const Records& block) {
  for (const Record& r : block) {
    if (r.id != rid::kExternSheet) continue;
    std::vector<Entry> out;
    for (std::size_t i = 0; i < u16(r.data, 0); ++i)
      out.push_back({u16(r.data, 2 + 6 * i), u16(r.data, 4 + 6 * i), u16(r.data, 6 + 6 * i)});
    return out;
  }
  return {};
}

std::vector<Record> recordsOf(const Records& block, std::uint16_t id) {
  std::vector<Record> out;
  for (const Record& r : block)
    if (r.id == id) out.push_back(r);
  return out;
}

Bytes formulaOf(const Record& nameRecord) {
  const std::size_t cch = nameRecord.data[3];
  const std::size_t cce = u16(nameRecord.data, 4);
  return Bytes(nameRecord.data.begin() + 15 + static_cast<std::ptrdiff_t>(cch),
               nameRecord.data.begin() + 15 + static_cast<std::ptrdiff_t>(cch + cce));
}

TEST(LinkTable, RoundTripAndSheetsMovedOrRemoved) {
  const Records links{internalBook(3),
                      externalBook(u"\1other.xls", {u"X", u"Y"}),
                      externName("ext"),
                      {rid::kXct, words({1, 0})},
                      {rid::kCrn, Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
                      externSheet({{0, 0, 0}, {0, 1, 2}, {1, 1, 1}, {0, 0xFFFE, 0xFFFE}}),
                      name("Total", 0, area3d(1)),
                      name("", 2, area3d(0), 0x06),
                      {0x0894, Bytes(16)}};  // NAMECMT stays with its name
  const Records all = globals(3, links);
  const LinkTable table = LinkTable::read(all, {10, 11, 12});
  EXPECT_EQ(table.begin(), 6u);
  EXPECT_EQ(table.end(), 6u + links.size());
  EXPECT_FALSE(table.changed());
  const Records same = table.write({10, 11, 12});
  ASSERT_EQ(same.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(same[i].id, links[i].id) << i;
    EXPECT_EQ(same[i].data, links[i].data) << i;
  }

  // A sheet inserted in front shifts every position of this workbook's own
  // sheets; those of the other workbook stay.
  const Records moved = table.write({7, 10, 11, 12});
  EXPECT_EQ(recordsOf(moved, rid::kSupBook)[0].data, internalBook(4).data);
  EXPECT_EQ(entriesOf(moved), (std::vector<Entry>{{0, 1, 1}, {0, 2, 3}, {1, 1, 1}, {0, 0xFFFE, 0xFFFE}}));
  const auto names = recordsOf(moved, rid::kName);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(u16(names[0].data, 8), 0);
  EXPECT_EQ(u16(names[1].data, 8), 3);
  EXPECT_EQ(moved.size(), links.size());

  // Sheets moved to the back, one removed: references to it are deleted
  // references; a name local to a sheet that is gone has nowhere to be.
  EXPECT_EQ(entriesOf(table.write({12, 11, 10})),
            (std::vector<Entry>{{0, 2, 2}, {0, 1, 0}, {1, 1, 1}, {0, 0xFFFE, 0xFFFE}}));
  EXPECT_EQ(entriesOf(table.write({11, 12}))[0], (Entry{0, 0xFFFF, 0xFFFF}));
  EXPECT_THROW(table.write({10, 12}), std::invalid_argument);

  // A workbook without links gets its block behind COUNTRY.
  const LinkTable none = LinkTable::read(globals(2, {}), {1, 2});
  EXPECT_EQ(none.begin(), 5u);
  EXPECT_EQ(none.end(), 5u);
  EXPECT_TRUE(none.write({1, 2}).empty());
}

// An EXTERNSHEET of more entries than one record holds: written again (the
// sheets moved), every entry stands whole in its record, as Excel and
// LibreOffice write them.
// A workbook's names may be read as the stream bytes of their records
// rather than as records: the table is the same, and the globals with those
// bytes put back where they stood are the stream as read.
TEST(LinkTable, NamesReadAsStreamBytesAreTheSameTable) {
  Bytes longFormula;
  for (int i = 0; i < 1300; ++i) longFormula = longFormula + ref3d(0, static_cast<std::uint16_t>(i), 0);
  Record longName = name("Long", 0, longFormula);
  Records longRecords = splitContinued(rid::kName, longName.data, rid::kContinue);
  ASSERT_GT(longRecords.size(), 1u);
  Records links{internalBook(3), externSheet({{0, 0, 0}, {0, 1, 1}}), name("Local", 2, area3d(1)),
                {0x0894, Bytes(16)}, {rid::kContinue, Bytes(4)}};  // a NAMECMT and its CONTINUE
  links.insert(links.end(), longRecords.begin(), longRecords.end());
  links.push_back({0x00EF, Bytes(2)});  // a record of another kind between the names
  links.push_back(name("Third", 3, ref3d(1, 4, 4)));
  const Records all = globals(3, links);
  Bytes stream;
  appendRecords(all, stream);

  LinkTable::NameRuns runs;
  const Records others = LinkTable::readApartFromNames(stream, runs);
  EXPECT_EQ(others.size(), all.size() - (links.size() - 3));
  ASSERT_EQ(runs.runs.size(), 2u);
  const LinkTable fromBytes = LinkTable::read(others, {10, 11, 12}, std::move(runs));
  const LinkTable fromRecords = LinkTable::read(all, {10, 11, 12});
  for (const std::vector<SheetId>& order : {std::vector<SheetId>{10, 11, 12}, {7, 12, 10, 11}}) {
    const Records a = fromBytes.write(order), b = fromRecords.write(order);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].id == b[i].id && a[i].data == b[i].data) << i;
  }
  EXPECT_EQ(u16(recordsOf(fromBytes.write({7, 12, 10, 11}), rid::kName)[2].data, 8), 2);

  Bytes again;
  const auto asRead = fromBytes.namesAsRead();
  auto run = asRead.begin();
  for (std::size_t i = 0; i < others.size(); ++i) {
    for (; run != asRead.end() && run->first == i; ++run) again.insert(again.end(), run->second.begin(), run->second.end());
    appendRecord(others[i], again);
  }
  EXPECT_EQ(again, stream);

  // A stream cut inside a record is refused as readRecords refuses it.
  LinkTable::NameRuns cut;
  stream.resize(stream.size() - 2);
  EXPECT_THROW(LinkTable::readApartFromNames(stream, cut), FormatError);
}

TEST(LinkTable, LongExternSheetKeepsEveryEntryWhole) {
  constexpr std::size_t kEntries = 3000;
  Bytes data = words({kEntries});
  for (std::size_t i = 0; i < kEntries; ++i)
    for (std::uint16_t v : {std::uint16_t{0}, static_cast<std::uint16_t>(i % 3), static_cast<std::uint16_t>(i % 3)})
      push16(data, v);
  ContinuedWriter in(rid::kExternSheet, rid::kContinue);
  in.whole(std::span(data).first(2));
  in.items(std::span(data).subspan(2), 6);
  Records links = in.take();
  links.insert(links.begin(), internalBook(3));
  const LinkTable table = LinkTable::read(globals(3, links), {10, 11, 12});

  const Records block = table.write({12, 11, 10});
  std::vector<Record> pieces;
  for (std::size_t i = 0; i < block.size(); ++i)
    if (block[i].id == rid::kExternSheet)
      for (std::size_t k = i; k < block.size() && (k == i || block[k].id == rid::kContinue); ++k) pieces.push_back(block[k]);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].data.size(), 2 + 1370 * 6u);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    EXPECT_LE(pieces[k].data.size(), kMaxRecordData);
    EXPECT_EQ((pieces[k].data.size() - (k == 0 ? 2 : 0)) % 6, 0u) << k;
  }
  const std::vector<Entry> entries = entriesOf({{rid::kExternSheet, joinContinued(pieces, 0, nullptr, rid::kContinue)}});
  ASSERT_EQ(entries.size(), kEntries);
  for (std::size_t i = 0; i < kEntries; i += 499)
    EXPECT_EQ(entries[i], (Entry{0, static_cast<std::uint16_t>(2 - i % 3), static_cast<std::uint16_t>(2 - i % 3)}));
}

TEST(LinkTable, EncodedPaths) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"/data/in/src.xls", u"\1\2data\3in\3src.xls"},
      {"C:\\dir\\a.xls", u"\1\1C\3dir\3a.xls"},
      {"\\\\srv\\share\\a.xls", u"\1\1@srv\3share\3a.xls"},
      {"sub/a.xls", u"\1sub\3a.xls"},
      {"../up/./a.xls", u"\1\4up\3a.xls"},
      {"/home/利用者/売上.xls", u"\1\2home\3利用者\3売上.xls"},
  };
  for (const auto& [path, encoded] : cases) EXPECT_EQ(encodeVirtualPath(path), encoded) << path;
}

// The source: sheets 10, 11, 12 ("S1", "S2", "S3"); sheet 11 is copied.
Records sourceLinks() {
  return {internalBook(3),
          externalBook(u"\1other.xls", {u"X", u"Y"}),
          externName("ext"),
          externName("fresh"),
          externSheet({{0, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 0, 2}, {0, 0xFFFE, 0xFFFE}}),
          name("Rate", 0, ref3d(1, 0, 0)),
          name("Tax", 0, ref3d(0, 4, 4) + ptgName(1) + Bytes{0x05}),  // S2!E5 * Rate
          name("", 2, area3d(0), 0x06),                               // S2's print area
          name("Mine", 1, ref3d(1, 1, 1)),                            // S1's own
          name("Own", 2, ref3d(0, 2, 2) + ptgName(2))};
}

TEST(LinkTable, AdoptSheetRenumbersIntoTheTarget) {
  const LinkTable source = LinkTable::read(globals(3, sourceLinks()), {10, 11, 12});
  // The target: sheets 1 and 2, already linked to other.xls (Y only) and to
  // a name "RATE".
  LinkTable target = LinkTable::read(globals(2, {internalBook(2),
                                                 externalBook(u"\1OTHER.xls", {u"Y"}),
                                                 externName("EXT"),
                                                 {rid::kXct, words({0, 0})},
                                                 externSheet({{0, 0, 0}, {1, 0, 0}}),
                                                 name("RATE", 0, ref3d(0, 0, 0))}),
                                     {1, 2});
  const std::vector<std::string> sheetNames{"S1", "S2", "S3"};
  const TokenMap map = target.adoptSheet(source, 11, 99, "/data/src.xls", sheetNames);
  EXPECT_TRUE(target.changed());

  EXPECT_EQ(map.externSheet(2), 1);  // other.xls Y: the target's own entry
  // Rate keeps its meaning as a name of the copy's own; the target's RATE stays.
  const std::uint32_t rate = map.name(1);
  EXPECT_NE(rate, 1u);
  const std::uint16_t self = map.externSheet(0);
  const std::uint16_t otherSheet = map.externSheet(1);
  const std::uint16_t otherFile = map.externSheet(3);
  const std::uint16_t range = map.externSheet(4);
  EXPECT_EQ(map.externalName(2, 1), (std::pair<std::uint16_t, std::uint32_t>{1, 1}));  // shared as EXT
  EXPECT_EQ(map.externalName(2, 2), (std::pair<std::uint16_t, std::uint32_t>{1, 2}));  // added
  const std::uint32_t tax = map.name(2);
  EXPECT_EQ(map.name(2), tax);
  // A function of the source's own macros: a NAME reached through the workbook's own SUPBOOK.
  const auto [macroBook, macro] = map.externalName(5, 1);
  EXPECT_EQ(macro, rate);
  EXPECT_THROW(map.externSheet(6), FormatError);
  EXPECT_THROW(map.name(0), FormatError);
  EXPECT_THROW(map.name(11), FormatError);
  EXPECT_THROW(map.externalName(2, 3), FormatError);

  const Records block = target.write({1, 2, 99});
  const auto books = recordsOf(block, rid::kSupBook);
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0].data, internalBook(3).data);
  EXPECT_EQ(books[1].data, externalBook(u"\1OTHER.xls", {u"Y", u"X"}).data);  // X added behind
  EXPECT_EQ(books[2].data, externalBook(u"\1\2data\3src.xls", {u"S1", u"S2", u"S3"}).data);
  std::vector<Entry> entries{{0, 0, 0}, {1, 0, 0}};
  entries.resize(7);
  entries[macroBook] = {0, 0xFFFE, 0xFFFE};
  entries[self] = {0, 2, 2};
  entries[otherSheet] = {2, 0, 0};
  entries[otherFile] = {1, 1, 1};
  entries[range] = {2, 0, 2};  // a range over the source's sheets stays a range in the source
  EXPECT_EQ(entriesOf(block), entries);

  // The new external name sits with the other one, in front of the cached values.
  const auto at = [&](std::uint16_t id, std::size_t nth) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < block.size(); ++i)
      if (block[i].id == id && seen++ == nth) return i;
    return block.size();
  };
  EXPECT_EQ(at(rid::kExternName, 1), at(rid::kExternName, 0) + 1);
  EXPECT_LT(at(rid::kExternName, 1), at(rid::kXct, 0));

  // RATE, then the copy's own names at once (print area, Own), then Tax
  // and Rate carried over as the formulas asked for them; S1's name stays
  // behind.
  const auto names = recordsOf(block, rid::kName);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(tax, 4u);
  EXPECT_EQ(rate, 5u);
  EXPECT_EQ(names[1].data[15], 0x06);
  EXPECT_EQ(u16(names[1].data, 8), 3);
  EXPECT_EQ(formulaOf(names[1]), area3d(self));
  EXPECT_EQ(u16(names[2].data, 8), 3);
  EXPECT_EQ(formulaOf(names[2]), ref3d(self, 2, 2) + ptgName(4));  // Own uses Tax
  EXPECT_EQ(u16(names[3].data, 8), 0);
  EXPECT_EQ(formulaOf(names[3]), ref3d(self, 4, 4) + ptgName(rate) + Bytes{0x05});
  EXPECT_EQ(u16(names[4].data, 8), 3);
  EXPECT_EQ(formulaOf(names[4]), ref3d(otherSheet, 0, 0));
  EXPECT_EQ(formulaOf(names[0]), ref3d(0, 0, 0));

  // A second sheet of the same source shares its workbook entry.
  const TokenMap next = target.adoptSheet(source, 12, 100, "/data/src.xls", sheetNames);
  EXPECT_EQ(next.externSheet(1), otherSheet);
  const std::uint16_t toS2 = next.externSheet(0);
  const Records again = target.write({1, 2, 99, 100});
  EXPECT_EQ(recordsOf(again, rid::kSupBook).size(), 3u);
  EXPECT_EQ(entriesOf(again).at(toS2), (Entry{2, 1, 1}));
  EXPECT_EQ(recordsOf(again, rid::kSupBook)[0].data, internalBook(4).data);
}

TEST(LinkTable, CachesTheSourceCellsTheCopysFormulasReach) {
  const LinkTable source = LinkTable::read(globals(3, sourceLinks()), {10, 11, 12});
  LinkTable target = LinkTable::read(
      globals(1, {internalBook(1), externalBook(u"\1other.xls", {u"X", u"Y"}), externSheet({{1, 0, 0}})}), {1});
  const TokenMap map = target.adoptSheet(source, 11, 99, "/data/src.xls", {"S1", "S2", "S3"});
  const std::uint16_t s1 = map.externSheet(1), other = map.externSheet(3);
  const Record cell = formula(ref3d(s1, 4, 2) + area3d(s1, 0, 1, 0, 1) + ref3d(other, 0, 0) + Bytes{0x03, 0x03});

  std::vector<std::pair<std::size_t, std::pair<int, int>>> asked;
  const SourceCells read = [&](std::size_t sheet, std::uint16_t row, std::uint16_t col) {
    asked.push_back({sheet, {row, col}});
    CachedValue value;
    using Kind = CachedValue::Kind;
    if (row == 0 && col == 0) value = {Kind::Number, 1.5, "", 0};
    if (row == 1 && col == 0) value = {Kind::Text, 0, "ab", 0};
    if (row == 1 && col == 1) value = {Kind::Boolean, 0, "", 1};
    if (row == 4) value = {Kind::Error, 0, "", 0x07};
    return value;
  };
  target.cacheSourceCells({cell, cell}, "/data/src.xls", read);
  // C5 and A1:B2 of S1, each once; nothing of other.xls, which keeps its own cache.
  EXPECT_EQ(asked, (decltype(asked){{0, {4, 2}}, {0, {0, 0}}, {0, {0, 1}}, {0, {1, 0}}, {0, {1, 1}}}));

  const Records block = target.write({1, 99});
  ASSERT_GT(block.size(), 8u);  // three SUPBOOKs, the XCT, three CRNs, EXTERNSHEET, names
  EXPECT_EQ(block[2].id, rid::kSupBook);
  EXPECT_EQ(block[3].data, words({3, 0}));
  EXPECT_EQ(block[4].data, (Bytes{0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(block[5].data, (Bytes{1, 0, 1, 0, 0x02, 2, 0, 1, 'a', 0, 'b', 0, 0x04, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(block[6].data, (Bytes{2, 2, 4, 0, 0x10, 0x07, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(block[7].id, rid::kExternSheet);

  // A longer text is cached as its first 255 UTF-16 units, or 254 where the
  // 255th begins a surrogate pair.
  const std::pair<std::string, std::size_t> texts[] = {{std::string(300, 'x'), 255},
                                                       {std::string(254, 'x') + "𠮷" + std::string(44, 'y'), 254}};
  for (const auto& [text, kept] : texts) {
    LinkTable one = LinkTable::read(globals(1, {}), {1});
    const TokenMap m = one.adoptSheet(source, 11, 99, "/data/src.xls", {"S1", "S2", "S3"});
    one.cacheSourceCells({formula(ref3d(m.externSheet(1), 0, 0))}, "/data/src.xls",
                         [&](std::size_t, std::uint16_t, std::uint16_t) {
                           return CachedValue{CachedValue::Kind::Text, 0, text, 0};
                         });
    const auto crn = recordsOf(one.write({1, 99}), rid::kCrn);
    ASSERT_EQ(crn.size(), 1u);
    EXPECT_EQ(u16(crn[0].data, 5), kept);
    ASSERT_EQ(crn[0].data.size(), 8 + 2 * kept);
    EXPECT_EQ(u16(crn[0].data, 8 + 2 * (kept - 1)), u'x');
  }
}

Bytes number(double value) {
  Bytes out{0x1F};
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

// The text, sheet (itab) and formula of each NAME record.
std::vector<std::tuple<std::string, std::uint16_t, Bytes>> namesOf(const Records& block) {
  std::vector<std::tuple<std::string, std::uint16_t, Bytes>> out;
  for (const Record& r : recordsOf(block, rid::kName))
    out.emplace_back(std::string(r.data.begin() + 15, r.data.begin() + 15 + r.data[3]), u16(r.data, 8), formulaOf(r));
  return out;
}

// The names Excel copies with a sheet into another workbook: the sheet's
// own names, and the workbook's names that refer to it, used or not. Where
// the target has a name of the same text, the copy keeps its meaning by a
// name of its own, unless both mean the same value or name a function.
TEST(LinkTable, NamesComeWithTheirSheetAndKeepTheirMeaning) {
  Record function = name("Fn", 0, {});
  put16(function.data, 0, 0x000E);  // a macro's function
  Record theirFunction = function;
  theirFunction.data[15] = 'F', theirFunction.data[16] = 'N';
  Record external = externName("Ext");  // other.xls!Ext: Y!B3, as Excel writes it (both sheet indices)
  external.data.resize(external.data.size() - 4);
  external.data.insert(external.data.end(), {9, 0, 0x3A, 1, 0, 1, 0, 2, 0, 1, 0});
  const LinkTable source = LinkTable::read(
      globals(3, {internalBook(3), externalBook(u"\1other.xls", {u"X", u"Y"}), external,
                  externSheet({{0, 1, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 2}}),
                  name("Unused", 0, area3d(0)),         // 1: the sheet's range, used by nothing
                  name("Elsewhere", 0, ref3d(1, 0, 0)),  // 2: another sheet's cell
                  name("Rate", 0, ref3d(0, 0, 0)),       // 3: the sheet's A1; the target has a RATE
                  name("Pi", 0, number(3.14)),           // 4: the target's PI is the same
                  name("Half", 0, number(0.5)),          // 5: the target's HALF is another value
                  name("Mine", 2, ref3d(0, 1, 1)),       // 6: the sheet's own
                  name("Mine", 0, ref3d(0, 2, 2)),       // 7: a global of the same text
                  function,                              // 8
                  name("Span", 0, ref3d(3, 0, 0))}),     // 9: over three sheets
      {10, 11, 12});
  LinkTable target = LinkTable::read(
      globals(1, {internalBook(1), externalBook(u"\1other.xls", {u"Y"}), externSheet({{0, 0, 0}, {1, 0, 0}}),
                  name("RATE", 0, ref3d(0, 0, 0)), name("PI", 0, number(3.14)), name("HALF", 0, number(0.25)),
                  name("MINE", 0, ref3d(0, 5, 5)), theirFunction}),
      {1});
  const TokenMap map = target.adoptSheet(source, 11, 99, "/data/src.xls", {"S1", "Data", "S3"});
  const std::uint16_t self = map.externSheet(0);
  EXPECT_EQ(map.name(4), 2u);  // PI
  EXPECT_EQ(map.name(7), 4u);  // MINE: the copy's Mine is its own
  EXPECT_EQ(map.name(8), 5u);  // FN
  EXPECT_EQ(map.name(3), 8u);  // the copy's Rate
  EXPECT_EQ(map.name(5), 9u);  // the copy's Half
  EXPECT_EQ(map.name(6), 6u);
  const auto [book, ext] = map.externalName(2, 1);
  EXPECT_EQ(book, 1);  // the target's entry for other.xls Y

  const Records block = target.write({1, 99});
  using N = std::tuple<std::string, std::uint16_t, Bytes>;
  EXPECT_EQ(namesOf(block), (std::vector<N>{{"RATE", 0, ref3d(0, 0, 0)},
                                            {"PI", 0, number(3.14)},
                                            {"HALF", 0, number(0.25)},
                                            {"MINE", 0, ref3d(0, 5, 5)},
                                            {"FN", 0, {}},
                                            {"Mine", 2, ref3d(self, 1, 1)},
                                            {"Unused", 0, area3d(self)},
                                            {"Rate", 2, ref3d(self, 0, 0)},
                                            {"Half", 2, number(0.5)}}));
  // The external name carried into the target's other.xls, whose sheet Y is
  // its first: the formula's sheet indices follow.
  const auto names = recordsOf(block, rid::kExternName);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(ext, 1u);
  EXPECT_EQ(Bytes(names[0].data.end() - 11, names[0].data.end()), (Bytes{9, 0, 0x3A, 0, 0, 0, 0, 2, 0, 1, 0}));

  // Another sheet of the source takes a name carried with the first as the
  // target's; Rate, the target's own there, is again a name of the copy's.
  const TokenMap next = target.adoptSheet(source, 12, 100, "/data/src.xls", {"S1", "Data", "S3"});
  EXPECT_EQ(next.name(1), 7u);
  EXPECT_EQ(next.name(3), 10u);
  EXPECT_EQ(std::get<1>(namesOf(target.write({1, 99, 100})).back()), 3);
}

// A source of 300 sheets with long Japanese names: the SUPBOOK made for it
// runs into CONTINUE records, and reads back name for name.
TEST(LinkTable, LongExternalBookRunsIntoContinueRecords) {
  std::vector<std::string> sheetNames;
  std::vector<SheetId> ids;
  for (int i = 0; i < 300; ++i) {
    sheetNames.push_back("売上明細シート第" + std::to_string(1000 + i) + "号の集計表");
    ids.push_back(static_cast<SheetId>(i + 1));
  }
  const LinkTable source = LinkTable::read(globals(300, {internalBook(300), externSheet({{0, 250, 250}})}), ids);
  LinkTable first = LinkTable::read(globals(1, {}), {1});
  const std::uint16_t ixti = first.adoptSheet(source, 1, 2, "/data/big.xls", sheetNames).externSheet(0);
  const Records block = first.write({1, 2});
  ASSERT_GT(block.size(), 3u);
  EXPECT_EQ(block[1].id, rid::kSupBook);
  EXPECT_EQ(block[2].id, rid::kContinue);
  for (const Record& r : block) EXPECT_LE(r.data.size(), kMaxRecordData);

  // Read back, the long book's sheet 250 is found by name in a workbook
  // that knows the same file with that one sheet only.
  const LinkTable reread = LinkTable::read(globals(2, block), {1, 2});
  const std::u16string path = u"\1\2data\3big.xls";
  LinkTable second = LinkTable::read(
      globals(1, {internalBook(1), externalBook(path, {u"売上明細シート第1250号の集計表"}), externSheet({{1, 0, 0}})}),
      {1});
  EXPECT_EQ(second.adoptSheet(reread, 1, 5, "/data/t.xls", {"A", "B"}).externSheet(ixti), 0);
  EXPECT_FALSE(second.changed());

  // Excel splits a string inside its characters, the CONTINUE repeating the
  // flags byte, which may widen the rest.
  Record head = externalBook(u"\1b.xls", {u"First", u"ABCD"});
  head.data.resize(head.data.size() - 2);
  const Record rest{rid::kContinue, {0x01, 'C', 0, 'D', 0}};
  const LinkTable split = LinkTable::read(globals(1, {internalBook(1), head, rest, externSheet({{1, 1, 1}})}), {1});
  LinkTable third = LinkTable::read(
      globals(1, {internalBook(1), externalBook(u"\1B.xls", {u"abcd"}), externSheet({{1, 0, 0}})}), {1});
  EXPECT_EQ(third.adoptSheet(split, 1, 5, "/data/t.xls", {"A"}).externSheet(0), 0);
  EXPECT_FALSE(third.changed());
}

Bytes bytesOf(const Records& records) {
  Bytes out;
  appendRecords(records, out);
  return out;
}

// A sheet whose names reach every kind of entry (the workbook's own SUPBOOK
// put in front, a book made for the source, a sheet and an external name
// added to a book the target has, entries, names) before one of them fails
// is not adopted: the table writes what it wrote before, and what is adopted
// next is what a table never touched adopts.
TEST(LinkTable, AFailedAdoptionLeavesTheTableAsItWas) {
  const Bytes nameX = Bytes{0x39} + words({1, 1, 0});  // ext.xls's first external name
  const LinkTable source = LinkTable::read(
      globals(2, {internalBook(2), externalBook(u"\1ext.xls", {u"P", u"Q"}), externName("x"),
                  externSheet({{0, 0, 0}, {1, 1, 1}, {0, 1, 1}}),
                  name("Fine", 2, ref3d(0, 0, 0) + ref3d(1, 0, 0) + nameX),
                  name("Bad", 2, ref3d(2, 0, 0) + Bytes{0xFF})}),
      {1, 2});
  // Without the workbook's own SUPBOOK, and with it.
  const Records ownBook[] = {{}, {internalBook(1)}};
  for (const Records& own : ownBook) {
    Records links = own;
    const auto ext = static_cast<std::uint16_t>(own.size());
    for (Record r : {externalBook(u"\1EXT.xls", {u"P"}), externName("y"), externSheet({{ext, 0, 0}}),
                     name("Own", 0, ref3d(0, 0, 0))})
      links.push_back(r);
    const Records targetGlobals = globals(1, links);
    LinkTable target = LinkTable::read(targetGlobals, {5});
    const Bytes before = bytesOf(target.write({5, 6}));

    EXPECT_THROW(target.adoptSheet(source, 2, 6, "/s.xls", {"A", "B"}), FormatError);
    EXPECT_FALSE(target.changed());
    EXPECT_EQ(bytesOf(target.write({5, 6})), before);

    LinkTable untouched = LinkTable::read(targetGlobals, {5});
    const auto adopted = [&](LinkTable& table) {
      const TokenMap map = table.adoptSheet(source, 1, 7, "/s.xls", {"A", "B"});
      const auto [ixti, ext] = map.externalName(1, 1);
      return std::tuple{map.externSheet(1), map.externSheet(2), ixti, ext, bytesOf(table.write({5, 7}))};
    };
    EXPECT_EQ(adopted(target), adopted(untouched)) << own.size();
  }
}

// Many names, so that the target's index of names is crowded: the names a
// failed adoption carried are taken out of it, and the target's own are
// still found there for the conflict rule.
TEST(LinkTable, AFailedAdoptionOfManyNamesLeavesTheTargetsNamesFound) {
  constexpr int kNames = 300;
  Records targetLinks = {internalBook(1), externSheet({{0, 0, 0}})};
  Records failing = {internalBook(2), externSheet({{0, 1, 1}})};
  Records second = failing;
  for (int i = 0; i < kNames; ++i) {
    const auto row = static_cast<std::uint16_t>(i);
    targetLinks.push_back(name("T" + std::to_string(i), 0, ref3d(0, row, 0)));
    // The last one's formula uses a name that does not parse.
    const Bytes bad = i + 1 == kNames ? Bytes{0x23} + words({kNames + 1, 0}) : Bytes{};
    failing.push_back(name("G" + std::to_string(i), 0, ref3d(0, row, 1) + bad));
    second.push_back(name("T" + std::to_string(i), 0, ref3d(0, row, 1)));
    second.push_back(name("G" + std::to_string(i), 0, ref3d(0, row, 1)));
  }
  failing.push_back(name("Bad", 0, Bytes{0xFF}));
  const Records targetGlobals = globals(1, targetLinks);
  LinkTable target = LinkTable::read(targetGlobals, {5});
  const LinkTable bad = LinkTable::read(globals(2, failing), {1, 2});
  EXPECT_THROW(target.adoptSheet(bad, 2, 6, "/bad.xls", {"A", "B"}), FormatError);

  (void)target.adoptSheet(LinkTable::read(globals(2, second), {1, 2}), 2, 7, "/s.xls", {"A", "B"});
  std::map<std::pair<char, std::uint16_t>, int> counts;  // (first letter, itab) -> names
  for (const auto& [text, itab, rgce] : namesOf(target.write({5, 7}))) ++counts[{text[0], itab}];
  // The target's own stay, the source's of their texts come local to the copy, the rest global.
  EXPECT_EQ(counts, (std::map<std::pair<char, std::uint16_t>, int>{{{'T', 0}, kNames}, {{'T', 2}, kNames},
                                                                   {{'G', 0}, kNames}}));
}

// A table of more names than 16 bits count: as a target, names far into
// its index are found, and taken for the source's of the same text and
// value; as a source, a name far into it comes with the sheet it reaches.
TEST(LinkTable, NamesPastTheFirst65536AreFound) {
  constexpr int kNames = 70000;
  Records bigLinks{internalBook(1), externSheet({{0, 0, 0}})};
  for (int i = 0; i + 1 < kNames; ++i) bigLinks.push_back(name("N" + std::to_string(i), 0, number(i)));
  bigLinks.push_back(name("Last", 0, ref3d(0, 1, 1)));
  const LinkTable big = LinkTable::read(globals(1, bigLinks), {5});
  LinkTable target = big;
  const LinkTable source = LinkTable::read(
      globals(1, {name("n69998", 0, number(69998)), name("N65536", 0, number(65536)), name("n3", 0, number(3))}),
      {1});
  const TokenMap map = target.adoptSheet(source, 1, 6, "/s.xls", {"A"});
  EXPECT_EQ(map.name(1), 69999u);
  EXPECT_EQ(map.name(2), 65537u);
  EXPECT_EQ(map.name(3), 4u);

  LinkTable small = LinkTable::read(globals(1, {}), {1});
  EXPECT_EQ(small.adoptSheet(big, 5, 2, "/big.xls", {"A"}).name(kNames), 1u);
  using N = std::tuple<std::string, std::uint16_t, Bytes>;
  EXPECT_EQ(namesOf(small.write({1, 2})), (std::vector<N>{{"Last", 0, ref3d(0, 1, 1)}}));
}

TEST(LinkTable, DamagedLinkRecordsAreRefused) {
  Record shortBook = externalBook(u"\1a.xls", {u"A", u"B"});
  shortBook.data.resize(shortBook.data.size() - 3);
  Record longName = name("N", 0, ref3d(0, 0, 0));
  put16(longName.data, 4, 40);
  // Its sheet field in a CONTINUE record.
  const Record cutName = name("N", 0, ref3d(0, 0, 0));
  const Record cutHead{rid::kName, Bytes(cutName.data.begin(), cutName.data.begin() + 6)};
  const Record cutRest{rid::kContinue, Bytes(cutName.data.begin() + 6, cutName.data.end())};
  const std::pair<const char*, Records> cases[] = {
      {"sheet names beyond the SUPBOOK", {shortBook}},
      {"a four-byte SUPBOOK of no known kind", {{rid::kSupBook, words({1, 0x1234})}}},
      {"more EXTERNSHEET entries than bytes", {internalBook(2), {rid::kExternSheet, words({3, 0, 0, 0})}}},
      {"an entry of a SUPBOOK that is not there", {internalBook(2), externSheet({{1, 0, 0}})}},
      {"an entry past the sheets", {internalBook(2), externSheet({{0, 0, 2}})}},
      {"a token array beyond its NAME", {longName}},
      {"a NAME of a sheet that is not there", {name("N", 3, ref3d(0, 0, 0))}},
      {"a NAME cut inside its fields", {cutHead, cutRest}},
      {"an EXTERNNAME without a SUPBOOK", {externSheet({}), externName("x")}},
      {"two EXTERNSHEET records", {internalBook(2), externSheet({}), externSheet({})}},
  };
  for (const auto& [what, links] : cases) EXPECT_THROW(LinkTable::read(globals(2, links), {1, 2}), FormatError) << what;

  // A sheet whose own name does not parse is not adopted, and leaves nothing behind.
  const LinkTable source =
      LinkTable::read(globals(2, {internalBook(2), externSheet({{0, 1, 1}, {0, 0, 0}}), name("Fine", 2, ref3d(1, 0, 0)),
                                  name("Bad", 2, ref3d(0, 0, 0) + Bytes{0xFF})}),
                      {1, 2});
  LinkTable target = LinkTable::read(globals(1, {}), {5});
  EXPECT_THROW(target.adoptSheet(source, 2, 6, "/s.xls", {"A", "B"}), FormatError);
  EXPECT_FALSE(target.changed());
  EXPECT_TRUE(target.write({5, 6}).empty());
}

}  // namespace
}  // namespace velumar::xls
