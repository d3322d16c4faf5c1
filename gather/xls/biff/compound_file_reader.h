// Reading a compound file: its header, sector tables and directory, and the
// bytes of its streams. Everything the file says is checked against the
// file itself before it is followed or allocated for: a sector or entry
// number beyond the file, a chain that loops or runs into another, a size
// larger than the file, a directory whose trees loop; each is a
// FormatError. The directory's trees are walked without recursion, however
// deep their siblings go.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "biff_records.h"
#include "compound_file_format.h"

namespace velumar::xls::cfb {

// Where the file's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // `into.size()` bytes from `offset`, which the caller keeps within size().
  virtual void read(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A file on disk, read where the reader looks, so that a first look at a
// large file reads little of it.
class FileSource : public ByteSource {
 public:
  FileSource(std::ifstream& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::ifstream& file_;
  std::uint64_t size_;
};

struct DirectoryEntry {
  std::u16string name;
  EntryType type = EntryType::Unused;
  std::uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
  std::array<std::uint8_t, 16> classId{};
  std::uint32_t startSector = kEndOfChain;
  std::uint64_t size = 0;
};

class ContainerReader {
 public:
  // Reads the header, the sector tables and the directory.
  explicit ContainerReader(ByteSource& source);

  static constexpr std::uint32_t kRoot = 0;
  DirectoryEntry entry(std::uint32_t index) const;
  // The entries of the storage `storage` in name order. Each entry belongs
  // to one storage: an entry reached a second time is a loop.
  std::vector<std::uint32_t> childrenOf(std::uint32_t storage);
  // Up to `limit` bytes from the start of the stream. Each sector belongs
  // to one stream: read once per stream.
  Bytes read(const DirectoryEntry& stream, std::uint64_t limit = ~std::uint64_t{0});

 private:
  std::uint64_t sectorOffset(std::uint32_t sector) const;
  // The whole sector `sector`, claimed for the structure `what` names
  // (nullptr: claimed already, as a sector of a chain).
  Bytes wholeSector(std::uint32_t sector, const char* what);
  void claim(std::vector<bool>& used, std::uint32_t sector, const char* what);
  // The sector behind `sector` in its chain.
  std::uint32_t next(std::uint32_t sector, const char* what) const;
  // The sectors of the chain from `first`, at most `limit` of them, each
  // claimed; the chain may end before the limit only where `mayEndEarly`.
  std::vector<std::uint32_t> chain(std::uint32_t first, std::uint64_t limit, bool mayEndEarly, const char* what);
  void readFat(std::span<const std::uint8_t> header);
  void openMiniStream();
  Bytes readMini(const DirectoryEntry& stream, std::uint64_t size);

  ByteSource& source_;
  unsigned sectorShift_ = 9, miniShift_ = 6;
  std::uint32_t sectorSize_ = 512, miniCutoff_ = kMiniStreamCutoff;
  std::uint32_t sectors_ = 0;  // in the file, the last one perhaps cut short
  std::uint32_t firstMiniFatSector_ = kEndOfChain;
  std::vector<std::uint32_t> fat_, miniFat_;
  std::vector<bool> usedSectors_, usedMiniSectors_, seenEntries_;
  Bytes directory_;
  // The mini stream: its sectors in the file, and its size.
  bool miniStreamOpen_ = false;
  std::vector<std::uint32_t> miniStreamSectors_;
  std::uint64_t miniStreamSize_ = 0;
};

}  // namespace velumar::xls::cfb
