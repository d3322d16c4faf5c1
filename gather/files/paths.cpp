#include "paths.h"

#include <filesystem>

namespace velumar::files {

std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // The folder through its links, as the system follows them ("link/.."
  // is not the folder that holds the link); the file's own name as given.
  const auto folder = std::filesystem::weakly_canonical(whole.parent_path(), ec);
  return ec ? whole.lexically_normal().string() : (folder / whole.filename()).string();
}

std::string fileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& absolutePath) {
  const auto slash = absolutePath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : absolutePath.substr(0, slash);
}

}  // namespace velumar::files
