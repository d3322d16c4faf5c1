#include "compound_file_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velumar::xls::cfb {

namespace {

std::uint64_t u64(std::span<const std::uint8_t> data, std::size_t offset) {
  return std::uint64_t{u32(data, offset)} | (std::uint64_t{u32(data, offset + 4)} << 32);
}

[[noreturn]] void damaged(const char* what, const char* why) { throw FormatError(std::string(what) + " " + why); }

}  // namespace

void MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::memcpy(into.data(), bytes_.data() + offset, into.size());
}

void FileSource::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  file_.seekg(static_cast<std::streamoff>(offset));
  file_.read(reinterpret_cast<char*>(into.data()), static_cast<std::streamsize>(into.size()));
  if (!file_) throw FormatError("the compound file cannot be read");
}

ContainerReader::ContainerReader(ByteSource& source) : source_(source) {
  if (source.size() < kHeaderSize) throw FormatError("the compound file is shorter than its header");
  Bytes header(kHeaderSize);
  source.read(0, header);
  if (std::memcmp(header.data(), kSignature, sizeof kSignature) != 0) throw FormatError("not a compound file");
  // Writers use sectors of 512 and 4,096 bytes; sizes from 128 bytes to
  // 64 KiB are read as well.
  sectorShift_ = u16(header, header::kSectorShift);
  miniShift_ = u16(header, header::kMiniSectorShift);
  if (sectorShift_ < 7 || sectorShift_ > 16 || miniShift_ > sectorShift_)
    throw FormatError("the compound file's sector sizes are no possible ones");
  sectorSize_ = 1u << sectorShift_;
  const std::uint64_t start = std::max<std::uint64_t>(kHeaderSize, sectorSize_);
  if (source.size() <= start) throw FormatError("the compound file has no sectors");
  sectors_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((source.size() - start + sectorSize_ - 1) >> sectorShift_, kMaxSector));
  miniCutoff_ = u32(header, header::kMiniStreamCutoff);
  firstMiniFatSector_ = u32(header, header::kFirstMiniFatSector);
  usedSectors_.assign(sectors_, false);
  readFat(header);

  for (std::uint32_t sector : chain(u32(header, header::kFirstDirectorySector), sectors_, true, "the directory")) {
    const Bytes bytes = wholeSector(sector, nullptr);
    directory_.insert(directory_.end(), bytes.begin(), bytes.end());
  }
  if (directory_.empty()) throw FormatError("the compound file has no directory");
  const auto rootType = static_cast<EntryType>(u8(directory_, entry::kType));
  // Some writers leave the root marked as a storage.
  if (rootType != EntryType::Root && rootType != EntryType::Storage)
    throw FormatError("the compound file's directory has no root");
  seenEntries_.assign(directory_.size() / kEntrySize, false);
  seenEntries_[kRoot] = true;
}

std::uint64_t ContainerReader::sectorOffset(std::uint32_t sector) const {
  return std::max<std::uint64_t>(kHeaderSize, sectorSize_) + (std::uint64_t{sector} << sectorShift_);
}

Bytes ContainerReader::wholeSector(std::uint32_t sector, const char* what) {
  if (what) {
    if (sector >= sectors_) damaged(what, "lies beyond the file");
    claim(usedSectors_, sector, what);
  }
  if (sectorOffset(sector) + sectorSize_ > source_.size()) throw FormatError("a sector of the file is cut short");
  Bytes bytes(sectorSize_);
  source_.read(sectorOffset(sector), bytes);
  return bytes;
}

void ContainerReader::claim(std::vector<bool>& used, std::uint32_t sector, const char* what) {
  if (used[sector]) damaged(what, "takes a sector that is taken already");
  used[sector] = true;
}

std::uint32_t ContainerReader::next(std::uint32_t sector, const char* what) const {
  if (sector >= fat_.size()) damaged(what, "runs beyond the FAT");
  return fat_[sector];
}

std::vector<std::uint32_t> ContainerReader::chain(std::uint32_t first, std::uint64_t limit, bool mayEndEarly,
                                                  const char* what) {
  std::vector<std::uint32_t> sectors;
  // Every sector is claimed once: no chain is longer than the file.
  for (std::uint32_t s = first; sectors.size() < limit; s = next(s, what)) {
    if (mayEndEarly && (s == kEndOfChain || (sectors.empty() && s == kFreeSector))) break;
    if (s == kEndOfChain) damaged(what, "ends before its size");
    if (s >= sectors_) damaged(what, "runs beyond the file");
    claim(usedSectors_, s, what);
    sectors.push_back(s);
    if (sectors.size() == limit) break;
  }
  return sectors;
}

void ContainerReader::readFat(std::span<const std::uint8_t> header) {
  const std::uint32_t fatSectors = u32(header, header::kFatSectors);
  std::uint32_t difatSectors = u32(header, header::kDifatSectors);
  if (fatSectors == 0 || fatSectors > sectors_ || difatSectors > sectors_)
    throw FormatError("the compound file's FAT does not fit the file");
  std::vector<std::uint32_t> where;
  where.reserve(fatSectors);
  for (std::size_t i = 0; i < kHeaderDifatEntries && where.size() < fatSectors; ++i)
    where.push_back(u32(header, header::kDifat + 4 * i));
  const std::size_t perDifatSector = sectorSize_ / 4 - 1;  // and the next one's number
  for (std::uint32_t s = u32(header, header::kFirstDifatSector); where.size() < fatSectors; --difatSectors) {
    if (difatSectors == 0 || s == kEndOfChain || s == kFreeSector)
      throw FormatError("the compound file's FAT is not all listed");
    const Bytes difat = wholeSector(s, "the DIFAT");
    for (std::size_t k = 0; k < perDifatSector && where.size() < fatSectors; ++k) where.push_back(u32(difat, 4 * k));
    s = u32(difat, 4 * perDifatSector);
  }
  fat_.reserve(std::size_t{fatSectors} * (sectorSize_ / 4));
  for (std::uint32_t s : where) {
    // A FAT sector listed as free: some writers do, for sectors all free.
    if (s == kFreeSector) {
      fat_.insert(fat_.end(), sectorSize_ / 4, kFreeSector);
      continue;
    }
    const Bytes bytes = wholeSector(s, "the FAT");
    for (std::size_t k = 0; k < bytes.size(); k += 4) fat_.push_back(u32(bytes, k));
  }
}

DirectoryEntry ContainerReader::entry(std::uint32_t index) const {
  const std::span<const std::uint8_t> e = std::span(directory_).subspan(std::size_t{index} * kEntrySize, kEntrySize);
  DirectoryEntry out;
  const std::size_t units = std::min<std::size_t>(u16(e, entry::kNameLength) / 2, 32);
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = u16(e, entry::kName + 2 * i);
    if (unit == 0) break;
    out.name.push_back(unit);
  }
  out.type = static_cast<EntryType>(u8(e, entry::kType));
  out.left = u32(e, entry::kLeft);
  out.right = u32(e, entry::kRight);
  out.child = u32(e, entry::kChild);
  std::copy_n(e.begin() + entry::kClassId, out.classId.size(), out.classId.begin());
  out.startSector = u32(e, entry::kStartSector);
  // Files of 512-byte sectors hold sizes below 4 GB; older writers left
  // the size's upper half uninitialised.
  out.size = sectorSize_ == 512 ? u32(e, entry::kSize) : u64(e, entry::kSize);
  return out;
}

std::vector<std::uint32_t> ContainerReader::childrenOf(std::uint32_t storage) {
  // The siblings in order, left to right, with a stack of our own: a file
  // may chain all its entries on one side.
  std::vector<std::uint32_t> inOrder, pending;
  std::uint32_t at = entry(storage).child;
  for (;;) {
    while (at != kNoEntry) {
      if (at >= seenEntries_.size()) throw FormatError("a compound file entry lies beyond the directory");
      if (seenEntries_[at]) throw FormatError("the compound file's directory loops");
      seenEntries_[at] = true;
      const DirectoryEntry e = entry(at);
      if (e.type != EntryType::Storage && e.type != EntryType::Stream)
        throw FormatError("a compound file entry of no known kind");
      pending.push_back(at);
      at = e.left;
    }
    if (pending.empty()) break;
    const std::uint32_t done = pending.back();
    pending.pop_back();
    inOrder.push_back(done);
    at = entry(done).right;
  }
  // A tree out of order is still read, in name order.
  std::vector<std::pair<std::u16string, std::uint32_t>> named;
  named.reserve(inOrder.size());
  for (std::uint32_t i : inOrder) named.emplace_back(entry(i).name, i);
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return compareNames(a.first, b.first) < 0; });
  for (std::size_t i = 0; i < named.size(); ++i) inOrder[i] = named[i].second;
  return inOrder;
}

Bytes ContainerReader::read(const DirectoryEntry& stream, std::uint64_t limit) {
  if (stream.size > source_.size()) throw FormatError("a compound file stream larger than the file");
  const std::uint64_t size = std::min(stream.size, limit);
  if (stream.size == 0 || size == 0) return {};
  if (stream.size < miniCutoff_) return readMini(stream, size);
  Bytes out(static_cast<std::size_t>(size));
  const std::vector<std::uint32_t> sectors =
      chain(stream.startSector, (size + sectorSize_ - 1) >> sectorShift_, false, "a compound file stream");
  // Runs of consecutive sectors, each read at once.
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < sectors.size();) {
    std::size_t j = i + 1;
    while (j < sectors.size() && sectors[j] == sectors[j - 1] + 1) ++j;
    const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t{j - i} << sectorShift_, size - done);
    if (sectorOffset(sectors[i]) + n > source_.size()) throw FormatError("a compound file stream is cut short");
    source_.read(sectorOffset(sectors[i]), std::span(out).subspan(done, n));
    done += n;
    i = j;
  }
  return out;
}

void ContainerReader::openMiniStream() {
  if (miniStreamOpen_) return;
  miniStreamOpen_ = true;
  // The root's size is not always its chain's: the mini stream is what
  // both hold.
  const DirectoryEntry root = entry(kRoot);
  miniStreamSectors_ = chain(root.startSector, (std::min(root.size, source_.size()) + sectorSize_ - 1) >> sectorShift_,
                             true, "the mini stream");
  miniStreamSize_ = std::min(root.size, std::uint64_t{miniStreamSectors_.size()} << sectorShift_);
  usedMiniSectors_.assign(static_cast<std::size_t>((miniStreamSize_ + (1u << miniShift_) - 1) >> miniShift_), false);
  for (std::uint32_t sector : chain(firstMiniFatSector_, sectors_, true, "the mini FAT")) {
    const Bytes bytes = wholeSector(sector, nullptr);
    for (std::size_t k = 0; k < bytes.size(); k += 4) miniFat_.push_back(u32(bytes, k));
  }
}

Bytes ContainerReader::readMini(const DirectoryEntry& stream, std::uint64_t size) {
  openMiniStream();
  if (stream.size > miniStreamSize_) throw FormatError("a compound file stream larger than the mini stream");
  Bytes out(static_cast<std::size_t>(size));
  const std::uint32_t miniSize = 1u << miniShift_;
  std::uint32_t m = stream.startSector;
  for (std::uint64_t done = 0; done < size;) {
    if (m >= usedMiniSectors_.size()) throw FormatError("a compound file stream lies beyond the mini stream");
    claim(usedMiniSectors_, m, "a compound file stream");
    const std::uint64_t at = std::uint64_t{m} << miniShift_;
    const std::uint64_t n = std::min<std::uint64_t>(miniSize, size - done);
    if (at + n > miniStreamSize_) throw FormatError("a compound file stream lies beyond the mini stream");
    const std::uint64_t offset =
        sectorOffset(miniStreamSectors_[at >> sectorShift_]) + (at & (sectorSize_ - 1));
    if (offset + n > source_.size()) throw FormatError("a compound file stream is cut short");
    source_.read(offset, std::span(out).subspan(done, n));
    done += n;
    if (done < size) {
      if (m >= miniFat_.size()) throw FormatError("a compound file stream runs beyond the mini FAT");
      m = miniFat_[m];
    }
  }
  return out;
}

}  // namespace velumar::xls::cfb
