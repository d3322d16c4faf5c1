#include "file_ids.h"

#include <windows.h>

namespace velumar::windows {

std::optional<FileFacts> factsOf(void* file) {
  BY_HANDLE_FILE_INFORMATION info {};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  const auto wide = [](DWORD high, DWORD low) { return static_cast<std::uint64_t>(high) << 32 | low; };
  return FileFacts{{info.dwVolumeSerialNumber, wide(info.nFileIndexHigh, info.nFileIndexLow)},
                   wide(info.nFileSizeHigh, info.nFileSizeLow),
                   wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime),
                   info.dwFileAttributes};
}

std::optional<FileFacts> factsAt(const std::wstring& systemPath, bool openLink) {
  if (systemPath.empty()) return std::nullopt;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (openLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE file = ::CreateFileW(systemPath.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto facts = factsOf(file);
  ::CloseHandle(file);
  return facts;
}

}  // namespace velumar::windows
