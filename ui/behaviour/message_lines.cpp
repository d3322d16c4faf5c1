#include "message_lines.h"

namespace velumar::ui {

namespace {

bool isPunctuationOrSpace(char16_t c) {
  return c == u'、' || c == u'。' || c == u'，' || c == u'．' || c == u'！' || c == u'？' || c == u' ' ||
         c == u'\u3000';
}

bool isClosingBracket(char16_t c) { return c == u'」' || c == u'』' || c == u'）' || c == u'］' || c == u'】'; }

bool isOpeningBracket(char16_t c) { return c == u'「' || c == u'『' || c == u'（' || c == u'［' || c == u'【'; }

bool isFolderSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// A character that belongs to the one before it: the second half of a
// surrogate pair, or a combining mark (a dakuten among them).
bool joinsPrevious(char16_t c) {
  return (c >= 0xDC00 && c <= 0xDFFF) || (c >= 0x0300 && c <= 0x036F) || c == 0x3099 || c == 0x309A;
}

// Where a piece may break, from the most to the least wanted.
enum class Level { Phrase, Path, Character };

bool breaksAfter(Level level, std::u16string_view text, size_t at) {
  if (at + 1 >= text.size()) return false;
  switch (level) {
    case Level::Phrase:
      return isPunctuationOrSpace(text[at]) || isClosingBracket(text[at]) || isOpeningBracket(text[at + 1]);
    case Level::Path:
      return isFolderSeparator(text[at]);
    case Level::Character:
      return !joinsPrevious(text[at + 1]);
  }
  return false;
}

std::vector<std::u16string_view> split(std::u16string_view text, Level level) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!breaksAfter(level, text, at)) continue;
    pieces.push_back(text.substr(start, at + 1 - start));
    start = at + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// A space at the end of a line takes no room there.
std::u16string_view withoutTrailingSpace(std::u16string_view line) {
  while (!line.empty() && (line.back() == u' ' || line.back() == u'\u3000')) line.remove_suffix(1);
  return line;
}

class Packer {
 public:
  Packer(int widthAllowed, const TextWidth& width) : allowed_(widthAllowed), width_(width) {}

  void addLine(std::u16string_view line) {
    for (std::u16string_view piece : split(line, Level::Phrase)) add(piece, Level::Phrase);
    endLine();
  }

  std::vector<std::u16string> lines() && { return std::move(lines_); }

 private:
  bool fits(std::u16string_view text) const { return width_(withoutTrailingSpace(text)) <= allowed_; }

  // `piece` lies between two places of `level` where the text may break.
  void add(std::u16string_view piece, Level level) {
    if (fits(current_ + std::u16string(piece))) {
      current_ += piece;
      return;
    }
    if (!current_.empty() && fits(piece)) {
      endLine();
      current_ = piece;
      return;
    }
    if (level == Level::Character) {  // a single character wider than the box
      if (!current_.empty()) endLine();
      current_ = piece;
      return;
    }
    const Level finer = level == Level::Phrase ? Level::Path : Level::Character;
    for (std::u16string_view part : split(piece, finer)) add(part, finer);
  }

  void endLine() {
    lines_.emplace_back(withoutTrailingSpace(current_));
    current_.clear();
  }

  int allowed_;
  const TextWidth& width_;
  std::vector<std::u16string> lines_;
  std::u16string current_;
};

}  // namespace

std::vector<std::u16string> messageLines(std::u16string_view text, int widthAllowed, const TextWidth& width) {
  Packer packer(widthAllowed, width);
  size_t start = 0;
  while (true) {
    const size_t end = text.find(u'\n', start);
    std::u16string_view line = text.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    packer.addLine(line);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return std::move(packer).lines();
}

}  // namespace velumar::ui
