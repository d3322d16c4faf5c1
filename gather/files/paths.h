// File paths as the jobs name them: made absolute, split into folder and
// name, told apart by extension. Nothing here touches a file.
#pragma once

#include <string>
#include <string_view>

namespace velumar::files {

// The path made absolute against the current folder: on Linux its folder
// through links, on Windows as the system makes it (windows/paths.cpp).
std::string absolute(const std::string& path);
// The part behind the last separator ("/", on Windows "\" too); the
// folder part, the root itself for a file in it ("/", "C:\").
std::string fileName(const std::string& path);
std::string folderOf(const std::string& absolutePath);
// Whether the file name ends in ".<ext>", ignoring ASCII case.
bool hasExtension(const std::string& path, std::string_view ext);
// The file name without its last extension.
std::string stem(const std::string& path);

}  // namespace velumar::files
