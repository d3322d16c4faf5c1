#include "version_window_rules.h"

namespace velumar::ui {

std::string programNameOf(const std::string& executablePath) {
  const size_t folderEnd = executablePath.find_last_of("/\\");
  std::string name = folderEnd == std::string::npos ? executablePath : executablePath.substr(folderEnd + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string versionCaption(int major, int minor, int revision) {
  return "Ver." + std::to_string(major) + "." + std::to_string(minor) + std::to_string(revision);
}

}  // namespace velumar::ui
