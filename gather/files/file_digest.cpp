#include "file_digest.h"

#include "owned_fd.h"

namespace velumar::files {

namespace {

constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kMix = 0xC2B2AE3D27D4EB4Full;

std::uint64_t rotated(std::uint64_t x, int by) { return (x << by) | (x >> (64 - by)); }

// Every bit of the input reaches every bit of the output.
std::uint64_t finalMix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

}  // namespace

void Digest::addWord(std::uint64_t word) { state_ = rotated(state_ ^ (word * kSpread), 29) * kMix; }

void Digest::add(std::string_view bytes) {
  length_ += bytes.size();
  size_t at = 0;
  // Bytes in little-endian order, whatever the machine's.
  while (pendingBytes_ > 0 && at < bytes.size()) {
    pending_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at++])) << (8 * pendingBytes_);
    if (++pendingBytes_ == 8) {
      addWord(pending_);
      pending_ = 0;
      pendingBytes_ = 0;
    }
  }
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = (word << 8) | static_cast<unsigned char>(bytes[at + k]);
    addWord(word);
  }
  for (; at < bytes.size(); ++at)
    pending_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << (8 * pendingBytes_++);
}

std::uint64_t Digest::value() const {
  Digest last = *this;
  last.addWord(last.pending_);
  last.addWord(length_);
  return finalMix(last.state_);
}

std::uint64_t digestOf(std::string_view bytes) {
  Digest d;
  d.add(bytes);
  return d.value();
}

std::string hexDigestOf(std::string_view bytes) {
  const std::uint64_t h = digestOf(bytes);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int shift = 60; shift >= 0; shift -= 4) hex += digits[(h >> shift) & 0xF];
  return hex;
}

std::optional<std::uint64_t> digestOfFile(int fd) {
  Digest d;
  char buffer[1 << 16];
  for (std::uint64_t at = 0;;) {
    const std::int64_t n = readUpTo(fd, buffer, sizeof buffer, at);
    if (n < 0) return std::nullopt;
    if (n == 0) return d.value();
    d.add(std::string_view(buffer, static_cast<size_t>(n)));
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace velumar::files
