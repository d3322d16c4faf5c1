// Text as Excel counts and compares it: UTF-8 to and from UTF-16, what is
// malformed, prefixes that keep surrogate pairs whole, and names compared
// ignoring case in every script, as Excel compares sheet and defined names.
#include "unicode_text.h"

#include <gtest/gtest.h>

#include "sheet_names.h"

namespace velumar::text {
namespace {

TEST(UnicodeText, Utf8AndUtf16BothWays) {
  const std::string samples[] = {"", "abc", "売上", "𠮷野家", "Ärger", "\x7f", "\xef\xbf\xbf"};
  for (const std::string& s : samples) EXPECT_EQ(utf8Of(utf16Of(s)), s) << s;
  EXPECT_EQ(utf16Of("𠮷"), u"\U00020BB7");
  // Malformed: a stray continuation byte, a cut sequence, an overlong form,
  // an encoded surrogate, beyond U+10FFFF; each byte becomes U+FFFD.
  EXPECT_EQ(utf16Of("a\x80z"), u"a\uFFFDz");
  EXPECT_EQ(utf16Of("a\xe3\x81"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(utf16Of("\xc0\xaf"), u"\uFFFD\uFFFD");
  EXPECT_EQ(utf16Of("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf16Of("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8Of(u"a\xD800z\xDC00"), "a\xef\xbf\xbdz\xef\xbf\xbd");  // lone surrogates

  EXPECT_EQ(utf16Prefix(u"ab\U00020BB7c", 3), u"ab");
  EXPECT_EQ(utf16Prefix(u"ab\U00020BB7c", 4), u"ab\U00020BB7");
  EXPECT_EQ(utf16Prefix(u"abc", 10), u"abc");
}

TEST(UnicodeText, NamesCompareIgnoringCaseInEveryScript) {
  const std::pair<std::u16string, std::u16string> same[] = {
      {u"Data", u"DATA"},           {u"ａｂｃ", u"ＡＢＣ"},      // full-width Latin
      {u"Ärger", u"äRGER"},         {u"Œuvre", u"œuvre"},      // Latin with accents, ligatures
      {u"Łódź", u"ŁÓDŹ"},           {u"ΣΟΦΊΑ", u"σοφία"},      // Greek
      {u"Москва", u"МОСКВА"},       {u"Ёлка", u"ёлка"},        // Cyrillic
      {u"Ǆ", u"ǆ"},                 {u"\U00010400", u"\U00010428"},  // a digraph; Deseret, a surrogate pair
  };
  for (const auto& [a, b] : same) EXPECT_TRUE(sameName(a, b)) << utf8Of(a);
  const std::pair<std::u16string, std::u16string> apart[] = {
      {u"売上", u"売上高"}, {u"かな", u"カナ"}, {u"ｶﾅ", u"カナ"}, {u"a", u"ａ"}, {u"ß", u"ss"}, {u"Data", u"Dat"},
  };
  for (const auto& [a, b] : apart) EXPECT_FALSE(sameName(a, b)) << utf8Of(a);
  EXPECT_EQ(foldedName(u"売上Ａ"), u"売上ａ");

  // The job's sheet-name rule is the same folding; malformed bytes stay
  // apart from every character and from one another.
  EXPECT_TRUE(sheets::sameSheetName("Ärger", "ärger"));
  EXPECT_TRUE(sheets::sameSheetName("ΣΟΦΊΑ", "σοφία"));
  EXPECT_FALSE(sheets::sameSheetName("a\xff", "a\xfe"));
  EXPECT_FALSE(sheets::sameSheetName("a\xff", "aÿ"));
  EXPECT_TRUE(sheets::sameSheetName("A\xff", "a\xff"));
}

}  // namespace
}  // namespace velumar::text
