#include "wide_paths.h"

#include <windows.h>

namespace velumar::windows {

namespace {

constexpr std::wstring_view kLongForm = L"\\\\?\\";

std::wstring fullWidePath(const std::wstring& wide) {
  if (wide.starts_with(kLongForm)) return wide;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

}  // namespace

std::wstring wideOf(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string utf8Of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string fullPath(const std::string& utf8) {
  const std::wstring full = fullWidePath(wideOf(utf8));
  return full.empty() ? utf8 : utf8Of(full);
}

std::wstring systemPath(const std::string& utf8) {
  const std::wstring wide = wideOf(utf8);
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) return {};
  const std::wstring full = fullWidePath(wide);
  if (full.starts_with(kLongForm)) return full;
  // "\\.\CON": Windows took a name of the path for a device.
  if (full.empty() || full.starts_with(L"\\\\.\\")) return {};
  if (full.starts_with(L"\\\\")) return std::wstring(kLongForm) + L"UNC\\" + full.substr(2);
  return std::wstring(kLongForm) + full;
}

}  // namespace velumar::windows
