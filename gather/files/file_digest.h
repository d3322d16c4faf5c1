// A 64-bit digest of bytes, to tell one content from another: a file
// rewritten with its size and times put back, long names cut to one
// length. Not made to withstand someone who crafts a collision; whoever
// can write the file can change it anyway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumar::files {

class Digest {
 public:
  void add(std::string_view bytes);
  std::uint64_t value() const;

 private:
  void addWord(std::uint64_t word);

  std::uint64_t state_ = 0x243F6A8885A308D3ull;
  std::uint64_t pending_ = 0;  // the bytes of a word not yet whole
  unsigned pendingBytes_ = 0;
  std::uint64_t length_ = 0;
};

std::uint64_t digestOf(std::string_view bytes);
// The same in 16 hex digits, for a name.
std::string hexDigestOf(std::string_view bytes);

// The digest of everything the open file holds, read from its start;
// nothing when it cannot be read.
std::optional<std::uint64_t> digestOfFile(int fd);

}  // namespace velumar::files
