// Text and paths as Windows' API takes them. Inside the program every text
// and path is UTF-8; at each call of the system it becomes UTF-16, a path
// in the long form ("\\?\C:\...", "\\?\UNC\server\share\..."), which knows
// no MAX_PATH and is taken by the file system as it stands.
#pragma once

#include <string>
#include <string_view>

namespace velumar::windows {

std::wstring wideOf(std::string_view utf8);
std::string utf8Of(std::wstring_view wide);

// The path made absolute as Windows makes it (from the current folder and
// drive, "." and ".." resolved, trailing dots and spaces of a name
// dropped), UTF-8 in its usual form; a path in the long form stays as it
// is. The path as given when it cannot be resolved.
std::string fullPath(const std::string& utf8);

// The same path in the long form, for the system's calls. Empty for a path
// that names no file: a device (CON, NUL, COM1 and the like, in any folder)
// or one with a NUL character.
std::wstring systemPath(const std::string& utf8);

}  // namespace velumar::windows
