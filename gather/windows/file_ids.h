// A file's identity on Windows: its volume's serial number and its index on
// that volume, the same for every path and link that reaches it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velumar::windows {

struct FileId {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// What the file system says of an open file.
struct FileFacts {
  FileId id;
  std::uint64_t size = 0;
  std::uint64_t writeTime = 0;  // in 100 ns
  std::uint32_t attributes = 0;  // FILE_ATTRIBUTE_*
};
// `file` is a HANDLE, kept out of this header so that <windows.h> stays
// out of the headers that include it.
std::optional<FileFacts> factsOf(void* file);

// The facts of the file a long-form path names, opened for its attributes
// only, which no share mode refuses; `openLink` looks at a link itself
// rather than at what it points to.
std::optional<FileFacts> factsAt(const std::wstring& systemPath, bool openLink = false);

}  // namespace velumar::windows
