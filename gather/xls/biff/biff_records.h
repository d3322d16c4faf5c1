// The record layer of a BIFF8 workbook stream: records as they are stored,
// little-endian fields, and the CONTINUE records that carry data beyond a
// record's 8,224 bytes. Everything above this layer sees records, not bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velumar::xls {

using Bytes = std::vector<std::uint8_t>;

// The stream does not hold what the format says it must: truncated,
// damaged, or a length or index beyond what it points into.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A copy would take a table past what the format can hold (4,050 XFs, ...).
class LimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most data one record holds; more goes on in CONTINUE records.
inline constexpr std::size_t kMaxRecordData = 8224;

// One physical record: a CONTINUE record stays a record of its own, so that
// a stream read and written back is the same bytes.
struct Record {
  std::uint16_t id = 0;
  Bytes data;
  // Bytes the record takes in the stream, header included.
  std::size_t streamSize() const { return 4 + data.size(); }
};
using Records = std::vector<Record>;

// The records of a stream, in order; throws FormatError when the stream
// ends inside a record.
Records readRecords(std::span<const std::uint8_t> stream);
// The stream of these records.
void appendRecords(const Records& records, Bytes& out);
void appendRecord(const Record& record, Bytes& out);

// How many records, from `index` on and before `end`, are that record and
// the `continueId` records straight behind it (at least 1). `continueId` is
// the id that continues this record: CONTINUE for most, the record's own id
// for drawing groups and sheet drawings.
std::size_t continuedCount(std::span<const Record> records, std::size_t index, std::size_t end,
                           std::uint16_t continueId);
// The data of the record at `index` and of the continuing records straight
// behind it, joined; `used` gets how many records that was.
Bytes joinContinued(std::span<const Record> records, std::size_t index, std::size_t* used, std::uint16_t continueId);

// Joined data written back into the records it was joined from, each
// keeping its size (the data's size is theirs together).
void scatterContinued(std::span<const std::uint8_t> joined, std::span<Record> records);

// A record and the records that continue it, read as one stream that knows
// where each record begins: a string's characters that run on into the
// next record find a flags byte of their own there. A read beyond the last
// record throws FormatError.
class ContinuedReader {
 public:
  explicit ContinuedReader(std::span<const Record> records) : records_(records) {}

  std::uint8_t byte();
  std::uint16_t word();
  std::uint32_t dword();
  void bytes(std::size_t n, Bytes& out);
  void skip(std::size_t n);
  // `count` characters stored one byte each or, where `wide`, two; each
  // record they run on into opens with a flags byte that says how the rest
  // is stored. Appended to `out` as stored, all of them two bytes wide
  // where the parts differ; returns whether they are wide.
  bool characters(std::size_t count, bool wide, Bytes& out);
  // The same characters as UTF-16 text.
  std::u16string text(std::size_t count, bool wide);
  // An XLUnicodeString: cch, flags, characters; the runs and phonetic data
  // of its rich and extended forms, which some writers use, are skipped.
  std::u16string unicodeString();
  // Bytes left in the record being read.
  std::size_t leftInRecord() const { return records_.empty() ? 0 : records_[record_].data.size() - at_; }

 private:
  void next();
  std::span<const Record> records_;
  std::size_t record_ = 0, at_ = 0;
};

// Data written into a record and the records that continue it, each of at
// most kMaxRecordData bytes, cut only where the data allows: whole items
// (fixed fields, entries of a list, formatting runs) stand in one record,
// a string's characters are cut between characters only.
class ContinuedWriter {
 public:
  ContinuedWriter(std::uint16_t id, std::uint16_t continueId);
  // The same handing each record to `put` once complete (the last at
  // finish()), so that a long run of records is never held whole.
  ContinuedWriter(std::uint16_t id, std::uint16_t continueId, std::function<void(const Record&)> put);

  // Bytes that stand in one record: they open the next record where fewer
  // bytes are left in this one. LimitError for more than a record holds.
  void whole(std::span<const std::uint8_t> item);
  void word(std::uint16_t value);
  // Items of `size` bytes back to back, each whole (a shorter last one too).
  void items(std::span<const std::uint8_t> data, std::size_t size);
  // Characters stored one byte each or, where `wide`, two: each record they
  // go on in opens with the flags byte that says so (fHighByte).
  void characters(std::span<const std::uint8_t> stored, bool wide);
  // Bytes that may be cut anywhere.
  void anywhere(std::span<const std::uint8_t> data);
  // The next `n` bytes stand in one record: the next record opens here
  // where fewer are left in this one.
  void keepTogether(std::size_t n);

  // Bytes left in the record being written.
  std::size_t left() const { return kMaxRecordData - records_.back().data.size(); }
  // Where the next byte goes: from the first record's header, and from the
  // header of the record it goes in.
  std::uint64_t streamOffset() const { return finished_ + 4 + records_.back().data.size(); }
  std::size_t recordOffset() const { return 4 + records_.back().data.size(); }
  Records take() { return std::move(records_); }
  void finish();

 private:
  void open();
  std::uint16_t continueId_;
  Records records_;
  std::uint64_t finished_ = 0;  // stream bytes of the records before the last
  std::function<void(const Record&)> put_;
};

// `data` as a record of `id` followed by records of `continueId`, cut
// anywhere: for data whose readers join the records before they parse it
// (drawings, formulas). Data of items that must stay whole goes through
// ContinuedWriter.
Records splitContinued(std::uint16_t id, std::span<const std::uint8_t> data, std::uint16_t continueId);

// Little-endian fields, bounds-checked: a read or write beyond the data
// throws FormatError.
inline void need(std::span<const std::uint8_t> data, std::size_t offset, std::size_t size) {
  if (offset > data.size() || size > data.size() - offset)
    throw FormatError("a field runs beyond its record");
}
inline std::uint8_t u8(std::span<const std::uint8_t> data, std::size_t offset) {
  need(data, offset, 1);
  return data[offset];
}
inline std::uint16_t u16(std::span<const std::uint8_t> data, std::size_t offset) {
  need(data, offset, 2);
  return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}
inline std::uint32_t u32(std::span<const std::uint8_t> data, std::size_t offset) {
  need(data, offset, 4);
  return static_cast<std::uint32_t>(data[offset]) | (static_cast<std::uint32_t>(data[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 16) | (static_cast<std::uint32_t>(data[offset + 3]) << 24);
}
inline void put16(std::span<std::uint8_t> data, std::size_t offset, std::uint16_t value) {
  need(data, offset, 2);
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put32(std::span<std::uint8_t> data, std::size_t offset, std::uint32_t value) {
  need(data, offset, 4);
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void push16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void push32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace velumar::xls
