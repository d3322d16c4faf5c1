#include "file_dialogs.h"

namespace velumar::ui {

FileDialogSettings sourceDialogSettings() {
  // One file per use, as the add command takes it.
  return {"Excelﾌﾞｯｸﾌｧｲﾙ(*.xls)|*.xls|ｶﾝﾏ区切りﾃｷｽﾄ(*.csv)|*.csv", "xls", true, false};
}

FileDialogSettings targetDialogSettings() {
  // No flags: the job is the first to find out whether the target exists.
  return {"Excelﾌﾞｯｸﾌｧｲﾙ(*.xls)|*.xls", "", false, false};
}

std::vector<std::pair<std::string, std::string>> filterEntries(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? bar : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) entries.emplace_back(parts[i], parts[i + 1]);
  return entries;
}

}  // namespace velumar::ui
