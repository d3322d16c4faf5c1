#include "compound_file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "compound_file_format.h"
#include "text_codec.h"

namespace velumar::xls::cfb {

namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kFatEntriesPerSector = kSectorSize / 4;
constexpr std::uint32_t kDifatEntriesPerSector = kFatEntriesPerSector - 1;  // and the next one's number
constexpr std::uint64_t kMaxStreamSize = 0x80000000;                       // of a file of 512-byte sectors
constexpr std::size_t kFileBuffer = std::size_t{1} << 20;
constexpr std::uint8_t kZeros[kSectorSize] = {};

std::uint64_t sectorsFor(std::uint64_t bytes, std::uint32_t sectorSize) { return (bytes + sectorSize - 1) / sectorSize; }

// A directory entry as it is written.
struct Node {
  const CompoundEntry* entry = nullptr;
  std::u16string name;  // at most 31 units
  EntryType type = EntryType::Stream;
  std::uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
  Colour colour = Colour::Black;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

std::u16string nameAsWritten(const std::string& name) {
  std::u16string units = utf16Of(name);
  if (units.size() > kMaxNameUnits) {
    units.resize(kMaxNameUnits);
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  return units;
}

// The siblings `ids`, in name order, as a tree split at the middle: every
// level full but the deepest, whose nodes are red where it is not full, so
// that each path down holds as many black nodes. Returns its top.
std::uint32_t balance(std::vector<Node>& nodes, std::span<const std::uint32_t> ids, unsigned depth,
                      unsigned redDepth) {
  if (ids.empty()) return kNoEntry;
  const std::size_t middle = ids.size() / 2;
  Node& top = nodes[ids[middle]];
  top.left = balance(nodes, ids.first(middle), depth + 1, redDepth);
  top.right = balance(nodes, ids.subspan(middle + 1), depth + 1, redDepth);
  top.colour = depth == redDepth ? Colour::Red : Colour::Black;
  return ids[middle];
}

// Every entry of the tree, the root first, each storage's entries together
// and linked as their tree.
std::vector<Node> directoryOf(const CompoundEntry& root) {
  std::vector<Node> nodes;
  nodes.push_back({&root, u"Root Entry", EntryType::Root});
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const CompoundEntry* storage = nodes[i].entry;
    if (i != 0 && !storage->storage) continue;
    const std::size_t first = nodes.size();
    for (const CompoundEntry& c : storage->children)
      nodes.push_back({&c, nameAsWritten(c.name), c.storage ? EntryType::Storage : EntryType::Stream});
    if (nodes.size() >= kMaxSector) throw FormatError("a compound file of too many entries");
    std::vector<std::uint32_t> ids(nodes.size() - first);
    std::iota(ids.begin(), ids.end(), static_cast<std::uint32_t>(first));
    std::stable_sort(ids.begin(), ids.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return compareNames(nodes[a].name, nodes[b].name) < 0; });
    const std::size_t n = ids.size();
    const unsigned deepest = static_cast<unsigned>(std::bit_width(n)) - 1;
    const bool full = std::has_single_bit(n + 1);
    nodes[i].child = balance(nodes, ids, 0, full ? ~0u : deepest);
  }
  return nodes;
}

class Writer {
 public:
  explicit Writer(ByteSink& sink) : sink_(sink) { sink_.put(std::span(kZeros)); }

  // Bytes of a chain of sectors of their own, written as they come.
  std::uint32_t begin() const { return cursor_; }
  void put(std::span<const std::uint8_t> bytes) {
    sink_.put(bytes);
    pending_ += bytes.size();
  }
  // Ends the chain begun at `start`: pads its last sector.
  void end(std::uint32_t start) {
    const std::uint64_t sectors = sectorsFor(pending_, kSectorSize);
    if (pending_ % kSectorSize) sink_.put(std::span(kZeros).first(kSectorSize - pending_ % kSectorSize));
    if (sectors >= kMaxSector - cursor_) throw FormatError("a compound file too large for its sector numbers");
    if (sectors) runs_.emplace_back(start, static_cast<std::uint32_t>(sectors));
    cursor_ += static_cast<std::uint32_t>(sectors);
    pending_ = 0;
  }
  std::uint32_t putChain(std::span<const std::uint8_t> bytes) {
    const std::uint32_t start = begin();
    put(bytes);
    end(start);
    return start;
  }

  // The FAT of every chain so far and of itself, the DIFAT sectors it needs,
  // and the header naming them.
  void finish(Bytes& header) {
    const std::uint64_t data = cursor_;
    std::uint64_t fat = std::max<std::uint64_t>(1, sectorsFor(data, kFatEntriesPerSector)), difat = 0;
    for (;;) {
      difat = fat > kHeaderDifatEntries ? sectorsFor(fat - kHeaderDifatEntries, kDifatEntriesPerSector) : 0;
      const std::uint64_t needed = sectorsFor(data + fat + difat, kFatEntriesPerSector);
      if (needed <= fat) break;
      fat = needed;
    }
    if (data + fat + difat >= kMaxSector) throw FormatError("a compound file too large for its sector numbers");
    const auto fatStart = static_cast<std::uint32_t>(data), difatStart = static_cast<std::uint32_t>(data + fat);

    Bytes chunk;
    const auto flushAt = [&](std::size_t size) {
      if (chunk.size() >= size) {
        sink_.put(chunk);
        chunk.clear();
      }
    };
    for (const auto& [start, count] : runs_) {
      for (std::uint32_t s = start; s + 1 < start + count; ++s) {
        push32(chunk, s + 1);
        flushAt(1 << 16);
      }
      push32(chunk, kEndOfChain);
    }
    for (std::uint64_t i = 0; i < fat; ++i) push32(chunk, kFatSector);
    for (std::uint64_t i = 0; i < difat; ++i) push32(chunk, kDifatSector);
    for (std::uint64_t i = data + fat + difat; i < fat * kFatEntriesPerSector; ++i) push32(chunk, kFreeSector);
    flushAt(0);
    // The FAT's sectors beyond the header's 109.
    for (std::uint64_t d = 0; d < difat; ++d) {
      for (std::uint64_t k = 0; k < kDifatEntriesPerSector; ++k) {
        const std::uint64_t listed = kHeaderDifatEntries + d * kDifatEntriesPerSector + k;
        push32(chunk, listed < fat ? static_cast<std::uint32_t>(fatStart + listed) : kFreeSector);
      }
      push32(chunk, d + 1 < difat ? static_cast<std::uint32_t>(difatStart + d + 1) : kEndOfChain);
    }
    flushAt(0);

    put32(header, header::kFatSectors, static_cast<std::uint32_t>(fat));
    put32(header, header::kFirstDifatSector, difat ? difatStart : kEndOfChain);
    put32(header, header::kDifatSectors, static_cast<std::uint32_t>(difat));
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i)
      put32(header, header::kDifat + 4 * i, i < fat ? static_cast<std::uint32_t>(fatStart + i) : kFreeSector);
    sink_.putHeader(header);
  }

 private:
  ByteSink& sink_;
  std::uint32_t cursor_ = 0;    // the next sector's number
  std::uint64_t pending_ = 0;   // bytes of the chain being written
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_;  // chains: first sector, sectors
};

Bytes directoryBytes(const std::vector<Node>& nodes) {
  const std::size_t perSector = kSectorSize / kEntrySize;
  Bytes out((nodes.size() + perSector - 1) / perSector * perSector * kEntrySize, 0);
  for (std::size_t i = 0; i < out.size() / kEntrySize; ++i) {
    const std::span<std::uint8_t> e = std::span(out).subspan(i * kEntrySize, kEntrySize);
    if (i >= nodes.size()) {
      for (std::size_t field : {entry::kLeft, entry::kRight, entry::kChild}) put32(e, field, kNoEntry);
      continue;
    }
    const Node& n = nodes[i];
    for (std::size_t k = 0; k < n.name.size(); ++k) put16(e, entry::kName + 2 * k, n.name[k]);
    put16(e, entry::kNameLength, static_cast<std::uint16_t>(2 * (n.name.size() + 1)));
    e[entry::kType] = static_cast<std::uint8_t>(n.type);
    e[entry::kColour] = static_cast<std::uint8_t>(n.colour);
    put32(e, entry::kLeft, n.left);
    put32(e, entry::kRight, n.right);
    put32(e, entry::kChild, n.child);
    // Streams carry no class id; a storage's starting sector is zero.
    if (n.type != EntryType::Stream) std::copy(n.entry->classId.begin(), n.entry->classId.end(), e.begin() + entry::kClassId);
    put32(e, entry::kStartSector, n.type == EntryType::Storage ? 0 : n.start);
    put32(e, entry::kSize, static_cast<std::uint32_t>(n.size));
  }
  return out;
}

}  // namespace

void MemorySink::putHeader(std::span<const std::uint8_t> header) {
  std::copy(header.begin(), header.end(), out_.begin());
}

FileSink::FileSink(int fd) : fd_(fd) {
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw std::runtime_error(std::strerror(errno));
  buffer_.reserve(kFileBuffer);
}

void FileSink::writeAll(std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

void FileSink::flush() {
  writeAll(buffer_);
  buffer_.clear();
}

void FileSink::put(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kFileBuffer) flush();
  if (bytes.size() >= kFileBuffer)
    writeAll(bytes);
  else
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void FileSink::putHeader(std::span<const std::uint8_t> header) {
  flush();
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw std::runtime_error(std::strerror(errno));
  writeAll(header);
}

void writeContainer(const CompoundEntry& root, ByteSink& sink, std::string_view replacedName,
                    const CompoundFile::StreamSource* replaced) {
  std::vector<Node> nodes = directoryOf(root);
  Writer out(sink);
  Bytes smallReplaced;  // the replaced stream's bytes where it is a small one
  Node* replacedNode = nullptr;
  if (replaced)
    for (std::size_t i = 1; i <= root.children.size() && !replacedNode; ++i)
      if (nodes[i].type == EntryType::Stream && nodes[i].entry->name == replacedName) replacedNode = &nodes[i];

  // The stream made as it is written goes first: whether it is small is
  // known only once its first 4,096 bytes have come.
  if (replacedNode) {
    const std::uint32_t start = out.begin();
    std::uint64_t size = 0;
    (*replaced)([&](std::span<const std::uint8_t> piece) {
      size += piece.size();
      if (size > kMaxStreamSize) throw FormatError("a compound file stream of more than 2 GB");
      if (size - piece.size() >= kMiniStreamCutoff) return out.put(piece);
      if (size < kMiniStreamCutoff) {
        smallReplaced.insert(smallReplaced.end(), piece.begin(), piece.end());
        return;
      }
      // The piece that makes it a large one.
      out.put(smallReplaced);
      out.put(piece);
      smallReplaced = Bytes();
    });
    replacedNode->size = size;
    if (size >= kMiniStreamCutoff) {
      replacedNode->start = start;
      out.end(start);
    }
  }
  const auto bytesOf = [&](const Node& n) -> std::span<const std::uint8_t> {
    return &n == replacedNode ? std::span<const std::uint8_t>(smallReplaced) : std::span(n.entry->data);
  };
  for (Node& n : nodes) {
    if (n.type != EntryType::Stream || &n == replacedNode) continue;
    n.size = n.entry->data.size();
    if (n.size > kMaxStreamSize) throw FormatError("a compound file stream of more than 2 GB");
    if (n.size >= kMiniStreamCutoff) n.start = out.putChain(n.entry->data);
  }

  // The mini stream: the small streams, each in 64-byte sectors of its own.
  Bytes miniFat;
  const std::uint32_t miniStart = out.begin();
  std::uint32_t miniSectors = 0;
  for (Node& n : nodes) {
    if (n.type != EntryType::Stream || n.size == 0 || n.size >= kMiniStreamCutoff) continue;
    const std::span<const std::uint8_t> bytes = bytesOf(n);
    const auto count = static_cast<std::uint32_t>(sectorsFor(bytes.size(), kMiniSectorSize));
    n.start = miniSectors;
    for (std::uint32_t k = 1; k <= count; ++k) push32(miniFat, k < count ? miniSectors + k : kEndOfChain);
    miniSectors += count;
    out.put(bytes);
    if (bytes.size() % kMiniSectorSize) out.put(std::span(kZeros).first(kMiniSectorSize - bytes.size() % kMiniSectorSize));
  }
  out.end(miniStart);
  nodes[0].start = miniSectors ? miniStart : kEndOfChain;
  nodes[0].size = std::uint64_t{miniSectors} * kMiniSectorSize;

  Bytes header(kHeaderSize, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), header.begin());
  put16(header, header::kMinorVersion, 0x003E);
  put16(header, header::kMajorVersion, 3);
  put16(header, header::kByteOrder, 0xFFFE);
  put16(header, header::kSectorShift, 9);
  put16(header, header::kMiniSectorShift, 6);
  put32(header, header::kMiniStreamCutoff, kMiniStreamCutoff);
  put32(header, header::kFirstMiniFatSector, kEndOfChain);
  if (!miniFat.empty()) {
    const std::size_t sectors = sectorsFor(miniFat.size(), kSectorSize);
    while (miniFat.size() < sectors * kSectorSize) push32(miniFat, kFreeSector);
    put32(header, header::kFirstMiniFatSector, out.putChain(miniFat));
    put32(header, header::kMiniFatSectors, static_cast<std::uint32_t>(sectors));
  }
  put32(header, header::kFirstDirectorySector, out.putChain(directoryBytes(nodes)));
  out.finish(header);
}

}  // namespace velumar::xls::cfb
