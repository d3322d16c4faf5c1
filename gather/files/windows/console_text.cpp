#include "console_text.h"

#include <windows.h>

#include <algorithm>

#include "wide_paths.h"

namespace velumar::files {

namespace {

HANDLE streamHandle(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool console(HANDLE handle) {
  DWORD mode = 0;
  return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

void writeText(StandardStream stream, std::string_view utf8) {
  HANDLE handle = streamHandle(stream);
  if (!handle || handle == INVALID_HANDLE_VALUE) return;
  constexpr size_t kChunk = 1 << 14;
  if (console(handle)) {
    const std::wstring text = windows::wideOf(utf8);
    for (size_t at = 0; at < text.size();) {
      DWORD n = 0;
      const auto size = static_cast<DWORD>(std::min(text.size() - at, kChunk));
      if (!::WriteConsoleW(handle, text.data() + at, size, &n, nullptr) || n == 0) return;
      at += n;
    }
    return;
  }
  for (size_t at = 0; at < utf8.size();) {
    DWORD n = 0;
    const auto size = static_cast<DWORD>(std::min(utf8.size() - at, kChunk));
    if (!::WriteFile(handle, utf8.data() + at, size, &n, nullptr) || n == 0) return;
    at += n;
  }
}

bool onTerminal(StandardStream stream) { return console(streamHandle(stream)); }

}  // namespace velumar::files
