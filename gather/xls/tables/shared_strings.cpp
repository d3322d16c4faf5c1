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

// The records of one SST, read as one stream that knows where each record
// begins: characters split at a record's end go on behind a flags byte.
class ContinuedReader {
 public:
  ContinuedReader(const Records& records, std::size_t first, std::size_t count)
      : records_(records), record_(first), last_(first + count) {}

  void bytes(std::size_t n, Bytes& out) {
    while (n > 0) {
      if (left() == 0) next();
      const std::size_t take = std::min(n, left());
      const auto& d = data();
      out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(at_),
                 d.begin() + static_cast<std::ptrdiff_t>(at_ + take));
      at_ += take;
      n -= take;
    }
  }
  std::uint32_t field(std::size_t n) {
    Bytes b;
    bytes(n, b);
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return v;
  }
  // Characters go on in the next record behind a flags byte of their own.
  bool continueChars(bool high) {
    if (left() > 0) return high;
    next();
    const bool h = (data()[at_] & kHighByte) != 0;
    ++at_;
    return h;
  }
  std::size_t left() const { return data().size() - at_; }

 private:
  const Bytes& data() const { return records_[record_].data; }
  void next() {
    do {
      if (record_ + 1 >= last_) throw FormatError("the shared strings run beyond their records");
      ++record_;
      at_ = 0;
    } while (data().empty());
  }
  const Records& records_;
  std::size_t record_, last_;
  std::size_t at_ = 0;
};

SharedString readString(ContinuedReader& in) {
  SharedString s;
  in.bytes(3, s.stored);
  Layout l;
  l.cch = u16(s.stored, 0);
  l.flags = s.stored[2];
  if (l.flags & kRichSt) {
    in.bytes(2, s.stored);
    l.runs = u16(s.stored, 3);
  }
  if (l.flags & kExtSt) {
    const std::size_t at = s.stored.size();
    in.bytes(4, s.stored);
    l.extRst = u32(s.stored, at);
  }
  // The characters, in parts that may differ in width.
  std::vector<std::pair<bool, Bytes>> parts;
  bool high = l.flags & kHighByte;
  std::size_t remaining = l.cch;
  while (remaining > 0) {
    high = in.continueChars(high);
    const std::size_t w = high ? 2 : 1;
    const std::size_t n = std::min(remaining, in.left() / w);
    if (n == 0) throw FormatError("a shared string's character split inside a character");
    if (parts.empty() || parts.back().first != high) parts.push_back({high, {}});
    in.bytes(n * w, parts.back().second);
    remaining -= n;
  }
  const bool mixed = std::any_of(parts.begin(), parts.end(), [&](const auto& p) { return p.first != parts[0].first; });
  if (!parts.empty() && !mixed && parts[0].first == static_cast<bool>(l.flags & kHighByte)) {
    for (const auto& p : parts) s.stored.insert(s.stored.end(), p.second.begin(), p.second.end());
  } else if (!parts.empty()) {
    // Stored wide as a whole when its parts differ from the header.
    s.stored[2] |= kHighByte;
    for (const auto& p : parts) {
      if (p.first) {
        s.stored.insert(s.stored.end(), p.second.begin(), p.second.end());
      } else {
        for (std::uint8_t c : p.second) {
          s.stored.push_back(c);
          s.stored.push_back(0);
        }
      }
    }
  }
  in.bytes(4 * std::size_t{l.runs} + l.extRst, s.stored);
  return s;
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

std::uint32_t hashOf(std::span<const std::uint8_t> key) {
  return static_cast<std::uint32_t>(
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
}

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
  std::size_t count = 1;
  while (index + count < records.size() && records[index + count].id == rid::kContinue) ++count;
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
  table.stored_.reserve(bytes);
  table.starts_.reserve(strings + 1);
  ContinuedReader in(records, index, count);
  Bytes skip;
  in.bytes(8, skip);
  for (std::uint32_t i = 0; i < unique; ++i) {
    const SharedString s = readString(in);
    table.stored_.insert(table.stored_.end(), s.stored.begin(), s.stored.end());
    table.starts_.push_back(table.stored_.size());
  }
  return table;
}

std::optional<std::uint32_t> SharedStringTable::find(std::span<const std::uint8_t> key, std::uint32_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  Bytes scratch;
  for (std::size_t k = hash & mask; slots_[k] != 0; k = (k + 1) & mask) {
    if (slots_[k] >> 32 != hash) continue;
    const auto index = static_cast<std::uint32_t>(slots_[k] - 1);
    if (sameBytes(keyOf(stored(index), scratch), key)) return index;
  }
  return std::nullopt;
}

void SharedStringTable::place(std::uint32_t string, std::uint32_t hash) {
  const auto put = [](std::vector<std::uint64_t>& slots, std::uint64_t slot) {
    const std::size_t mask = slots.size() - 1;
    std::size_t k = (slot >> 32) & mask;
    while (slots[k] != 0) k = (k + 1) & mask;
    slots[k] = slot;
  };
  ++taken_;
  if (2 * taken_ > slots_.size()) {
    std::vector<std::uint64_t> grown(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    for (std::uint64_t slot : slots_)
      if (slot != 0) put(grown, slot);
    slots_ = std::move(grown);
  }
  put(slots_, std::uint64_t{hash} << 32 | (std::uint64_t{string} + 1));
}

void SharedStringTable::index() {
  if (indexedTo_ == size()) return;
  // Room for them all at once, rather than growing step by step.
  std::size_t wanted = 64;
  while (wanted < 2 * std::size_t{size()}) wanted *= 2;
  if (slots_.size() < wanted) {
    std::vector<std::uint64_t> grown(wanted, 0);
    const std::size_t mask = wanted - 1;
    for (std::uint64_t slot : slots_) {
      if (slot == 0) continue;
      std::size_t k = (slot >> 32) & mask;
      while (grown[k] != 0) k = (k + 1) & mask;
      grown[k] = slot;
    }
    slots_ = std::move(grown);
  }
  // In runs whose slots are fetched ahead, as each lookup of a large
  // table would otherwise wait for memory.
  constexpr std::uint32_t kRun = 256;
  std::uint32_t hashes[kRun];
  Bytes scratch;
  const std::size_t mask = slots_.size() - 1;
  while (indexedTo_ < size()) {
    const std::uint32_t n = std::min(kRun, size() - indexedTo_);
    for (std::uint32_t i = 0; i < n; ++i) {
      hashes[i] = hashOf(keyOf(stored(indexedTo_ + i), scratch));
      __builtin_prefetch(&slots_[hashes[i] & mask]);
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

bool SharedStringTable::hasRuns(std::uint32_t index) const { return (u8(storedAt(index), 2) & kRichSt) != 0; }

std::uint32_t SharedStringTable::add(std::span<const std::uint8_t> s) {
  index();
  Bytes scratch;
  const auto key = keyOf(s, scratch);
  const std::uint32_t hash = hashOf(key);
  if (const auto found = find(key, hash)) return *found;
  if (size() >= std::numeric_limits<std::uint32_t>::max()) throw LimitError("the shared-string table is full");
  const std::uint32_t added = size();
  stored_.insert(stored_.end(), s.begin(), s.end());
  starts_.push_back(stored_.size());
  place(added, hash);
  indexedTo_ = size();
  changed_ = true;
  return added;
}

void SharedStringTable::countUses(std::uint32_t n) {
  if (n == 0) return;
  total_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{total_} + n, std::numeric_limits<std::uint32_t>::max()));
  changed_ = true;
}

Records SharedStringTable::write(std::uint64_t sstPosition) const {
  Records out;
  Bytes cur;
  push32(cur, std::max<std::uint32_t>(total_, size()));
  push32(cur, size());
  std::uint64_t recordStart = sstPosition;
  auto flush = [&] {
    recordStart += 4 + cur.size();
    out.push_back({out.empty() ? rid::kSst : rid::kContinue, std::move(cur)});
    cur.clear();
  };
  const std::uint16_t dsst = bucketSize(size());
  Bytes ext;
  push16(ext, dsst);
  for (std::uint32_t i = 0; i < size(); ++i) {
    const auto s = stored(i);
    const Layout l = layoutOf(s);
    if (cur.size() + l.header > kMaxRecordData) flush();
    if (i % dsst == 0) {
      push32(ext, static_cast<std::uint32_t>(recordStart + 4 + cur.size()));
      push16(ext, static_cast<std::uint16_t>(4 + cur.size()));
      push16(ext, 0);
    }
    cur.insert(cur.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(l.header));
    const std::size_t w = l.width();
    std::size_t at = l.chars();
    while (at < l.tail()) {
      std::size_t room = (kMaxRecordData - cur.size()) / w;
      if (room == 0) {
        flush();
        cur.push_back(l.flags & kHighByte);
        room = (kMaxRecordData - 1) / w;
      }
      const std::size_t n = std::min(room * w, l.tail() - at);
      cur.insert(cur.end(), s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    // As Excel writes: each run (4 bytes) whole, the phonetic data's first
    // 4 bytes (its reserved field and size) together, the rest anywhere.
    const std::size_t runsEnd = l.tail() + 4 * std::size_t{l.runs};
    for (; at < runsEnd; at += 4) {
      if (kMaxRecordData - cur.size() < 4) flush();
      cur.insert(cur.end(), s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    if (at < s.size() && kMaxRecordData - cur.size() < std::min<std::size_t>(4, s.size() - at)) flush();
    while (at < s.size()) {
      if (cur.size() == kMaxRecordData) flush();
      const std::size_t n = std::min(kMaxRecordData - cur.size(), s.size() - at);
      cur.insert(cur.end(), s.begin() + static_cast<std::ptrdiff_t>(at), s.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
  }
  flush();
  out.push_back({rid::kExtSst, std::move(ext)});
  return out;
}

SharedString withRunFonts(const SharedString& s, const std::function<std::uint16_t(std::uint16_t)>& font) {
  const Layout l = layoutOf(s.stored);
  SharedString mapped = s;
  for (std::size_t r = 0; r < l.runs; ++r) {
    const std::size_t at = l.tail() + 4 * r + 2;
    put16(mapped.stored, at, font(u16(mapped.stored, at)));
  }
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
