#include "biff_records.h"

#include <algorithm>

#include "biff_ids.h"

namespace velumar::xls {

Records readRecords(std::span<const std::uint8_t> stream) {
  Records records;
  // As many as there are headers, counted first: a stream of a million
  // small records would otherwise take half as much again while it grows.
  std::size_t count = 0;
  for (std::size_t at = 0; at + 4 <= stream.size(); at += 4u + u16(stream, at + 2)) ++count;
  records.reserve(count);
  std::size_t at = 0;
  while (at < stream.size()) {
    // Some writers pad the stream behind the last EOF with zeros.
    if (stream.size() - at < 4) {
      for (std::size_t i = at; i < stream.size(); ++i)
        if (stream[i] != 0) throw FormatError("the stream ends inside a record header");
      break;
    }
    const std::uint16_t id = u16(stream, at);
    const std::uint16_t size = u16(stream, at + 2);
    if (size > stream.size() - at - 4) throw FormatError("the stream ends inside a record");
    if (id == 0 && size == 0 && !records.empty() && records.back().id == rid::kEof) {
      // Zero padding behind the last substream.
      bool zeros = true;
      for (std::size_t i = at; i < stream.size() && zeros; ++i) zeros = stream[i] == 0;
      if (zeros) break;
    }
    records.push_back({id, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + size))});
    at += 4 + size;
  }
  return records;
}

void appendRecord(const Record& record, Bytes& out) {
  if (record.data.size() > 0xFFFF) throw LimitError("a record longer than a record can be");
  push16(out, record.id);
  push16(out, static_cast<std::uint16_t>(record.data.size()));
  out.insert(out.end(), record.data.begin(), record.data.end());
}

void appendRecords(const Records& records, Bytes& out) {
  for (const auto& r : records) appendRecord(r, out);
}

std::size_t continuedCount(std::span<const Record> records, std::size_t index, std::size_t end,
                           std::uint16_t continueId) {
  end = std::min(end, records.size());
  std::size_t n = 1;
  while (index + n < end && records[index + n].id == continueId) ++n;
  return n;
}

Bytes joinContinued(std::span<const Record> records, std::size_t index, std::size_t* used, std::uint16_t continueId) {
  if (index >= records.size()) throw FormatError("no record to join");
  const std::size_t n = continuedCount(records, index, records.size(), continueId);
  std::size_t size = 0;
  for (std::size_t k = 0; k < n; ++k) size += records[index + k].data.size();
  Bytes joined;
  joined.reserve(size);
  for (std::size_t k = 0; k < n; ++k) joined.insert(joined.end(), records[index + k].data.begin(), records[index + k].data.end());
  if (used) *used = n;
  return joined;
}

void scatterContinued(std::span<const std::uint8_t> joined, std::span<Record> records) {
  std::size_t at = 0;
  for (Record& r : records) {
    if (r.data.size() > joined.size() - at) throw FormatError("joined data longer than its records");
    std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(at), r.data.size(), r.data.begin());
    at += r.data.size();
  }
}

void ContinuedReader::next() {
  // An empty record holds nothing to read.
  do {
    if (record_ + 1 >= records_.size()) throw FormatError("a record's data runs beyond its CONTINUE records");
    ++record_;
    at_ = 0;
  } while (records_[record_].data.empty());
}

std::uint8_t ContinuedReader::byte() {
  if (records_.empty()) throw FormatError("no record to read");
  if (leftInRecord() == 0) next();
  return records_[record_].data[at_++];
}

std::uint16_t ContinuedReader::word() {
  const std::uint8_t low = byte();
  return static_cast<std::uint16_t>(low | (byte() << 8));
}

std::uint32_t ContinuedReader::dword() {
  const std::uint16_t low = word();
  return low | (static_cast<std::uint32_t>(word()) << 16);
}

void ContinuedReader::bytes(std::size_t n, Bytes& out) {
  if (n > 0 && records_.empty()) throw FormatError("no record to read");
  while (n > 0) {
    if (leftInRecord() == 0) next();
    const std::size_t take = std::min(n, leftInRecord());
    const auto from = records_[record_].data.begin() + static_cast<std::ptrdiff_t>(at_);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(take));
    at_ += take;
    n -= take;
  }
}

void ContinuedReader::skip(std::size_t n) {
  if (n > 0 && records_.empty()) throw FormatError("no record to read");
  while (n > 0) {
    if (leftInRecord() == 0) next();
    const std::size_t take = std::min(n, leftInRecord());
    at_ += take;
    n -= take;
  }
}

bool ContinuedReader::characters(std::size_t count, bool wide, Bytes& out) {
  const std::size_t first = out.size();
  bool storedWide = wide;  // how `out` holds them so far
  while (count > 0) {
    if (records_.empty()) throw FormatError("no record to read");
    if (leftInRecord() == 0) {
      next();
      wide = records_[record_].data[at_++] & 0x01;
    }
    const std::size_t w = wide ? 2 : 1;
    const std::size_t n = std::min(count, leftInRecord() / w);
    if (n == 0) throw FormatError("a string's characters are cut inside a character");
    if (wide && !storedWide) {
      // A wide part behind narrow ones: all of them become wide.
      Bytes widened;
      widened.reserve(2 * (out.size() - first));
      for (std::size_t i = first; i < out.size(); ++i) {
        widened.push_back(out[i]);
        widened.push_back(0);
      }
      out.resize(first);
      out.insert(out.end(), widened.begin(), widened.end());
      storedWide = true;
    }
    const auto from = records_[record_].data.begin() + static_cast<std::ptrdiff_t>(at_);
    if (storedWide && !wide) {
      for (std::size_t i = 0; i < n; ++i) {
        out.push_back(from[static_cast<std::ptrdiff_t>(i)]);
        out.push_back(0);
      }
    } else {
      out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n * w));
    }
    at_ += n * w;
    count -= n;
  }
  return storedWide;
}

std::u16string ContinuedReader::text(std::size_t count, bool wide) {
  Bytes stored;
  const bool w = characters(count, wide, stored);
  std::u16string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(w ? static_cast<char16_t>(stored[2 * i] | (stored[2 * i + 1] << 8)) : stored[i]);
  return out;
}

std::u16string ContinuedReader::unicodeString() {
  const std::uint16_t count = word();
  const std::uint8_t flags = byte();
  const std::size_t runs = (flags & 0x08) ? word() : 0;
  const std::size_t extended = (flags & 0x04) ? dword() : 0;
  std::u16string out = text(count, flags & 0x01);
  skip(4 * runs);
  skip(extended);
  return out;
}

ContinuedWriter::ContinuedWriter(std::uint16_t id, std::uint16_t continueId) : continueId_(continueId) {
  records_.push_back({id, {}});
}

ContinuedWriter::ContinuedWriter(std::uint16_t id, std::uint16_t continueId, std::function<void(const Record&)> put)
    : ContinuedWriter(id, continueId) {
  put_ = std::move(put);
}

void ContinuedWriter::open() {
  finished_ += records_.back().streamSize();
  if (!put_) {
    records_.push_back({continueId_, {}});
    return;
  }
  put_(records_.back());
  records_.back().id = continueId_;
  records_.back().data.clear();
}

void ContinuedWriter::finish() {
  if (put_) put_(records_.back());
}

void ContinuedWriter::keepTogether(std::size_t n) {
  if (n > kMaxRecordData) throw LimitError("an item longer than a record holds");
  if (n > left()) open();
}

void ContinuedWriter::whole(std::span<const std::uint8_t> item) {
  keepTogether(item.size());
  Bytes& data = records_.back().data;
  data.insert(data.end(), item.begin(), item.end());
}

void ContinuedWriter::word(std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  whole(b);
}

void ContinuedWriter::items(std::span<const std::uint8_t> data, std::size_t size) {
  for (std::size_t at = 0; at < data.size(); at += size) whole(data.subspan(at, std::min(size, data.size() - at)));
}

void ContinuedWriter::characters(std::span<const std::uint8_t> stored, bool wide) {
  const std::size_t w = wide ? 2 : 1;
  for (std::size_t at = 0; at < stored.size();) {
    if (left() < w) {
      open();
      records_.back().data.push_back(wide ? 0x01 : 0x00);
    }
    const std::size_t n = std::min(left() / w * w, stored.size() - at);
    Bytes& data = records_.back().data;
    data.insert(data.end(), stored.begin() + static_cast<std::ptrdiff_t>(at),
                stored.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
}

void ContinuedWriter::anywhere(std::span<const std::uint8_t> data) {
  for (std::size_t at = 0; at < data.size();) {
    if (left() == 0) open();
    const std::size_t n = std::min(left(), data.size() - at);
    Bytes& out = records_.back().data;
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
}

Records splitContinued(std::uint16_t id, std::span<const std::uint8_t> data, std::uint16_t continueId) {
  ContinuedWriter out(id, continueId);
  out.anywhere(data);
  return out.take();
}

}  // namespace velumar::xls
