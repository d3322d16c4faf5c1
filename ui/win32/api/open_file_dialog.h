// Windows' file-open dialog (GetOpenFileNameW) in the manner of the common
// dialog control: its settings, and the last confirmed path, which it
// offers again as the initial file at the next use.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "file_dialogs.h"

namespace velumar::win32 {

class OpenFileDialog {
 public:
  explicit OpenFileDialog(ui::FileDialogSettings settings) : settings_(std::move(settings)) {}

  const ui::FileDialogSettings& settings() const { return settings_; }
  // The last confirmed path (the first of several), UTF-8; empty at first.
  const std::string& fileName() const { return fileName_; }

  // Shows the dialog modally over `owner`: the chosen full paths, or
  // nothing when the user cancels (which keeps the remembered path).
  std::optional<std::vector<std::string>> show(HWND owner);

  // The flags the dialog is shown with.
  DWORD flags() const;
  // The filter in the dialog's form: pairs of NUL-ended strings, then NUL.
  std::wstring filter() const;
  // The full paths in the dialog's answer: one path, or with several files
  // a folder and the names in it, each ended by NUL, then NUL.
  static std::vector<std::wstring> chosenPaths(const std::wstring& answer);

 private:
  ui::FileDialogSettings settings_;
  std::string fileName_;
};

}  // namespace velumar::win32
