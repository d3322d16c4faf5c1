// The settings of the window's two file-open dialogs, cdSource and
// cdTarget, in the manner of the common dialog control.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velumar::ui {

struct FileDialogSettings {
  // "description|pattern|description|pattern|..."
  std::string filter;
  // Added to a typed name without an extension; empty for none.
  std::string defaultExt;
  // Whether a typed name must name an existing file.
  bool fileMustExist = true;
  // Whether several files may be chosen at once.
  bool multiSelect = false;
};

// The add dialog: a workbook or a CSV file.
FileDialogSettings sourceDialogSettings();
// The target dialog: one workbook, which need not exist yet.
FileDialogSettings targetDialogSettings();

// The filter's entries: (description, pattern), in their order.
std::vector<std::pair<std::string, std::string>> filterEntries(const std::string& filter);

}  // namespace velumar::ui
