// Which cell formats show a date. A copy between workbooks that count their
// dates from different years moves the serial numbers of those cells alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "style_tables.h"

namespace velumar::xls {

// Whether a number format's text shows a calendar date: year, month, day,
// era or era year codes outside quotes, escapes and brackets. A format of
// times alone (h, m as minutes, s, [h], AM/PM) is no date.
bool isDateFormatText(std::u16string_view format);

// Whether a built-in format id, stored without its text, shows a date in a
// Japanese Excel (14-17 and 22, and the Japanese dates 27-31, 34-36 and
// 50-58; 18-21, 32, 33 and 45-47 are times).
bool isBuiltInDateFormat(std::uint16_t id);

// Whether the XF of that index in the tables shows its number as a date, by
// the format text stored for its format id or else by the built-in list.
// The answer is kept per XF; an XF beyond the table shows no date.
std::function<bool(std::uint16_t)> dateXfs(const StyleTables& styles);

}  // namespace velumar::xls
