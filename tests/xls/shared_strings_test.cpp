// The shared-string table: strings split across CONTINUE records in their
// characters (compressed or not), runs and phonetic data read back whole and
// are split again where every reader follows them; EXTSST points at the strings; equal
// strings are taken in once; damaged tables are refused.
#include <gtest/gtest.h>

#include <set>

#include "biff_ids.h"
#include "shared_strings.h"

namespace velumar::xls {
namespace {

// Builds a stored string with one byte per character: a 16-bit character count, a zero flags byte,
// then cch copies of c, cch + 3 bytes in all. The tests use it as filler of an exact length:
// compressed(8206) takes 8209 bytes. cch must not exceed 65535, or the cast would write a count
// smaller than the characters that follow.
Bytes compressed(std::size_t cch, char c = 'a') {
  Bytes s;
  push16(s, static_cast<std::uint16_t>(cch));
  s.push_back(0);
  s.insert(s.end(), cch, static_cast<std::uint8_t>(c));
  return s;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The eight bytes that open the SST data: total uses, then the number of strings stored. The
// damage tests rely on that order when they patch the second count at offset 4.
Bytes sstHead(std::uint32_t total, std::uint32_t unique) {
  Bytes h;
  push32(h, total);
  push32(h, unique);
  return h;
}

// Consecutive values make a byte that is dropped, repeated or moved at a record border show in the
// comparison, which equal bytes would hide. Values wrap round past 255.
Bytes range(std::size_t n, std::uint8_t from) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

// Every EXTSST bucket names its first string's stream position and its
// offset in the record (header included) that holds it.
void expectExtSstPointsAtStrings(const Records& written, std::uint64_t sstPosition, const SharedStringTable& table) {
  ASSERT_EQ(written.back().id, rid::kExtSst);
  Bytes stream;
  std::vector<std::uint64_t> starts;
  // Lays the SST and CONTINUE records out as they stand in the file and notes where each header
  // begins. The last record is left out because it is the EXTSST itself.
  for (std::size_t i = 0; i + 1 < written.size(); ++i) {
    starts.push_back(sstPosition + stream.size());
    appendRecord(written[i], stream);
  }
  const Bytes& ext = written.back().data;
  const std::uint16_t dsst = u16(ext, 0);
  ASSERT_GE(dsst, 8);
  // Behind the two-byte dsst come eight bytes per bucket, four for the position and two for the
  // offset. The number of buckets is rounded up: 3 strings with a dsst of 8 give (3 + 7) / 8 = 1.
  const std::size_t buckets = (ext.size() - 2) / 8;
  EXPECT_EQ(buckets, (table.size() + dsst - 1) / dsst);
  EXPECT_LE(buckets, 128u);
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::uint32_t ib = u32(ext, 2 + 8 * b);
    const std::uint16_t cb = u16(ext, 6 + 8 * b);
    // The last record that starts at or before ib holds the string. For a table at 1000 the first
    // string lies behind a 4-byte record header and 8 bytes of counts, so ib is 1012 and cb is 12.
    const auto record = std::upper_bound(starts.begin(), starts.end(), ib) - 1;
    EXPECT_EQ(cb, ib - *record) << "bucket " << b;
    const Bytes s = table.at(static_cast<std::uint32_t>(b * dsst)).stored;
    const std::size_t at = ib - sstPosition;
    ASSERT_LE(at + 3, stream.size());
    // Compares the character count and the flags byte, which have to stand together in one record.
    // The characters after them may be interrupted by a CONTINUE header, so the whole string
    // cannot be compared here.
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 3, stream.begin() + static_cast<std::ptrdiff_t>(at))) << "bucket " << b;
  }
}

struct SplitCase {
  const char* name;
  Bytes filler;       // fills the SST record up to the split
  Bytes split;        // the string that crosses into the CONTINUE record
  Bytes head, tail;   // its bytes in the SST record and in the CONTINUE record
  std::size_t moved = 0;  // bytes of the head that a rewrite moves into the CONTINUE record
};

TEST(SharedStrings, StringsSplitAcrossContinueReadWholeAndSplitAgainAlike) {
  const Bytes wide10 = concat({{10, 0, 0x01}, range(20, 0x41)});
  const Bytes rich = concat({{5, 0, 0x08, 3, 0}, range(5, 0x61), {0, 0, 5, 0, 1, 0, 6, 0, 3, 0, 7, 0}});
  const Bytes phonetic = concat({{3, 0, 0x04, 10, 0, 0, 0}, range(3, 0x61), range(10, 0x90)});
  const Bytes narrow10 = compressed(10, 'q');
  const std::vector<SplitCase> cases = {
      {"compressed characters", compressed(8206), narrow10,
       concat({{10, 0, 0}, Bytes(4, 'q')}), concat({{0x00}, Bytes(6, 'q')})},
      {"uncompressed characters", compressed(8204), wide10,
       Bytes(wide10.begin(), wide10.begin() + 9), concat({{0x01}, Bytes(wide10.begin() + 9, wide10.end())})},
      {"characters start in the CONTINUE", compressed(8210), narrow10, {10, 0, 0}, concat({{0x00}, Bytes(10, 'q')})},
      {"string starts in the CONTINUE", compressed(8213), narrow10, {}, narrow10},
      {"runs", compressed(8195), rich, Bytes(rich.begin(), rich.end() - 4), Bytes(rich.end() - 4, rich.end())},
      // Written again, the phonetic block goes on whole in the CONTINUE record.
      {"phonetic data", compressed(8197), phonetic, Bytes(phonetic.begin(), phonetic.end() - 4),
       Bytes(phonetic.end() - 4, phonetic.end()), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes last = compressed(2, 'z');
    Records records = {{rid::kSst, concat({sstHead(5, 3), c.filler, c.head})},
                       {rid::kContinue, concat({c.tail, last})},
                       {rid::kLabelSst, {}}};
    ASSERT_EQ(records[0].data.size(), kMaxRecordData);
    std::size_t used = 0;
    const auto table = SharedStringTable::read(records, 0, &used);
    EXPECT_EQ(used, 2u);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.at(0).stored, c.filler);
    EXPECT_EQ(table.at(1).stored, c.split);
    EXPECT_EQ(table.at(2).stored, last);
    EXPECT_FALSE(table.changed());

    const Records written = table.write(1000);
    ASSERT_EQ(written.size(), 3u);
    const auto cut = records[0].data.end() - static_cast<std::ptrdiff_t>(c.moved);
    EXPECT_EQ(written[0].id, rid::kSst);
    EXPECT_EQ(written[0].data, Bytes(records[0].data.begin(), cut));
    EXPECT_EQ(written[1].id, rid::kContinue);
    EXPECT_EQ(written[1].data, concat({Bytes(cut, records[0].data.end()), records[1].data}));
    expectExtSstPointsAtStrings(written, 1000, table);
  }
}

TEST(SharedStrings, ExcelKeepsRunsAndThePhoneticHeaderWhole) {
  // Two bytes left in the SST record: a run or the phonetic data's first
  // four bytes go on in the CONTINUE record as a whole.
  const Bytes rich = concat({{2, 0, 0x08, 1, 0}, Bytes(2, 'r'), {0, 0, 5, 0}});
  const Bytes phonetic = concat({{2, 0, 0x04, 6, 0, 0, 0}, Bytes(2, 'p'), range(6, 1)});
  for (const auto& [s, moved] : {std::pair{rich, std::size_t{4}}, std::pair{phonetic, std::size_t{6}}}) {
    // For the string with a run, 8224 - 8 - 3 - 7 - 2 gives 8204 filler characters, and the SST
    // data ends at 8222 bytes. The two bytes left must stay unused rather than take half a run.
    const std::size_t fill = kMaxRecordData - 8 - 3 - (s.size() - moved) - 2;
    const auto split = s.end() - static_cast<std::ptrdiff_t>(moved);
    Records records = {{rid::kSst, concat({sstHead(2, 2), compressed(fill), Bytes(s.begin(), split)})},
                       {rid::kContinue, Bytes(split, s.end())}};
    ASSERT_EQ(records[0].data.size(), kMaxRecordData - 2);
    const auto table = SharedStringTable::read(records, 0, nullptr);
    EXPECT_EQ(table.at(1).stored, s);
    const Records written = table.write(0);
    EXPECT_EQ(written[0].data, records[0].data);
    EXPECT_EQ(written[1].data, records[1].data);
  }
}

// A phonetic block (ExtRst) of `reading` over the whole of a string.
Bytes phoneticBlock(const std::u16string& reading) {
  Bytes b;
  push16(b, 1);  // reserved
  push16(b, static_cast<std::uint16_t>(4 + 6 + 2 * reading.size() + 6));
  push16(b, 0);  // font
  push16(b, 6);  // hiragana
  for (std::uint16_t v : {std::uint16_t{1}, static_cast<std::uint16_t>(reading.size()),
                          static_cast<std::uint16_t>(reading.size())})
    push16(b, v);
  for (char16_t c : reading) push16(b, c);
  for (std::uint16_t v : {0, 0, 2}) push16(b, v);
  return b;
}

TEST(SharedStrings, EndOfARecordFallsOnlyWhereReadersFollow) {
  // 漢字 in two runs with かんじ as its reading: header (9 bytes), two wide
  // characters, two runs of 4 bytes, then 26 bytes of phonetic data, placed
  // so that the SST record's end falls at each of its bytes. The record
  // ends before the string, between characters, between runs, or before
  // the phonetic block, which goes on whole.
  const SharedString s = makeSharedString(u"漢字", {{0, 0}, {1, 0}}, phoneticBlock(u"かんじ"));
  ASSERT_EQ(s.stored.size(), 47u);
  const std::set<std::size_t> allowed = {0, 9, 11, 13, 17, 21, 47};
  for (std::size_t k = 0; k <= s.stored.size(); ++k) {
    SCOPED_TRACE(k);
    auto table = SharedStringTable::read({{rid::kSst, sstHead(0, 0)}}, 0, nullptr);
    table.add(SharedString{compressed(kMaxRecordData - 8 - 3 - k)});
    table.add(s);
    const Records written = table.write(0);
    ASSERT_GE(written.size(), 2u);
    const std::size_t inFirst = written[0].data.size() - (kMaxRecordData - k);
    EXPECT_TRUE(allowed.count(inFirst)) << inFirst;
    EXPECT_EQ(SharedStringTable::read(written, 0, nullptr).at(1), s);
  }
  // A block longer than a record is cut between its fields of two bytes.
  const SharedString longReading = makeSharedString(u"長", {}, phoneticBlock(std::u16string(5000, u'な')));
  for (std::size_t k = 0; k < 4; ++k) {
    auto table = SharedStringTable::read({{rid::kSst, sstHead(0, 0)}}, 0, nullptr);
    table.add(SharedString{compressed(100 + k)});
    table.add(longReading);
    const Records written = table.write(0);
    ASSERT_EQ(written.size(), 3u);
    const std::size_t blockStart = 8 + 103 + k + 7 + 2;
    EXPECT_EQ((written[0].data.size() - blockStart) % 2, 0u) << k;
    EXPECT_GE(written[0].data.size() + 1, kMaxRecordData);
    EXPECT_EQ(SharedStringTable::read(written, 0, nullptr).at(1), longReading);
  }
}

TEST(SharedStrings, PartsOfDifferentWidthComeBackWide) {
  // The SST data is full at 8 + 8212 + 4 bytes, with 'x' as its last byte. The CONTINUE record's
  // flags byte switches to two bytes per character, so the string as a whole has to be widened to
  // hold U+3042.
  const Records records = {{rid::kSst, concat({sstHead(2, 2), compressed(8209), {3, 0, 0x00}, Bytes{'x'}})},
                           {rid::kContinue, {0x01, 0x42, 0x30, 'y', 0}}};
  ASSERT_EQ(records[0].data.size(), kMaxRecordData);
  const auto table = SharedStringTable::read(records, 0, nullptr);
  EXPECT_EQ(table.at(1), makeSharedString(u"x\u3042y"));
}

TEST(SharedStrings, DamagedTablesAreRefused) {
  const Bytes wide10 = concat({{10, 0, 0x01}, range(20, 0x41)});
  const Records good = {{rid::kSst, concat({sstHead(2, 2), compressed(8204), Bytes(wide10.begin(), wide10.begin() + 9)})},
                        {rid::kContinue, concat({{0x01}, Bytes(wide10.begin() + 9, wide10.end())})}};
  ASSERT_NO_THROW(SharedStringTable::read(good, 0, nullptr));
  auto damaged = [&](auto change) {
    Records r = good;
    change(r);
    return r;
  };
  const std::vector<std::pair<const char*, Records>> cases = {
      {"characters cut short", damaged([](Records& r) { r[1].data.pop_back(); })},
      {"no CONTINUE record", damaged([](Records& r) { r.pop_back(); })},
      {"more strings counted than stored", damaged([](Records& r) { put32(r[0].data, 4, 3); })},
      {"a count of four billion strings", damaged([](Records& r) { put32(r[0].data, 4, 0xFFFFFFFF); })},
      {"header cut short", damaged([](Records& r) { r[0].data.resize(6); r.pop_back(); })},
      {"runs beyond the records", damaged([](Records& r) { r[0].data[8 + 2] = 0x08; })},
      {"phonetic data beyond the records", damaged([](Records& r) { r[0].data[8 + 2] = 0x04; })},
      {"a wide character split in two", damaged([](Records& r) { r[1].data.insert(r[1].data.begin(), 0x01); r[0].data.pop_back(); })},
  };
  for (const auto& [name, records] : cases) EXPECT_THROW(SharedStringTable::read(records, 0, nullptr), FormatError) << name;
  EXPECT_THROW(SharedStringTable::read(good, 1, nullptr), FormatError);
  EXPECT_THROW(SharedStringTable::read(good, 0, nullptr).at(2), FormatError);
  EXPECT_THROW(withFonts(SharedString{{3, 0, 0, 'a'}}, [](std::uint16_t f) { return f; }), FormatError);
}

TEST(SharedStrings, EqualStringsAreTakenInOnce) {
  const Records records = {{rid::kSst, concat({sstHead(7, 2), compressed(3, 'a'), compressed(2, 'b')})}};
  auto table = SharedStringTable::read(records, 0, nullptr);
  // "aaa" stored wide is the same string.
  EXPECT_EQ(table.add(SharedString{{3, 0, 0x01, 'a', 0, 'a', 0, 'a', 0}}), 0u);
  EXPECT_EQ(table.add(makeSharedString(u"bb")), 1u);
  EXPECT_FALSE(table.changed());
  EXPECT_EQ(table.add(makeSharedString(u"bb", {{0, 6}})), 2u);  // runs make it another string
  EXPECT_EQ(table.add(makeSharedString(u"bb", {}, range(8, 0))), 3u);
  EXPECT_EQ(table.add(makeSharedString(u"\u3042")), 4u);
  EXPECT_EQ(table.add(makeSharedString(u"bb", {{0, 6}})), 2u);
  EXPECT_TRUE(table.changed());
  EXPECT_EQ(table.size(), 5u);
  EXPECT_THROW(table.add(SharedString{{5, 0, 0, 'a'}}), FormatError);
  // A table read with equal strings finds the first of them.
  const Records twice = {{rid::kSst, concat({sstHead(2, 2), SharedString{{2, 0, 0x01, 'c', 0, 'c', 0}}.stored,
                                             compressed(2, 'c')})}};
  auto read = SharedStringTable::read(twice, 0, nullptr);
  EXPECT_EQ(read.add(makeSharedString(u"cc")), 0u);
  EXPECT_EQ(read.size(), 2u);
  // Strings added behind many equal ones, which the index holds once, are
  // numbered and found as they stand.
  Bytes same = sstHead(1000, 1000);
  for (int i = 0; i < 1000; ++i) same = concat({same, compressed(2, 'd')});
  auto many = SharedStringTable::read({{rid::kSst, same}}, 0, nullptr);
  EXPECT_EQ(many.add(makeSharedString(u"dd")), 0u);
  for (int pass = 0; pass < 2; ++pass)
    for (std::uint32_t i = 0; i < 1500; ++i)
      ASSERT_EQ(many.add(makeSharedString(std::u16string(1, static_cast<char16_t>(0x4E00 + i)))), 1000 + i);

  table.countUses(4);
  const Records written = table.write(0);
  EXPECT_EQ(u32(written[0].data, 0), 11u);
  EXPECT_EQ(u32(written[0].data, 4), 5u);
  const auto back = SharedStringTable::read(written, 0, nullptr);
  ASSERT_EQ(back.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(back.at(i), table.at(i));
}

// A table of distinct strings taken in at once: those the table has are
// found, the others appended in order and found by later adds.
TEST(SharedStrings, ATableOfDistinctStringsIsTakenInAtOnce) {
  auto table = SharedStringTable::read({{rid::kSst, concat({sstHead(2, 2), compressed(2, 'a'), compressed(2, 'b')})}}, 0,
                                       nullptr);
  auto other = SharedStringTable::read({{rid::kSst, sstHead(0, 0)}}, 0, nullptr);
  for (int i = 0; i < 3000; ++i) other.add(makeSharedString(u"s" + std::u16string(1, static_cast<char16_t>(0x4E00 + i))));
  other.add(makeSharedString(u"bb"));
  other.add(SharedString{{2, 0, 0x01, 'a', 0, 'a', 0}});  // "aa" stored wide
  std::vector<std::uint32_t> taken;
  ASSERT_TRUE(table.takeIn(other, taken));
  ASSERT_EQ(taken.size(), 3002u);
  for (std::uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(taken[i], 2 + i);
  EXPECT_EQ(taken[3000], 1u);
  EXPECT_EQ(taken[3001], 0u);
  EXPECT_TRUE(table.changed());
  EXPECT_EQ(table.size(), 3002u);
  for (std::uint32_t i = 0; i < 3000; i += 7) ASSERT_EQ(table.add(other.at(i)), 2 + i);
  EXPECT_EQ(table.add(makeSharedString(u"new")), 3002u);
  // Strings that name fonts are mapped one by one: none is taken.
  auto rich = SharedStringTable::read({{rid::kSst, sstHead(0, 0)}}, 0, nullptr);
  rich.add(makeSharedString(u"r", {{0, 6}}));
  EXPECT_FALSE(table.takeIn(rich, taken));
  EXPECT_EQ(table.size(), 3003u);
}

TEST(SharedStrings, AHundredThousandStringsGoInAndComeBack) {
  auto table = SharedStringTable::read({{rid::kSst, sstHead(0, 0)}}, 0, nullptr);
  // The last character changes every 16 strings, and within such a group each run of x has another
  // length. No two texts are equal, so each new string must get index i and its second add the
  // same one.
  for (int i = 0; i < 100000; ++i) {
    const std::u16string text = (i % 3 ? u"文字列" : u"text") + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                                std::u16string(static_cast<std::size_t>(i % 40), u'x') +
                                std::u16string(1, static_cast<char16_t>(0x4E00 + i / 16));
    ASSERT_EQ(table.add(makeSharedString(text)), static_cast<std::uint32_t>(i));
    ASSERT_EQ(table.add(makeSharedString(text)), static_cast<std::uint32_t>(i));
  }
  table.countUses(100000);
  const Records written = table.write(123456);
  EXPECT_GT(written.size(), 100u);
  for (const auto& r : written) EXPECT_LE(r.data.size(), kMaxRecordData);
  std::size_t used = 0;
  const auto back = SharedStringTable::read(written, 0, &used);
  // Reading stops ahead of the EXTSST, the one written record that holds no strings.
  EXPECT_EQ(used, written.size() - 1);
  ASSERT_EQ(back.size(), table.size());
  for (std::uint32_t i = 0; i < back.size(); ++i) ASSERT_EQ(back.at(i), table.at(i)) << i;
  expectExtSstPointsAtStrings(written, 123456, table);
  // The table read finds each of its strings where it stands.
  auto found = back;
  for (std::uint32_t i = 0; i < found.size(); i += 997) ASSERT_EQ(found.add(table.at(i)), i);
  EXPECT_FALSE(found.changed());
}

TEST(SharedStrings, FontsOfRunsAndOfThePhoneticTextAreMapped) {
  const auto plus20 = [](std::uint16_t f) { return static_cast<std::uint16_t>(f + 20); };
  const SharedString s = makeSharedString(u"abcd", {{0, 5}, {2, 7}}, range(6, 1));
  EXPECT_EQ(withFonts(s, plus20), makeSharedString(u"abcd", {{0, 25}, {2, 27}}, range(6, 1)));
  Bytes phonetic = phoneticBlock(u"え");
  put16(phonetic, 4, 9);
  Bytes mapped = phonetic;
  put16(mapped, 4, 29);
  EXPECT_EQ(withFonts(makeSharedString(u"絵", {}, phonetic), plus20), makeSharedString(u"絵", {}, mapped));
}

}  // namespace
}  // namespace velumar::xls
