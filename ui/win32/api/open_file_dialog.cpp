#include "open_file_dialog.h"

#include <commdlg.h>

#include "wide_paths.h"

namespace velumar::win32 {

using windows::utf8Of;
using windows::wideOf;

namespace {
// Room for the many names of a choice of several files.
constexpr size_t kAnswerRoom = 1 << 20;
}  // namespace

DWORD OpenFileDialog::flags() const {
  // No read-only box; the current folder stays where it was.
  DWORD flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (settings_.fileMustExist) flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (settings_.multiSelect) flags |= OFN_ALLOWMULTISELECT;
  return flags;
}

std::wstring OpenFileDialog::filter() const {
  std::wstring pairs;
  for (const auto& [description, pattern] : ui::filterEntries(settings_.filter)) {
    pairs += wideOf(description);
    pairs += L'\0';
    pairs += wideOf(pattern);
    pairs += L'\0';
  }
  pairs += L'\0';
  return pairs;
}

std::vector<std::wstring> OpenFileDialog::chosenPaths(const std::wstring& answer) {
  std::vector<std::wstring> parts;
  for (size_t at = 0; at < answer.size() && answer[at] != L'\0';) {
    const size_t end = answer.find(L'\0', at);
    parts.push_back(answer.substr(at, end - at));
    if (end == std::wstring::npos) break;
    at = end + 1;
  }
  if (parts.size() <= 1) return parts;
  std::wstring folder = parts.front();
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::vector<std::wstring> paths;
  for (size_t i = 1; i < parts.size(); ++i) paths.push_back(folder + parts[i]);
  return paths;
}

std::optional<std::vector<std::string>> OpenFileDialog::show(HWND owner) {
  std::wstring answer(kAnswerRoom, L'\0');
  const std::wstring initial = wideOf(fileName_);
  answer.replace(0, initial.size(), initial);
  const std::wstring pairs = filter();
  const std::wstring defaultExt = wideOf(settings_.defaultExt);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = pairs.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = answer.data();
  dialog.nMaxFile = static_cast<DWORD>(answer.size());
  dialog.lpstrDefExt = defaultExt.empty() ? nullptr : defaultExt.c_str();
  dialog.Flags = flags();
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;

  std::vector<std::string> chosen;
  for (const std::wstring& path : chosenPaths(answer)) chosen.push_back(utf8Of(path));
  if (chosen.empty()) return std::nullopt;
  fileName_ = chosen.front();
  return chosen;
}

}  // namespace velumar::win32
