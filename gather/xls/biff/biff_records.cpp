#include "biff_records.h"

#include "biff_ids.h"

namespace velumar::xls {

Records readRecords(std::span<const std::uint8_t> stream) {
  Records records;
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

Bytes joinContinued(const Records& records, std::size_t index, std::size_t* used, std::uint16_t continueId) {
  if (index >= records.size()) throw FormatError("no record to join");
  Bytes joined = records[index].data;
  std::size_t n = 1;
  while (index + n < records.size() && records[index + n].id == continueId) {
    const auto& more = records[index + n].data;
    joined.insert(joined.end(), more.begin(), more.end());
    ++n;
  }
  if (used) *used = n;
  return joined;
}

Records splitContinued(std::uint16_t id, std::span<const std::uint8_t> data, std::uint16_t continueId) {
  Records out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kMaxRecordData, data.size() - at);
    out.push_back({out.empty() ? id : continueId, Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                        data.begin() + static_cast<std::ptrdiff_t>(at + n))});
    at += n;
  } while (at < data.size());
  return out;
}

}  // namespace velumar::xls
