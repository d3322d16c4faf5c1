// The record layer: a stream read and written back is the same bytes, long
// data goes into CONTINUE records and comes back joined, items that must
// stay whole stay whole in them, strings cut between characters come back
// whole, and a stream cut inside a record is refused.
#include <gtest/gtest.h>

#include "biff_ids.h"
#include "biff_records.h"

namespace velumar::xls {
namespace {

TEST(BiffRecords, RoundTripJoinSplitAndTruncation) {
  Bytes long_(20000);
  for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<std::uint8_t>(i * 7);
  Records records = splitContinued(rid::kMsoDrawingGroup, long_, rid::kContinue);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].data.size(), kMaxRecordData);
  records.insert(records.begin(), Record{rid::kBof, {0, 6, 5, 0}});
  records.push_back({rid::kEof, {}});

  Bytes stream;
  appendRecords(records, stream);
  const Records again = readRecords(stream);
  ASSERT_EQ(again.size(), records.size());
  Bytes twice;
  appendRecords(again, twice);
  EXPECT_EQ(twice, stream);

  std::size_t used = 0;
  EXPECT_EQ(joinContinued(again, 1, &used, rid::kContinue), long_);
  EXPECT_EQ(used, 3u);

  stream.push_back(0);  // zero padding behind the last record is no record
  EXPECT_EQ(readRecords(stream).size(), records.size());
  stream.resize(stream.size() - 6);
  EXPECT_THROW(readRecords(stream), FormatError);
  EXPECT_THROW(u16(std::span<const std::uint8_t>(long_).first(3), 2), FormatError);
}

// Where each record begins in a run of continued records, as offsets into
// their joined data.
std::vector<std::size_t> boundaries(const Records& records) {
  std::vector<std::size_t> at;
  std::size_t offset = 0;
  for (const Record& r : records) {
    EXPECT_LE(r.data.size(), kMaxRecordData);
    at.push_back(offset);
    offset += r.data.size();
  }
  return at;
}

TEST(BiffRecords, ItemsStandWholeInTheirRecords) {
  // A count, then items of 6 and of 4 bytes from every starting place: no
  // record boundary falls inside an item, and records are as full as the
  // items let them be.
  for (std::size_t lead : {0u, 1u, 2u, 3u, 5u}) {
    for (std::size_t size : {4u, 6u}) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << ", items of " << size);
      ContinuedWriter out(rid::kExternSheet, rid::kContinue);
      out.whole(Bytes(lead, 0xEE));
      Bytes items(size * 3000);
      for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::uint8_t>(i / size);
      out.items(items, size);
      const Records records = out.take();
      ASSERT_GT(records.size(), 1u);
      EXPECT_EQ(records[0].id, rid::kExternSheet);
      for (std::size_t k = 1; k < records.size(); ++k) EXPECT_EQ(records[k].id, rid::kContinue);
      for (std::size_t at : boundaries(records))
        if (at > lead) {
          EXPECT_EQ((at - lead) % size, 0u) << at;
        }
      for (std::size_t k = 0; k + 1 < records.size(); ++k) EXPECT_GT(records[k].data.size() + size, kMaxRecordData);
      Bytes expected(lead, 0xEE);
      expected.insert(expected.end(), items.begin(), items.end());
      EXPECT_EQ(joinContinued(records, 0, nullptr, rid::kContinue), expected);
    }
  }
  ContinuedWriter tooLong(rid::kSupBook, rid::kContinue);
  EXPECT_THROW(tooLong.whole(Bytes(kMaxRecordData + 1)), LimitError);
}

TEST(BiffRecords, CharactersAreCutBetweenCharactersBehindAFlagsByte) {
  // Characters from every place in a record's last bytes: each record they
  // go on in opens with the flags byte, a wide character is never cut, and
  // the reader gives back the text, widened where the parts differ.
  const std::u16string wideText = u"仮名かなカナ" + std::u16string(20, u'x');
  const std::u16string narrowText(20, u'n');
  for (std::size_t left = 0; left <= 5; ++left) {
    for (const std::u16string* text : {&wideText, &narrowText}) {
      const bool wide = text == &wideText;
      SCOPED_TRACE(testing::Message() << left << " bytes left, wide " << wide);
      Bytes stored;
      for (char16_t c : *text) {
        stored.push_back(static_cast<std::uint8_t>(c));
        if (wide) stored.push_back(static_cast<std::uint8_t>(c >> 8));
      }
      ContinuedWriter out(rid::kSst, rid::kContinue);
      out.anywhere(Bytes(kMaxRecordData - left, 'f'));
      out.characters(stored, wide);
      out.whole(Bytes{0xAB, 0xCD});
      const Records records = out.take();
      ASSERT_EQ(records.size(), 2u);
      const std::size_t inFirst = wide ? left / 2 * 2 : left;
      EXPECT_EQ(records[0].data.size(), kMaxRecordData - left + inFirst);
      EXPECT_EQ(records[1].data[0], wide ? 1 : 0);

      ContinuedReader in(records);
      in.skip(kMaxRecordData - left);
      EXPECT_EQ(in.text(text->size(), wide), *text);
      EXPECT_EQ(in.word(), 0xCDAB);
      EXPECT_THROW(in.byte(), FormatError);
    }
  }
  // Parts of either width, one behind the other: the characters come back
  // wide as a whole.
  const Records wideFirst = {{rid::kSst, {0x42, 0x30}}, {rid::kContinue, {0x00, 'a', 'b'}},
                             {rid::kContinue, {0x01, 'c', 0}}};
  const Records narrowFirst = {{rid::kSst, {'a', 'b'}}, {rid::kContinue, {0x01, 0x42, 0x30}}};
  Bytes stored;
  EXPECT_TRUE(ContinuedReader(wideFirst).characters(4, true, stored));
  EXPECT_EQ(stored, (Bytes{0x42, 0x30, 'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(ContinuedReader(narrowFirst).text(3, false), u"ab\u3042");
  ContinuedReader cutInside{std::span<const Record>(wideFirst).first(1)};
  cutInside.byte();
  EXPECT_THROW(cutInside.text(1, true), FormatError);
}

}  // namespace
}  // namespace velumar::xls
