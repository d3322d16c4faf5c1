#include "shared_strings.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "biff_ids.h"

namespace velumar::xls {
namespace {

constexpr std::uint8_t kHighByte = 0x01;
constexpr std::uint8_t kExtSt = 0x04;
constexpr std::uint8_t kRichSt = 0x08;

// Where the parts of a stored string lie.
struct Layout {
  std::uint16_t cch = 0;
  std::uint8_t flags = 0;
  std::uint16_t runs = 0;
  std::uint32_t extRst = 0;
  std::size_t header = 3;
  std::size_t width() const { return (flags & kHighByte) ? 2 : 1; }
  std::size_t chars() const { return header; }
  std::size_t tail() const { return header + cch * width(); }
  std::size_t total() const { return tail() + 4 * std::size_t{runs} + extRst; }
};

Layout layoutOf(std::span<const std::uint8_t> s) {
  Layout l;
  l.cch = u16(s, 0);
  l.flags = u8(s, 2);
  if (l.flags & kRichSt) {
    l.runs = u16(s, l.header);
    l.header += 2;
  }
  if (l.flags & kExtSt) {
    l.extRst = u32(s, l.header);
    l.header += 4;
  }
  if (s.size() != l.total()) throw FormatError("a shared string whose parts do not add up");
  return l;
}

SharedString readString(ContinuedReader& in) {
  SharedString s;
  Bytes& b = s.stored;
  in.bytes(3, b);
  const std::uint16_t cch = u16(b, 0);
  const std::uint8_t flags = b[2];
  std::uint16_t runs = 0;
  std::uint32_t extRst = 0;
  if (flags & kRichSt) {
    in.bytes(2, b);
    runs = u16(b, 3);
  }
  if (flags & kExtSt) {
    const std::size_t at = b.size();
    in.bytes(4, b);
    extRst = u32(b, at);
  }
  // Stored wide as a whole where its parts differ from the header.
  if (in.characters(cch, flags & kHighByte, b)) b[2] |= kHighByte;
  in.bytes(4 * std::size_t{runs} + extRst, b);
  return s;
}

// Where a string's phonetic block (ExtRst) may be cut: its fields are all
// of two bytes (reserved, cb, the font and kind of the phonetic text, the
// counts, its characters, the runs of 3 fields), and readers do not follow
// a field cut in two. Moved whole to the next record where it fits one.
void writePhonetic(ContinuedWriter& out, std::span<const std::uint8_t> block) {
  if (block.size() > out.left() && block.size() <= kMaxRecordData)
    out.whole(block);
  else
    out.items(block, 2);
}

// The same string with its characters compressed where they fit a byte, so
// that equal strings stored differently meet in one entry: the stored bytes
// themselves for most strings, else a compressed copy in `scratch`.
std::span<const std::uint8_t> keyOf(std::span<const std::uint8_t> stored, Bytes& scratch) {
  const Layout l = layoutOf(stored);
  if (!(l.flags & kHighByte)) return stored;
  for (std::size_t i = 0; i < l.cch; ++i)
    if (stored[l.chars() + 2 * i + 1] != 0) return stored;
  scratch.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(l.header));
  scratch[2] = static_cast<std::uint8_t>(l.flags & ~kHighByte);
  for (std::size_t i = 0; i < l.cch; ++i) scratch.push_back(stored[l.chars() + 2 * i]);
  scratch.insert(scratch.end(), stored.begin() + static_cast<std::ptrdiff_t>(l.tail()), stored.end());
  return scratch;
}

std::uint64_t hashOf(std::span<const std::uint8_t> key) {
  // Mixed, so that its high half is as good as its low half.
  const std::uint64_t h =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return h * 0x9E3779B97F4A7C15ull ^ h >> 29;
}

// Strings of all tables stand at 32-bit offsets, in an index of 32-bit
// slots whose low bits number them.
constexpr std::uint32_t kMostStrings = std::uint32_t{1} << 30;
constexpr std::size_t kMostStoredBytes = std::numeric_limits<std::uint32_t>::max();

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Strings a bucket of EXTSST covers: at most 128 buckets, as Excel writes.
std::uint16_t bucketSize(std::size_t strings) {
  return static_cast<std::uint16_t>(std::max<std::size_t>(8, strings / 128 + 1));
}

}  // namespace

SharedStringTable SharedStringTable::read(const Records& records, std::size_t index, std::size_t* used) {
  if (index >= records.size() || records[index].id != rid::kSst) throw FormatError("no SST record here");
  const std::size_t count = continuedCount(records, index, records.size(), rid::kContinue);
  if (used) *used = count;
  const Bytes& head = records[index].data;
  SharedStringTable table;
  table.total_ = u32(head, 0);
  const std::uint32_t unique = u32(head, 4);
  // Room for what the records can hold (a string takes 3 bytes at least),
  // not for what a damaged count claims.
  std::size_t bytes = 0;
  for (std::size_t i = index; i < index + count; ++i) bytes += records[i].data.size();
  const std::size_t strings = std::min<std::size_t>(unique, bytes / 3);
  if (bytes > kMostStoredBytes) throw LimitError("a shared-string table larger than 4 GB");
  table.stored_.reserve(bytes);
  table.starts_.reserve(strings + 1);
  ContinuedReader in(std::span<const Record>(records).subspan(index, count));
  in.skip(8);
  for (std::uint32_t i = 0; i < unique; ++i) {
    const SharedString s = readString(in);
    table.stored_.insert(table.stored_.end(), s.stored.begin(), s.stored.end());
    if (table.stored_.size() > kMostStoredBytes) throw LimitError("a shared-string table larger than 4 GB");
    table.starts_.push_back(static_cast<std::uint32_t>(table.stored_.size()));
  }
  return table;
}

std::optional<std::uint32_t> SharedStringTable::find(std::span<const std::uint8_t> key, std::uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = slotOf(0, hash) - 1;
  Bytes scratch;
  for (std::size_t k = home(hash); slots_[k] != 0; k = (k + 1) & mask) {
    if ((slots_[k] & ~indexMask_) != tag) continue;
    const std::uint32_t index = (slots_[k] & indexMask_) - 1;
    if (sameBytes(keyOf(stored(index), scratch), key)) return index;
  }
  return std::nullopt;
}

void SharedStringTable::growSlots(std::size_t strings) {
  std::size_t wanted = 64;
  while (3 * wanted < 4 * strings) wanted *= 2;
  if (slots_.size() >= wanted) return;
  // The slots hold no whole hash: each string's is worked out again.
  std::vector<std::uint32_t> old(wanted, 0);
  old.swap(slots_);
  const std::uint32_t oldMask = indexMask_;
  indexMask_ = static_cast<std::uint32_t>(wanted - 1);
  const std::size_t mask = wanted - 1;
  Bytes scratch;
  for (std::uint32_t slot : old) {
    if (slot == 0) continue;
    const std::uint32_t index = (slot & oldMask) - 1;
    const std::uint64_t hash = hashOf(keyOf(stored(index), scratch));
    std::size_t k = home(hash);
    while (slots_[k] != 0) k = (k + 1) & mask;
    slots_[k] = slotOf(index, hash);
  }
}

void SharedStringTable::place(std::uint32_t string, std::uint64_t hash) {
  // Sized by the strings numbered, not those placed: the low bits of a
  // slot number any of them.
  if (4 * (std::size_t{string} + 1) > 3 * slots_.size()) growSlots(std::size_t{string} + 1);
  const std::size_t mask = slots_.size() - 1;
  std::size_t k = home(hash);
  while (slots_[k] != 0) k = (k + 1) & mask;
  slots_[k] = slotOf(string, hash);
}

void SharedStringTable::index() {
  if (indexedTo_ == size()) return;
  if (size() > kMostStrings) throw LimitError("the shared-string table is full");
  // Room for them all at once, rather than growing step by step.
  growSlots(size());
  // In runs whose slots are fetched ahead, as each lookup of a large
  // table would otherwise wait for memory.
  constexpr std::uint32_t kRun = 256;
  std::uint64_t hashes[kRun];
  Bytes scratch;
  while (indexedTo_ < size()) {
    const std::uint32_t n = std::min(kRun, size() - indexedTo_);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes[i] = hashOf(keyOf(stored(indexedTo_ + i), scratch));
      __builtin_prefetch(&slots_[home(hashes[i])]);
    }
    for (std::uint32_t i = 0; i < n; ++i, ++indexedTo_)
      if (!find(keyOf(stored(indexedTo_), scratch), hashes[i])) place(indexedTo_, hashes[i]);
  }
}

SharedString SharedStringTable::at(std::uint32_t index) const {
  if (index >= size()) throw FormatError("a shared-string index beyond the table");
  const auto s = stored(index);
  return SharedString{Bytes(s.begin(), s.end())};
}

std::span<const std::uint8_t> SharedStringTable::storedAt(std::uint32_t index) const {
  if (index >= size()) throw FormatError("a shared-string index beyond the table");
  return stored(index);
}

bool SharedStringTable::namesFonts(std::uint32_t index) const {
  return (u8(storedAt(index), 2) & (kRichSt | kExtSt)) != 0;
}

std::uint32_t SharedStringTable::add(std::span<const std::uint8_t> s) {
  index();
  Bytes scratch;
  const auto key = keyOf(s, scratch);
  const std::uint64_t hash = hashOf(key);
  if (const auto found = find(key, hash)) return *found;
  if (size() >= kMostStrings) throw LimitError("the shared-string table is full");
  if (stored_.size() + s.size() > kMostStoredBytes) throw LimitError("the shared strings take more than 4 GB");
  const std::uint32_t added = size();
  stored_.insert(stored_.end(), s.begin(), s.end());
  starts_.push_back(static_cast<std::uint32_t>(stored_.size()));
  place(added, hash);
  indexedTo_ = size();
  changed_ = true;
  return added;
}

bool SharedStringTable::takeIn(const SharedStringTable& other, std::vector<std::uint32_t>& taken) {
  for (std::uint32_t i = 0; i < other.size(); ++i)
    if (other.namesFonts(i)) return false;
  index();
  // Only where that is more than doubling would give: a job of many small
  // copies keeps the amortised growth.
  const std::size_t bytes = other.storedSize();
  if (stored_.size() + bytes > 2 * stored_.capacity()) stored_.reserve(stored_.size() + bytes);
  if (starts_.size() + other.size() > 2 * starts_.capacity()) starts_.reserve(starts_.size() + other.size());
  taken.resize(other.size());
  Bytes scratch;
  for (std::uint32_t i = 0; i < other.size(); ++i) {
    const auto s = other.stored(i);
    const auto key = keyOf(s, scratch);
    // Among this table's own strings; none of those appended is equal.
    if (const auto found = find(key, hashOf(key))) {
      taken[i] = *found;
      continue;
    }
    if (size() >= kMostStrings) throw LimitError("the shared-string table is full");
    if (stored_.size() + s.size() > kMostStoredBytes) throw LimitError("the shared strings take more than 4 GB");
    taken[i] = size();
    stored_.insert(stored_.end(), s.begin(), s.end());
    starts_.push_back(static_cast<std::uint32_t>(stored_.size()));
    changed_ = true;
  }
  return true;
}

void SharedStringTable::dropIndex() {
  std::vector<std::uint32_t>().swap(slots_);
  indexMask_ = 0;
  indexedTo_ = 0;
}

void SharedStringTable::countUses(std::uint32_t n) {
  if (n == 0) return;
  total_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{total_} + n, std::numeric_limits<std::uint32_t>::max()));
  changed_ = true;
}

Records SharedStringTable::write(std::uint64_t sstPosition) const {
  Records records;
  write(sstPosition, [&](const Record& r) { records.push_back(r); });
  return records;
}

std::uint64_t SharedStringTable::writtenSize() const {
  std::uint64_t size = 0;
  write(0, [&](const Record& r) { size += r.streamSize(); });
  return size;
}

void SharedStringTable::write(std::uint64_t sstPosition, const std::function<void(const Record&)>& put) const {
  ContinuedWriter out(rid::kSst, rid::kContinue, put);
  Bytes head;
  push32(head, std::max<std::uint32_t>(total_, size()));
  push32(head, size());
  out.whole(head);
  const std::uint16_t dsst = bucketSize(size());
  Bytes ext;
  push16(ext, dsst);
  for (std::uint32_t i = 0; i < size(); ++i) {
    const auto s = stored(i);
    const Layout l = layoutOf(s);
    // A string's fixed fields stand in one record, its characters are cut
    // between characters, each run (4 bytes) stands whole.
    out.keepTogether(l.header);
    if (i % dsst == 0) {
      push32(ext, static_cast<std::uint32_t>(sstPosition + out.streamOffset()));
      push16(ext, static_cast<std::uint16_t>(out.recordOffset()));
      push16(ext, 0);
    }
    out.whole(s.first(l.header));
    out.characters(s.subspan(l.chars(), l.tail() - l.chars()), l.flags & kHighByte);
    const std::size_t runsEnd = l.tail() + 4 * std::size_t{l.runs};
    out.items(s.subspan(l.tail(), runsEnd - l.tail()), 4);
    if (l.extRst > 0) writePhonetic(out, s.subspan(runsEnd));
  }
  out.finish();
  put({rid::kExtSst, std::move(ext)});
}

SharedString withFonts(const SharedString& s, const std::function<std::uint16_t(std::uint16_t)>& font) {
  const Layout l = layoutOf(s.stored);
  SharedString mapped = s;
  for (std::size_t r = 0; r < l.runs; ++r) {
    const std::size_t at = l.tail() + 4 * r + 2;
    put16(mapped.stored, at, font(u16(mapped.stored, at)));
  }
  // The phonetic text's font (Phs.ifnt), where the block is one of the form
  // Excel writes (reserved 1).
  const std::size_t phonetic = l.tail() + 4 * std::size_t{l.runs};
  if (l.extRst >= 6 && u16(mapped.stored, phonetic) == 1)
    put16(mapped.stored, phonetic + 4, font(u16(mapped.stored, phonetic + 4)));
  return mapped;
}

SharedString makeSharedString(std::u16string_view text, const std::vector<std::pair<std::uint16_t, std::uint16_t>>& runs,
                              const Bytes& extRst) {
  if (text.size() > 0xFFFF || runs.size() > 0xFFFF) throw LimitError("a string longer than a cell holds");
  const bool high = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  SharedString s;
  Bytes& b = s.stored;
  push16(b, static_cast<std::uint16_t>(text.size()));
  b.push_back(static_cast<std::uint8_t>((high ? kHighByte : 0) | (runs.empty() ? 0 : kRichSt) |
                                        (extRst.empty() ? 0 : kExtSt)));
  if (!runs.empty()) push16(b, static_cast<std::uint16_t>(runs.size()));
  if (!extRst.empty()) push32(b, static_cast<std::uint32_t>(extRst.size()));
  for (char16_t c : text) {
    if (high) push16(b, c);
    else b.push_back(static_cast<std::uint8_t>(c));
  }
  for (const auto& [ich, ifnt] : runs) {
    push16(b, ich);
    push16(b, ifnt);
  }
  b.insert(b.end(), extRst.begin(), extRst.end());
  return s;
}

}  // namespace velumar::xls
