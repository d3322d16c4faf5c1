// Opening files and folders, and the pieces every Windows implementation of
// the file layer uses (system_files.h).
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "owned_fd.h"
#include "paths.h"
#include "system_files.h"

namespace velumar::files {

using windows::systemPath;
using windows::utf8Of;
using windows::wideOf;

OwnedFd descriptorOf(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return OwnedFd();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return OwnedFd(fd);
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

OwnedFd duplicated(int fd) { return OwnedFd(fd < 0 ? -1 : ::_dup(fd)); }

int errnoOfLastError() {
  int error = EIO;
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      error = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      error = EACCES;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      error = EBUSY;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      error = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      error = ENOSPC;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      error = ENAMETOOLONG;
      break;
    case ERROR_DIRECTORY:
      error = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      error = ENOTEMPTY;
      break;
  }
  errno = error;
  return error;
}

namespace {

// Wine answers GetFinalPathNameByHandleW within MAX_PATH only; the name of
// its file object, "\??\C:\...", is the same path. (Windows names the
// object by its device, and answers the call.)
std::wstring objectPathOf(HANDLE handle) {
  std::vector<char> buffer(1 << 16);
  ULONG length = 0;
  if (::NtQueryObject(handle, static_cast<OBJECT_INFORMATION_CLASS>(1 /* ObjectNameInformation */), buffer.data(),
                      static_cast<ULONG>(buffer.size()), &length) != 0)
    return {};
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  const std::wstring path(name->Buffer, name->Length / sizeof(wchar_t));
  return path.starts_with(L"\\??\\") ? L"\\\\?\\" + path.substr(4) : std::wstring();
}

}  // namespace

std::wstring finalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return objectPathOf(handle);
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);
  }
}

std::wstring inFolder(const std::wstring& folder, const std::string& name) {
  return folder + (folder.ends_with(L'\\') ? L"" : L"\\") + wideOf(name);
}

HANDLE createOwnFile(const std::wstring& path) {
  // No DELETE access: a reader must then share its removal, which most do
  // not.
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool stillNamedBy(const std::wstring& path, HANDLE file) {
  const auto named = windows::factsAt(path, true);
  const auto held = windows::factsOf(file);
  // By the index alone: the name is in the folder the file was made in, on
  // its volume, and after a rename Wine tells no volume for the handle.
  return named && held && named->id.index == held->id.index;
}

void removeIfStill(const std::wstring& path, HANDLE file) {
  if (stillNamedBy(path, file)) ::DeleteFileW(path.c_str());
}

bool removeOpenFile(HANDLE handle) {
  FILE_DISPOSITION_INFO remove{TRUE};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove) != 0;
}

void removeTree(const std::wstring& folder, bool itself) {
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), entry.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      const bool link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        ::DeleteFileW(path.c_str());
      else if (link)
        ::RemoveDirectoryW(path.c_str());
      else
        removeTree(path);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  if (itself) ::RemoveDirectoryW(folder.c_str());
}

std::string randomLetters() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;  // the system's generator (rand_s)
  std::string text;
  for (int i = 0; i < 8; ++i) text += letters[random() % (sizeof letters - 1)];
  return text;
}

OwnedFd openForReading(const std::string& path) {
  const std::wstring system = systemPath(path);
  if (system.empty()) {
    errno = ENOENT;
    return OwnedFd();
  }
  HANDLE file = ::CreateFileW(system.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errnoOfLastError();
    return OwnedFd();
  }
  return descriptorOf(file, _O_RDONLY);
}

std::int64_t readUpTo(int fd, void* out, std::size_t size, std::uint64_t offset) {
  HANDLE file = handleOf(fd);
  // A read at an offset moves a synchronous handle's position: put back.
  LARGE_INTEGER here{}, start{};
  if (!::SetFilePointerEx(file, start, &here, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  const bool read = ::ReadFile(file, out, most, &n, &at);
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
  if (read) return n;
  if (error == ERROR_HANDLE_EOF) return 0;
  ::SetLastError(error);
  errnoOfLastError();
  return -1;
}

OwnedFd openFolderOf(const std::string& path, std::string& name) {
  // The file's own path through its links, as realpath gives it on Linux.
  HANDLE file = ::CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errnoOfLastError();
    return OwnedFd();
  }
  const std::wstring final = finalPathOf(file);
  ::CloseHandle(file);
  const auto slash = final.rfind(L'\\');
  if (final.empty() || slash == std::wstring::npos) {
    errno = ENOENT;
    return OwnedFd();
  }
  name = utf8Of(final.substr(slash + 1));
  // Held against renaming and removal while the job works in it.
  HANDLE folder = ::CreateFileW(final.substr(0, slash + 1).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    errnoOfLastError();
    return OwnedFd();
  }
  return descriptorOf(folder, _O_RDONLY);
}

}  // namespace velumar::files
