// The record layer of a BIFF8 workbook stream: records as they are stored,
// little-endian fields, and the CONTINUE records that carry data beyond a
// record's 8,224 bytes. Everything above this layer sees records, not bytes.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The data of the record at `index` and of the CONTINUE records straight
// behind it, joined; `used` gets how many records that was (at least 1).
// `continueId` is the id that continues this record: CONTINUE for most,
// the record's own id for drawing groups and sheet drawings.
Bytes joinContinued(const Records& records, std::size_t index, std::size_t* used,
                    std::uint16_t continueId);
// `data` as a record of `id` followed by CONTINUE records (`continueId`),
// each at most kMaxRecordData bytes. Records whose continuation has rules of
// its own (shared strings, text objects) are split by their own writers.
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
