#include "drawing_records.h"

#include <algorithm>

#include "biff_ids.h"
#include "record_renumbering.h"

namespace velumar::xls {
namespace {

using Span = std::span<std::uint8_t>;

// MSODRAWINGSELECTION: an OfficeArtFDGSL (header, cpsp, dgslk, spidFocus,
// then the ids of the shapes selected).
void renumberSelection(Span d, const std::vector<ShapeIdMap>& drawings) {
  if (d.size() < 20 || u16(d, 2) != art::kFdgsl) throw FormatError("a shape selection that is no OfficeArtFDGSL");
  const std::size_t end = 8 + static_cast<std::size_t>(u32(d, 4));
  need(d, 0, end);
  for (std::size_t at = 16; at + 4 <= end; at += 4) {
    const std::uint32_t id = u32(d, at);
    if (id == 0) continue;
    std::uint32_t renumbered = 0;
    for (const ShapeIdMap& shapes : drawings)
      if (shapes && (renumbered = shapes(id)) != 0) break;
    put32(d, at, renumbered);
  }
}

}  // namespace

void SheetDrawing::add(const Records& records, std::size_t index) {
  const auto& data = records[index].data;
  records_.push_back(index);
  data_.insert(data_.end(), data.begin(), data.end());
  mayGoOn = true;
}

bool SheetDrawing::incomplete() const {
  std::size_t at = 0;
  while (at < data_.size()) {
    if (data_.size() - at < 8) return true;
    at += 8 + static_cast<std::size_t>(u32(data_, at + 4));
  }
  return at > data_.size();
}

void SheetDrawing::finish(Records& records, const CopyMaps& maps) {
  std::vector<ShapeIdMap> shapes;
  for (std::size_t at = 0; at < data_.size();) {
    const std::uint16_t type = u16(data_, at + 2);
    const std::size_t size = 8 + static_cast<std::size_t>(u32(data_, at + 4));
    if (type != art::kDgContainer) throw FormatError("a sheet's drawing that is no drawing container");
    need(data_, at, size);
    if (maps.drawing) shapes.push_back(maps.drawing(Span(data_).subspan(at, size)));
    at += size;
  }
  std::size_t at = 0;
  for (std::size_t index : records_) {
    auto& data = records[index].data;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), data.size(), data.begin());
    at += data.size();
  }
  if (maps.drawing)
    for (std::size_t index : selections_) renumberSelection(records[index].data, shapes);
}

std::size_t copyTextObject(Records& records, std::size_t index, const CopyMaps& maps) {
  Span d = records[index].data;
  const std::size_t chars = u16(d, 10);
  const std::size_t runBytes = u16(d, 12);
  if (chars == 0) renumber::fontAt(maps, d, 14);
  remapRecordFormulas(rid::kTxo, d, maps.tokens);
  std::size_t next = index + 1;
  for (std::size_t left = chars; left > 0; ++next) {
    if (next >= records.size() || records[next].id != rid::kContinue)
      throw FormatError("a text object's text is missing");
    const auto& text = records[next].data;
    if (text.empty()) throw FormatError("an empty CONTINUE in a text object's text");
    const std::size_t here = (text.size() - 1) / ((text[0] & 1) ? 2 : 1);
    left -= std::min(left, here);
    if (here == 0) throw FormatError("a text object's text does not go on");
  }
  // The runs: (ich, ifnt, 4 unused) each, the last only marking the end.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // record, bytes of the runs in it
  Bytes runs;
  for (std::size_t left = runBytes; left > 0; ++next) {
    if (next >= records.size() || records[next].id != rid::kContinue)
      throw FormatError("a text object's formatting runs are missing");
    const auto& data = records[next].data;
    const std::size_t take = std::min(left, data.size());
    if (take == 0) throw FormatError("an empty CONTINUE in a text object's runs");
    runs.insert(runs.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    pieces.emplace_back(next, take);
    left -= take;
  }
  for (std::size_t k = 0; k + 1 < runBytes / 8; ++k) renumber::fontAt(maps, runs, 8 * k + 2);
  std::size_t at = 0;
  for (const auto& [record, size] : pieces) {
    std::copy_n(runs.begin() + static_cast<std::ptrdiff_t>(at), size, records[record].data.begin());
    at += size;
  }
  return next - 1;
}

}  // namespace velumar::xls
