// Paths as Windows makes and splits them: "\" and "/" alike, a drive's root
// ("C:\") or a share's ("\\server\share") as the folder of the files in it.
#include "paths.h"

#include "system_paths.h"
#include "wide_paths.h"

namespace velumar::files {

std::string absolute(const std::string& path) { return path.empty() ? path : windows::fullPath(path); }

std::string fileName(const std::string& path) {
  const auto slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& absolutePath) {
  const auto slash = absolutePath.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  // A root keeps its separator: "C:" alone is the drive's current folder.
  const bool root = slash == 0 || absolutePath[slash - 1] == ':';
  return absolutePath.substr(0, root ? slash + 1 : slash);
}

}  // namespace velumar::files
