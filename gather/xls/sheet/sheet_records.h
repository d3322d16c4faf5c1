// The records of a sheet under copy, changed in place where they lie:
// either a Records vector (a record's position is its index) or a stream of
// whole records (a record's position is the offset of its header), so that
// a sheet is copied on its bytes as it is on its records, without a record
// apiece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "biff_records.h"

namespace velumar::xls {

class SheetRecords {
 public:
  explicit SheetRecords(Records& records) : records_(&records) {}
  // `stream` holds whole records back to back (the caller has checked).
  explicit SheetRecords(std::span<std::uint8_t> stream) : stream_(stream) {}

  std::size_t begin() const { return 0; }
  std::size_t end() const { return records_ ? records_->size() : stream_.size(); }
  std::size_t next(std::size_t at) const { return records_ ? at + 1 : at + 4 + word(at + 2); }
  std::uint16_t id(std::size_t at) const { return records_ ? (*records_)[at].id : word(at); }
  std::span<std::uint8_t> data(std::size_t at) const {
    return records_ ? std::span<std::uint8_t>((*records_)[at].data) : stream_.subspan(at + 4, word(at + 2));
  }
  // The Records vector, or nullptr for a stream.
  Records* records() const { return records_; }
  // The stream (empty for a Records vector).
  std::span<std::uint8_t> stream() const { return stream_; }

 private:
  // A header's field, unchecked: the stream holds whole records.
  std::uint16_t word(std::size_t at) const { return static_cast<std::uint16_t>(stream_[at] | stream_[at + 1] << 8); }

  Records* records_ = nullptr;
  std::span<std::uint8_t> stream_;
};

}  // namespace velumar::xls
