// How this system names files: the separators of a path, and whether two
// paths name one file.
#pragma once

#include <string>

namespace velumar {

// Windows takes "\" and "/" alike.
#ifdef _WIN32
inline constexpr char kPathSeparators[] = "\\/";
#else
inline constexpr char kPathSeparators[] = "/";
#endif

// Whether both paths name the same existing file, whatever the links, case
// or short names on the way: the same device and inode, or on Windows the
// same volume and file index.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace velumar
