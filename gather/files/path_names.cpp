// What a file's name says, the same on every system.
#include "paths.h"

namespace velumar::files {

bool hasExtension(const std::string& path, std::string_view ext) {
  const std::string name = fileName(path);
  if (name.size() <= ext.size() + 1 || name[name.size() - ext.size() - 1] != '.') return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = name[name.size() - ext.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != ext[i]) return false;
  }
  return true;
}

std::string stem(const std::string& path) {
  const std::string name = fileName(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace velumar::files
