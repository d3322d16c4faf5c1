// A CSV file's text split into fields and decoded, as Excel's import does;
// how each field is typed is compared with the office's reading in
// csv_reading_test.cpp.
#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "csv_cells.h"

namespace velumar::csv {
namespace {

using Field = std::tuple<long, long, std::u16string>;

// Gathers the callback's reports in the order they come, as zero-based row, column and text. Each
// view is copied into a string of its own, so the list does not depend on how long the views stay
// valid.
std::vector<Field> fieldsOf(std::u16string_view text) {
  std::vector<Field> fields;
  forEachField(text, [&](long row, long column, std::u16string_view f) { fields.emplace_back(row, column, f); });
  return fields;
}

struct FieldsCase {
  const char* what;
  std::u16string text;
  std::vector<Field> expected;
};

const FieldsCase kFieldsCases[] = {
    {"every line ending", u"a,b\r\nc\rd\ne\r\n", {{0, 0, u"a"}, {0, 1, u"b"}, {1, 0, u"c"}, {2, 0, u"d"}, {3, 0, u"e"}}},
    {"quoted separators and doubled quotes", u"\"a,b\",\"c\"\"d\"", {{0, 0, u"a,b"}, {0, 1, u"c\"d"}}},
    {"a quoted line break", u"\"x\r\ny\",z\nw", {{0, 0, u"x\r\ny"}, {0, 1, u"z"}, {1, 0, u"w"}}},
    {"empty fields and lines give no cell", u",,c\r\n\r\n\"\",d,", {{0, 2, u"c"}, {2, 1, u"d"}}},
    {"a quote that does not end the field", u"\"ab\"cd,e", {{0, 0, u"\"ab\"cd"}, {0, 1, u"e"}}},
    {"a quote in the middle", u"ab\"c,d", {{0, 0, u"ab\"c"}, {0, 1, u"d"}}},
    {"a quote never closed", u"x,\"open\nnext", {{0, 0, u"x"}, {0, 1, u"\"open"}, {1, 0, u"next"}}},
    {"spaces kept", u" a , \" b\" ", {{0, 0, u" a "}, {0, 1, u" \" b\" "}}},
    {"nothing", u"", {}},
    {"quoted lines over lines", u"a\n\"b\nc\n\"\"d\n\",e\n\"f\"\r\n\"g\n",
     {{0, 0, u"a"}, {1, 0, u"b\nc\n\"d\n"}, {1, 1, u"e"}, {2, 0, u"f"}, {3, 0, u"\"g"}}},
    {"a quote closed at a line's end", u"\"a\"\n\"b\nc\"\n", {{0, 0, u"a"}, {1, 0, u"b\nc"}}},
    {"NUL characters left out", std::u16string(u"a\0,b\n\0\"c\n\0\"\n", 12), {{0, 0, u"a"}, {0, 1, u"b"}, {1, 0, u"c\n"}}},
};

TEST(CsvFields, QuotesSeparatorsAndLineBreaksAsTheImportReadsThem) {
  for (const auto& c : kFieldsCases) {
    std::u16string text = c.text;
    std::erase(text, u'\0');
    EXPECT_EQ(fieldsOf(text), c.expected) << c.what;
  }
}

// A file's bytes decoded a piece at a time split as their whole text does,
// wherever the pieces are cut: in quoted fields, between CR and LF, inside
// a row longer than a piece.
TEST(CsvFields, TheFileReadPieceByPieceSplitsAsItsWholeText) {
  for (const auto& c : kFieldsCases) {
    std::string utf8, le = "\xFF\xFE", be = "\xFE\xFF";
    for (char16_t u : c.text) {
      utf8 += static_cast<char>(u);
      le += {static_cast<char>(u), '\0'};
      be += {'\0', static_cast<char>(u)};
    }
    const struct {
      std::string bytes;
      TextEncoding encoding;
    } files[] = {{utf8, TextEncoding::Utf8}, {"\xEF\xBB\xBF" + utf8, TextEncoding::Utf8},
                 {utf8, TextEncoding::ShiftJis}, {le, TextEncoding::Utf16Le}, {be, TextEncoding::Utf16Be}};
    for (const auto& f : files) {
      for (std::size_t piece = 1; piece <= f.bytes.size() + 1; ++piece) {
        std::vector<Field> fields;
        HeldBytes bytes(f.bytes);
        forEachField(
            bytes, f.encoding, [&](long row, long column, std::u16string_view v) { fields.emplace_back(row, column, v); },
            piece);
        EXPECT_EQ(fields, c.expected) << c.what << ", " << static_cast<int>(f.encoding) << ", pieces of " << piece;
      }
    }
  }
}

TEST(CsvFields, LongLinesAndManySeparatorsTakeLinearTime) {
  // A million commas bound only empty fields, so nothing is reported. Of the 1,000,001 quotes the
  // first opens the field and the rest form 500,000 doubled pairs, so none closes it and the whole
  // text remains one field.
  const std::u16string line(1000000, u'a'), commas(1000000, u','), quotes(1000001, u'"');
  EXPECT_EQ(fieldsOf(line), (std::vector<Field>{{0, 0, line}}));
  EXPECT_TRUE(fieldsOf(commas).empty());
  EXPECT_EQ(fieldsOf(quotes).size(), 1u);
}

TEST(CsvText, DecodedByItsEncodingWithBadBytesReplaced) {
  const struct {
    const char* what;
    std::string bytes;
    TextEncoding encoding;
    std::u16string expected;
  } cases[] = {
      {"UTF-8, its mark left out", "\xEF\xBB\xBF\xE6\x97\xA5,\xF0\x9F\x98\x80", TextEncoding::Utf8, u"日,\U0001F600"},
      {"UTF-8 with a mark but broken", "\xEF\xBB\xBF" "a\xE6\x97,\xC0\xAF", TextEncoding::Utf8, u"a\uFFFD\uFFFD,\uFFFD\uFFFD"},
      {"Shift_JIS", "\x93\xFA\x96\x7B,\xB6\xC5,\\", TextEncoding::ShiftJis, u"日本,ｶﾅ,\\"},
      {"Shift_JIS cut inside a character", "a\x93", TextEncoding::ShiftJis, u"a\uFFFD"},
      {"Shift_JIS with a byte of no character", "a\xA0" "b", TextEncoding::ShiftJis, u"a\uFFFDb"},
      // Code page 932 as Windows maps it, on every system: its extensions
      // (NEC and IBM), the user-defined area, the characters Windows maps
      // to full-width forms, and what it leaves unassigned.
      {"Shift_JIS of code page 932", "\x87\x40\xED\x40\xFA\x40\xF0\x40\x81\x60\x81\x7C\x81\x91\x81\x5F",
       TextEncoding::ShiftJis, u"①纊ⅰ\uE000～－￠＼"},
      {"Shift_JIS bytes the code page leaves out", "\x80" "a\xFD\xFE\xFF\x85\x40\x81\x20",
       TextEncoding::ShiftJis, u"\uFFFDa\uFFFD\uFFFD\uFFFD\uFFFD@\uFFFD "},
      {"UTF-16 LE, odd last byte dropped", std::string("\xFF\xFE" "a\0\xE5\x65" "x", 7), TextEncoding::Utf16Le, u"a\u65E5"},
      {"UTF-16 BE", std::string("\xFE\xFF\0a\x65\xE5", 6), TextEncoding::Utf16Be, u"a\u65E5"},
      {"NUL bytes are characters", std::string("a\0b", 3), TextEncoding::Utf8, std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(decodedText(c.bytes, c.encoding), c.expected) << c.what;
}

// Plain decimals are read without the number scanner: the value must be
// the one it gives (strtod), to the last bit, beyond 15 digits too.
TEST(CsvCells, PlainDecimalsAreTheScannersValues) {
  const char* const decimals[] = {"0.1",  "-0.000", "007.50", "123456789.012345", "-99999999999999.9",
                                  "0.30000000000000004", "1234567890.1234567", "0.000000000000001"};
  for (const char* text : decimals) {
    const std::string s(text);
    const CellValue v = typedValue(std::u16string(s.begin(), s.end()), 2024);
    EXPECT_EQ(v.kind, CellValue::Kind::Number) << text;
    // Compared exactly, not nearly: 1234567890.1234567 without its point is 12345678901234567,
    // above 2^53, so scaling it as a double could round twice and miss the last bit.
    EXPECT_EQ(v.number, std::strtod(text, nullptr)) << text;
    // Equality holds between 0.0 and -0.0, so the sign needs its own check: strtod gives -0.0 for
    // -0.000, while the cell must hold plain zero.
    EXPECT_TRUE(v.number != 0 || !std::signbit(v.number)) << text << ": no negative zero";
    EXPECT_TRUE(v.format.empty()) << text;
  }
}

}  // namespace
}  // namespace velumar::csv
