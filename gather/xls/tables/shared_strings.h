// The workbook's shared-string table (SST + CONTINUE, EXTSST): copied cells'
// LABELSST indices are renumbered into the target's table, which takes in the
// strings it lacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "biff_records.h"

namespace velumar::xls {

// One string as stored, without the CONTINUE boundaries: cch, flags, [cRun],
// [cbExtRst], characters (compressed or not, as stored), runs (4 bytes each:
// ich, ifnt), ExtRst.
struct SharedString {
  Bytes stored;
  bool operator==(const SharedString&) const = default;
};

class SharedStringTable {
 public:
  // From the SST record at `index` and its CONTINUE records; `used` gets how
  // many records. Throws FormatError.
  static SharedStringTable read(const Records& records, std::size_t index, std::size_t* used);

  std::uint32_t size() const { return static_cast<std::uint32_t>(starts_.size() - 1); }
  SharedString at(std::uint32_t index) const;  // throws FormatError beyond the table
  // The same without a copy, valid while the table does not grow.
  std::span<const std::uint8_t> storedAt(std::uint32_t index) const;
  // Whether the string names fonts: in formatting runs, or as the font of
  // its phonetic text.
  bool namesFonts(std::uint32_t index) const;
  // The index of an equal string (the same text, runs and phonetic data,
  // however its characters are stored), the string appended when new.
  std::uint32_t add(const SharedString& s) { return add(std::span<const std::uint8_t>(s.stored)); }
  std::uint32_t add(std::span<const std::uint8_t> stored);
  // The strings of `other` taken in as add takes each, where no two of them
  // are equal (a table made by adding, as a CSV sheet's is): `taken` gets
  // this table's index of each. The table grows once, and those appended
  // wait for the index until the next add, so that it does not grow while
  // `other` is held. Where one names fonts, nothing is taken: false.
  bool takeIn(const SharedStringTable& other, std::vector<std::uint32_t>& taken);
  // The index goes, for a table only read from from now on; the next add
  // makes it again.
  void dropIndex();
  std::size_t storedSize() const { return stored_.size(); }  // the bytes of all strings as stored
  void countUses(std::uint32_t n);  // cstTotal grows with each LABELSST copied
  bool changed() const { return changed_; }
  // SST + CONTINUE records, then EXTSST; `sstPosition` is the stream position
  // where the SST record will start.
  Records write(std::uint64_t sstPosition) const;
  // The same handed to `put` a record at a time, never held whole.
  void write(std::uint64_t sstPosition, const std::function<void(const Record&)>& put) const;
  // The stream bytes they take.
  std::uint64_t writtenSize() const;

 private:
  std::span<const std::uint8_t> stored(std::uint32_t index) const {
    return std::span<const std::uint8_t>(stored_).subspan(starts_[index], starts_[index + 1] - starts_[index]);
  }
  // The index of the string of this key (as keyOf makes it) and hash.
  std::optional<std::uint32_t> find(std::span<const std::uint8_t> key, std::uint64_t hash) const;
  // Puts the strings not indexed yet into the index, each behind an equal
  // one it may have (the first of equal strings is the one found). Done on
  // first need: the tables of sources are only read from.
  void index();
  void place(std::uint32_t string, std::uint64_t hash);
  // Slots enough for this many strings, at most three quarters of them
  // taken; the strings in them placed again.
  void growSlots(std::size_t strings);
  // Where the string of this hash lies in the slots, what it is stored as.
  std::size_t home(std::uint64_t hash) const { return hash & (slots_.size() - 1); }
  std::uint32_t slotOf(std::uint32_t string, std::uint64_t hash) const {
    return (static_cast<std::uint32_t>(hash >> 32) & ~indexMask_) | (string + 1);
  }

  // The strings' bytes back to back, and where each starts (and the last
  // ends): a table of a million strings is not a million blocks.
  Bytes stored_;
  std::vector<std::uint32_t> starts_{0};
  // The strings by their keys, open addressing: a slot holds a string's
  // index + 1 in its low bits (those of indexMask_, as many as the slots
  // are counted in), the high bits of its key's hash above them, or 0.
  std::vector<std::uint32_t> slots_;
  std::uint32_t indexMask_ = 0;
  std::uint32_t indexedTo_ = 0;  // the strings before this one are indexed
  std::uint32_t total_ = 0;
  bool changed_ = false;
};

// The string with the fonts it names (those of its runs and of its phonetic
// text) mapped.
SharedString withFonts(const SharedString& s, const std::function<std::uint16_t(std::uint16_t)>& font);

// A stored string made from UTF-16 text, compressed where every character
// fits a byte; runs are (first character, font) pairs.
SharedString makeSharedString(std::u16string_view text,
                              const std::vector<std::pair<std::uint16_t, std::uint16_t>>& runs = {},
                              const Bytes& extRst = {});

}  // namespace velumar::xls
