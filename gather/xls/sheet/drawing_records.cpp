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

void SheetDrawing::add(const SheetRecords& sheet, std::size_t at) {
  const auto data = sheet.data(at);
  records_.push_back(at);
  const std::size_t base = size_;
  size_ += data.size();
  // The top-level containers' headers, followed through the data; one cut
  // by the end of a record is taken up in the next.
  while (nextContainer_ < size_) {
    const std::size_t from = nextContainer_ + headerBytes_ - base;
    const std::size_t take = std::min(sizeof header_ - headerBytes_, data.size() - from);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), take, header_ + headerBytes_);
    headerBytes_ += take;
    if (headerBytes_ < sizeof header_) break;
    nextContainer_ += 8 + static_cast<std::size_t>(u32(header_, 4));
    headerBytes_ = 0;
  }
  mayGoOn = true;
}

void SheetDrawing::finish(const SheetRecords& sheet, const CopyMaps& maps) {
  // A drawing in one record is renumbered where it lies.
  Bytes joined;
  Span data = records_.size() == 1 ? sheet.data(records_.front()) : Span();
  if (records_.size() > 1) {
    joined.reserve(size_);
    for (std::size_t at : records_) {
      const auto piece = sheet.data(at);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    data = joined;
  }
  std::vector<ShapeIdMap> shapes;
  for (std::size_t at = 0; at < data.size();) {
    const std::uint16_t type = u16(data, at + 2);
    const std::size_t size = 8 + static_cast<std::size_t>(u32(data, at + 4));
    if (type != art::kDgContainer) throw FormatError("a sheet's drawing that is no drawing container");
    need(data, at, size);
    if (maps.drawing) shapes.push_back(maps.drawing(data.subspan(at, size)));
    at += size;
  }
  if (records_.size() > 1) {
    std::size_t from = 0;
    for (std::size_t at : records_) {
      const auto piece = sheet.data(at);
      std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(from), piece.size(), piece.begin());
      from += piece.size();
    }
  }
  if (maps.drawing)
    for (std::size_t at : selections_) renumberSelection(sheet.data(at), shapes);
}

std::size_t copyTextObject(const SheetRecords& sheet, std::size_t at, const CopyMaps& maps) {
  Span d = sheet.data(at);
  const std::size_t chars = u16(d, 10);
  const std::size_t runBytes = u16(d, 12);
  if (chars == 0) renumber::fontAt(maps, d, 14);
  remapRecordFormulas(rid::kTxo, d, maps.tokens);
  std::size_t last = at;
  const auto nextContinue = [&](const char* missing) {
    const std::size_t next = sheet.next(last);
    if (next == sheet.end() || sheet.id(next) != rid::kContinue) throw FormatError(missing);
    return last = next;
  };
  for (std::size_t left = chars; left > 0;) {
    const auto text = sheet.data(nextContinue("a text object's text is missing"));
    if (text.empty()) throw FormatError("an empty CONTINUE in a text object's text");
    const std::size_t here = (text.size() - 1) / ((text[0] & 1) ? 2 : 1);
    left -= std::min(left, here);
    if (here == 0) throw FormatError("a text object's text does not go on");
  }
  // The runs: (ich, ifnt, 4 unused) each, the last only marking the end.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // record, bytes of the runs in it
  Bytes runs;
  for (std::size_t left = runBytes; left > 0;) {
    const std::size_t record = nextContinue("a text object's formatting runs are missing");
    const auto data = sheet.data(record);
    const std::size_t take = std::min(left, data.size());
    if (take == 0) throw FormatError("an empty CONTINUE in a text object's runs");
    runs.insert(runs.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    pieces.emplace_back(record, take);
    left -= take;
  }
  for (std::size_t k = 0; k + 1 < runBytes / 8; ++k) renumber::fontAt(maps, runs, 8 * k + 2);
  std::size_t from = 0;
  for (const auto& [record, size] : pieces) {
    std::copy_n(runs.begin() + static_cast<std::ptrdiff_t>(from), size, sheet.data(record).begin());
    from += size;
  }
  return last;
}

}  // namespace velumar::xls
