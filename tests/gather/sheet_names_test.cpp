// Excel's sheet-name limits and the names it gives copies.
#include <gtest/gtest.h>

#include <set>

#include "sheet_names.h"

using namespace velumar::sheets;

namespace {

NameTaken takenIn(std::set<std::string> names) {
  return [names](const std::string& n) {
    for (auto& existing : names)
      if (sameSheetName(existing, n)) return true;
    return false;
  };
}

TEST(SheetNames, CopyNameFollowsExcel) {
  struct Case {
    std::string name;
    std::set<std::string> existing;
    std::string expected;
  };
  const std::string name31(31, 'a');
  const std::string kanji31 = [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += "売";
    return s;
  }();
  for (const Case& c : std::vector<Case>{
           {"売上", {"Sheet1"}, "売上"},
           {"売上", {"売上"}, "売上 (2)"},
           {"売上", {"売上", "売上 (2)"}, "売上 (3)"},
           {"Data", {"DATA"}, "Data (2)"},                   // names ignore case
           {"ａｂ", {"ＡＢ"}, "ａｂ (2)"},                       // full-width too
           {name31, {name31}, std::string(27, 'a') + " (2)"},  // kept within 31
           {kanji31, {kanji31}, kanji31.substr(0, 27 * 3) + " (2)"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string got = copyName(c.name, takenIn(c.existing));
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(utf16Length(got), kMaxSheetName);
  }
}

TEST(SheetNames, BookSheetNameIsTheNearestValidName) {
  struct Case {
    std::string book;
    int count, position;
    std::set<std::string> others;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"sales.xls", 1, 1, {}, "sales.xls"},
           {"sales.xls", 3, 2, {}, "sales.xls(2)"},
           {"sales.xls", 12, 12, {}, "sales.xls(12)"},
           {"a[1]:b/c\\d?e*.xls", 1, 1, {}, "a_1__b_c_d_e_.xls"},
           {"'quoted'.csv", 1, 1, {}, "_quoted'.csv"},
           {std::string(40, 'n') + ".xls", 2, 1, {}, std::string(28, 'n') + "(1)"},
           {std::string(30, 'n') + "'s.xls", 1, 1, {}, std::string(30, 'n') + "_"},  // cut at an apostrophe
           {"b.xls", 2, 1, {"b.xls(1)"}, "b.xls (2)(1)"},
           // Control characters of a file's name, each one character
           {"line\nfeed\tand\rmore\x01\x7f.xls", 1, 1, {}, "line_feed_and_more__.xls"},
           {"c1\u0085\u009f\u00a0.xls", 2, 2, {}, "c1__\u00a0.xls(2)"},
       }) {
    SCOPED_TRACE(c.book);
    const std::string got = bookSheetName(c.book, c.count, c.position, takenIn(c.others));
    EXPECT_EQ(got, c.expected);
    EXPECT_LE(utf16Length(got), kMaxSheetName);
  }
}

TEST(SheetNames, AcceptableNamesAndTheNameOfATextFilesSheet) {
  const std::string kanji31 = [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += "売";
    return s;
  }();
  for (const std::string& name : {std::string("売上"), std::string("it's"), kanji31, std::string(31, 'a')})
    EXPECT_TRUE(acceptableSheetName(name)) << name;
  for (const std::string& name : {std::string(), std::string(32, 'a'), kanji31 + "x", std::string("'a"),
                                  std::string("a'"), std::string("a:b"), std::string("a\\b"), std::string("a/b"),
                                  std::string("a?"), std::string("a*"), std::string("[a]"),
                                  std::string("a\nb"), std::string("\tab"), std::string("a\x7f"), std::string("a\u0085")})
    EXPECT_FALSE(acceptableSheetName(name)) << name;

  struct Case {
    std::string stem, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"売上", "売上"},
           {"a[1]:b", "a_1__b"},
           {"two\nlines", "two_lines"},
           {"'quoted'", "_quoted_"},
           {"", "_"},
           {std::string(30, 'n') + "'s", std::string(30, 'n') + "_"},
           {kanji31 + "x", kanji31},
       }) {
    const std::string got = textSheetName(c.stem);
    EXPECT_EQ(got, c.expected) << c.stem;
    EXPECT_TRUE(acceptableSheetName(got)) << c.stem;
  }
}

TEST(SheetNames, Utf16CountsAndPrefixesWholeCharacters) {
  EXPECT_EQ(utf16Length("abc"), 3);
  EXPECT_EQ(utf16Length("売上"), 2);
  EXPECT_EQ(utf16Length("𠮷"), 2);  // outside the BMP: a surrogate pair
  EXPECT_EQ(utf16Prefix("a𠮷b", 2), "a");
  EXPECT_EQ(utf16Prefix("a𠮷b", 3), "a𠮷");
  EXPECT_EQ(utf16Prefix("売上高", 2), "売上");
}

}  // namespace
