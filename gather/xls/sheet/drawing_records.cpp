#include "drawing_records.h"

#include <algorithm>
#include <cstring>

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

// A drawing that lies in many records of a stream, brought together where
// it lies, and put back as it was when done: the bytes between its pieces
// move behind them, so that no second copy is made of what may be most of
// the sheet. Pieces [lo, hi] are gathered half by half, then the right
// half's rotated past the left half's gaps: n log n bytes moved, a word of
// memory a piece.
class GatheredPieces {
 public:
  GatheredPieces(Span stream, const std::vector<std::size_t>& records) : stream_(stream), records_(records) {
    before_.reserve(records.size() + 1);
    before_.push_back(0);
    for (std::size_t at : records) before_.push_back(before_.back() + u16(stream, at + 2));
    gather(0, records.size() - 1);
  }
  ~GatheredPieces() { scatter(0, records_.size() - 1); }
  GatheredPieces(const GatheredPieces&) = delete;
  GatheredPieces& operator=(const GatheredPieces&) = delete;
  Span data() const { return stream_.subspan(start(0), before_.back()); }

 private:
  std::size_t start(std::size_t i) const { return records_[i] + 4; }
  std::size_t bytes(std::size_t lo, std::size_t hi) const { return before_[hi + 1] - before_[lo]; }
  // [middle, last) to `first`, [first, middle) behind it: a side that fits
  // the buffer goes through it; else the shorter side is swapped, through
  // the buffer, with the far end of the longer one, which leaves it in its
  // place and a shorter rotation to go (Gries and Mills).
  void rotate(std::size_t first, std::size_t middle, std::size_t last) {
    std::uint8_t* at = stream_.data() + first;
    std::size_t left = middle - first, right = last - middle;
    while (left > sizeof buffer_ && right > sizeof buffer_) {
      if (left <= right) {
        swapBlocks(at, at + right, left);
        right -= left;
      } else {
        swapBlocks(at, at + left, right);
        at += right;
        left -= right;
      }
    }
    if (left <= sizeof buffer_) {
      std::memcpy(buffer_, at, left);
      std::memmove(at, at + left, right);
      std::memcpy(at + right, buffer_, left);
    } else {
      std::memcpy(buffer_, at + left, right);
      std::memmove(at + right, at, left);
      std::memcpy(at, buffer_, right);
    }
  }
  void swapBlocks(std::uint8_t* a, std::uint8_t* b, std::size_t size) {
    for (std::size_t done = 0; done < size; done += sizeof buffer_) {
      const std::size_t n = std::min(sizeof buffer_, size - done);
      std::memcpy(buffer_, a + done, n);
      std::memcpy(a + done, b + done, n);
      std::memcpy(b + done, buffer_, n);
    }
  }
  void gather(std::size_t lo, std::size_t hi) {
    if (lo == hi) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    gather(lo, mid);
    gather(mid + 1, hi);
    rotate(start(lo) + bytes(lo, mid), start(mid + 1), start(mid + 1) + bytes(mid + 1, hi));
  }
  void scatter(std::size_t lo, std::size_t hi) {
    if (lo == hi) return;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = bytes(lo, mid), right = bytes(mid + 1, hi);
    rotate(start(lo) + left, start(lo) + left + right, start(mid + 1) + right);
    scatter(lo, mid);
    scatter(mid + 1, hi);
  }

  Span stream_;
  const std::vector<std::size_t>& records_;
  std::vector<std::size_t> before_;
  std::uint8_t buffer_[4096];
};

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
  if (records_.size() > 1 && !sheet.records()) {
    GatheredPieces gathered(sheet.stream(), records_);
    adopt(gathered.data(), maps);
  } else if (records_.size() > 1) {
    Bytes joined;
    joined.reserve(size_);
    for (std::size_t at : records_) {
      const auto piece = sheet.data(at);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    adopt(joined, maps);
    std::size_t from = 0;
    for (std::size_t at : records_) {
      const auto piece = sheet.data(at);
      std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(from), piece.size(), piece.begin());
      from += piece.size();
    }
  } else if (!records_.empty()) {
    adopt(sheet.data(records_.front()), maps);
  }
  if (maps.drawing)
    for (std::size_t at : selections_) renumberSelection(sheet.data(at), shapes_);
}

void SheetDrawing::adopt(Span data, const CopyMaps& maps) {
  for (std::size_t at = 0; at < data.size();) {
    const std::uint16_t type = u16(data, at + 2);
    const std::size_t size = 8 + static_cast<std::size_t>(u32(data, at + 4));
    if (type != art::kDgContainer) throw FormatError("a sheet's drawing that is no drawing container");
    need(data, at, size);
    if (maps.drawing) shapes_.push_back(maps.drawing(data.subspan(at, size)));
    at += size;
  }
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
