// The lines of a message box's text, each no wider than the box allows,
// broken only where Japanese text may break: at the message's own line
// breaks, after a punctuation mark (、。，．！？), a space or a closing
// bracket, and before an opening bracket (「」（）［］『』【】). A piece
// between two such places that is wider than the box by itself breaks
// after a folder separator of a path in it, and only a piece with none of
// those between two characters.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velumar::ui {

// The width of a piece of text as the box draws it, in the unit of the
// width allowed.
using TextWidth = std::function<int(std::u16string_view)>;

// `text` has its lines joined by "\n" or "\r\n".
std::vector<std::u16string> messageLines(std::u16string_view text, int widthAllowed, const TextWidth& width);

}  // namespace velumar::ui
