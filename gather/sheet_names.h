// Sheet-name rules shared by the job and the engines: Excel's limits on a
// sheet name and the names it gives to copies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velumar::sheets {

inline constexpr int kMaxSheetName = 31;  // UTF-16 code units, as Excel counts

// Whether a sheet of that name exists (compared as Excel does, ignoring case).
using NameTaken = std::function<bool(const std::string&)>;

// Sheet names compare equal ignoring case, as Excel ignores it: in every
// script that has case, full-width Latin too (text::sameName).
bool sameSheetName(const std::string& a, const std::string& b);

// A name that Excel accepts for a sheet: 1 to 31 characters, none of
// : \ / ? * [ ] nor a control character, no apostrophe first or last.
bool acceptableSheetName(const std::string& name);

// The name Excel gives the one sheet of a text file (a CSV source): the
// file's name without its extension, made acceptable as bookSheetName makes
// a book's name.
std::string textSheetName(const std::string& fileStem);

// The name Excel gives a copy of sheet `name` in a workbook: the name itself
// when it is free, else "name (2)", "name (3)" ... with the name shortened so
// that the whole stays within 31 characters.
// `nextNumber`, where given, is where the numbers are tried from and gets
// the one after the number taken: a workbook whose names are only ever
// added to can keep it per name, so that the thousandth copy of one name
// does not try the 999 numbers before it again.
std::string copyName(const std::string& name, const NameTaken& taken, int* nextNumber = nullptr);

// The name of the sheet at `position` (from 1) of a source book named `book`
// that holds `sheetCount` sheets, when copies are named after their book:
// "book" for a single sheet, else "book(position)". Made valid the nearest
// way: characters Excel refuses and control characters (a line feed or a
// tab in a file's name) replaced by "_", the book name shortened to
// keep the suffix within 31 characters, and " (2)" ... inserted before the
// suffix when another sheet of the source already bears the name.
std::string bookSheetName(const std::string& book, std::int32_t sheetCount,
                          std::int32_t position, const NameTaken& takenByOther);

// UTF-16 length of a UTF-8 string, and its longest prefix of at most `units`
// UTF-16 code units that does not split a character.
int utf16Length(const std::string& s);
std::string utf16Prefix(const std::string& s, int units);

}  // namespace velumar::sheets
