// Writing a compound file of 512-byte sectors (version 3): each stream of
// 4,096 bytes or more in sectors of its own, the smaller ones in the mini
// stream, each storage's entries as a balanced red-black tree in the order
// [MS-CFB] sets, the FAT listed in the header and in DIFAT sectors beyond
// its first 109 sectors. The bytes go out in order, the header last.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "compound_file.h"

namespace velumar::xls::cfb {

// Where a written file goes: its bytes from the start, then its header
// (the first 512 bytes, written as zeros first) once it is known.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void put(std::span<const std::uint8_t> bytes) = 0;
  virtual void putHeader(std::span<const std::uint8_t> header) = 0;
};

class MemorySink : public ByteSink {
 public:
  explicit MemorySink(Bytes& out) : out_(out) {}
  void put(std::span<const std::uint8_t> bytes) override { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void putHeader(std::span<const std::uint8_t> header) override;

 private:
  Bytes& out_;
};

// A file descriptor, from its start, written in pieces of a megabyte.
// Throws std::runtime_error when the file cannot be written.
class FileSink : public ByteSink {
 public:
  explicit FileSink(int fd);
  void put(std::span<const std::uint8_t> bytes) override;
  void putHeader(std::span<const std::uint8_t> header) override;

 private:
  void flush();
  void writeAll(std::span<const std::uint8_t> bytes);

  int fd_;
  Bytes buffer_;
};

// The file of the tree `root` to `sink`; the root storage's stream
// `replacedName` (where `replaced` is given) made by `replaced` in place of
// its bytes. Throws FormatError for a tree the format cannot hold.
void writeContainer(const CompoundEntry& root, ByteSink& sink, std::string_view replacedName = {},
                    const CompoundFile::StreamSource* replaced = nullptr);

}  // namespace velumar::xls::cfb
