// The OLE2 compound file around a workbook: every stream and storage read
// into memory, and written back as the same tree with streams replaced.
// Whatever the engine does not touch (summary information, a VBA project,
// custom data) goes back byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "biff_records.h"

namespace velumar::xls {

struct CompoundEntry {
  std::string name;  // UTF-8
  bool storage = false;
  Bytes data;                             // a stream's bytes
  std::array<std::uint8_t, 16> classId{};  // a storage's class id
  std::vector<CompoundEntry> children;     // a storage's entries, in name order when read
};

class CompoundFile {
 public:
  // Whether the bytes start with a compound file's signature (a file that
  // does and does not parse is a damaged one).
  static bool looksLikeOne(std::span<const std::uint8_t> bytes);
  // Every entry of the file. Throws FormatError for a file that does not
  // parse, or whose streams together would be larger than the file. The
  // bytes of the root storage's stream `unread` are not read: it is one to
  // be written afresh.
  static CompoundFile read(std::span<const std::uint8_t> bytes, std::string_view unread = {});
  // Up to `n` bytes from the start of the root storage's stream `name` in
  // the file at `path`, read without reading the file whole; empty where it
  // is no compound file or has no such stream.
  static Bytes streamStart(const std::string& path, std::string_view name, std::size_t n);
  // The file of this tree.
  Bytes write() const;
  // The stream's bytes, handed to `put` piece by piece as they are made.
  using StreamSource = std::function<void(const std::function<void(std::span<const std::uint8_t>)>& put)>;
  // The file of this tree written to `fd` from its start, the root
  // storage's stream `name` made by `source` in place of its bytes, so that
  // a large stream is never held whole. Throws FormatError, or
  // std::runtime_error when `fd` cannot be written. On Windows `fd` must be
  // binary, as every descriptor of the file layer is: the C runtime's text
  // mode would turn line feeds into CR LF.
  void write(int fd, std::string_view name, const StreamSource& source) const;

  // A stream directly in the root storage, or nullptr.
  const Bytes* stream(std::string_view name) const;
  Bytes* stream(std::string_view name);

  CompoundEntry root{"Root Entry", true, {}, {}, {}};
};

}  // namespace velumar::xls
