// A message's lines on a box of a given width, each character one unit
// wide but "W", which is three.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_lines.h"

namespace velumar::ui {
namespace {

int unitWidth(std::u16string_view text) {
  int width = 0;
  for (char16_t c : text) width += c == u'W' ? 3 : (c >= 0xDC00 && c <= 0xDFFF ? 0 : 1);
  return width;
}

struct Case {
  const char* what;
  std::u16string text;
  int width;
  std::vector<std::u16string> lines;
};

TEST(MessageLines, BreakOnlyWhereTheTextMayBreak) {
  const std::vector<Case> cases = {
      {"a line that fits stays whole", u"使用しています。", 8, {u"使用しています。"}},
      {"the message's own line breaks", u"一行目。\r\n二行目。\n三", 10, {u"一行目。", u"二行目。", u"三"}},
      {"after 、 and 。, as many pieces as fit", u"ファイルを閉じて、再度実行してください。次へ。", 14,
       {u"ファイルを閉じて、", u"再度実行してください。次へ。"}},
      {"after a space, which takes no room at the line's end", u"この処理には LibreOffice が必要です", 11,
       {u"この処理には", u"LibreOffice", u"が必要です"}},
      {"around brackets", u"ソースファイル「a.xls」は使用中です", 9, {u"ソースファイル", u"「a.xls」", u"は使用中です"}},
      {"a piece too wide alone breaks after a folder separator", u"ファイル「/home/user/売上.xls」が見つかりません。", 12,
       {u"ファイル「/home/", u"user/売上.xls」", u"が見つかりません。"}},
      {"and Windows' separator too", u"「C:\\Users\\yamada\\a.xls」", 10,
       {u"「C:\\Users\\", u"yamada\\", u"a.xls」"}},
      {"a piece with no place to break breaks between characters", u"ありません", 2, {u"あり", u"ませ", u"ん"}},
      {"never inside a surrogate pair or before a dakuten", u"𠮷𠮷か\u3099", 1, {u"𠮷", u"𠮷", u"か\u3099"}},
      {"a character wider than the box stands alone", u"aWb", 2, {u"a", u"W", u"b"}},
      {"an empty line stays", u"上\n\n下", 5, {u"上", u"", u"下"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(messageLines(c.text, c.width, unitWidth), c.lines);
  }
}

}  // namespace
}  // namespace velumar::ui
