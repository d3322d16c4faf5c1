#include "sheet_copy.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "biff_ids.h"
#include "cell_records.h"
#include "drawing_records.h"
#include "record_catalogue.h"

namespace velumar::xls {
namespace {

using Span = std::span<std::uint8_t>;

// The data of a record and of the CONTINUE records behind it, joined, and
// written back into the same boundaries once changed.
class Joined {
 public:
  Joined(Records& records, std::size_t index) : records_(records), index_(index) {
    data_ = joinContinued(records, index, &used_, rid::kContinue);
  }
  Span data() { return data_; }
  void writeBack() {
    std::size_t at = 0;
    for (std::size_t n = 0; n < used_; ++n) {
      auto& piece = records_[index_ + n].data;
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), piece.size(), piece.begin());
      at += piece.size();
    }
  }

 private:
  Records& records_;
  std::size_t index_;
  std::size_t used_ = 0;
  Bytes data_;
};

// Whether a worksheet's record of this id is renumbered by its own data
// alone, so that a sheet of such records can be copied on its bytes.
// Records the catalogue does not know are copied as they are.
bool standsAlone(std::uint16_t recordId) {
  const RecordKind* kind = recordKind(recordId, false);
  return !kind || kind->copy == Copy::kAsIs || kind->copy == Copy::kRenumbered || kind->copy == Copy::kRefused;
}

void renumberAlone(std::uint16_t recordId, Span data, const CopyMaps& maps) {
  const RecordKind* kind = recordKind(recordId, false);
  if (kind && kind->copy == Copy::kRenumbered) kind->renumber(maps, data);
}

class SheetCopier {
 public:
  SheetCopier(Records& records, const CopyMaps& maps) : records_(records), maps_(maps), dates_(maps) {}

  void run() {
    if (records_.empty() || records_.front().id != rid::kBof) throw FormatError("a sheet begins with BOF");
    for (std::size_t i = 0; i < records_.size(); ++i) {
      Record& r = records_[i];
      if (r.id == rid::kBof) {
        levels_.push_back({u16(r.data, 2) == bof::kChart, {}});
        continue;
      }
      if (levels_.empty()) throw FormatError("records behind the sheet's EOF");
      Level& level = levels_.back();
      SheetDrawing& drawing = level.drawing;
      const bool drawingMayGoOn = drawing.mayGoOn;
      drawing.mayGoOn = false;
      if (!level.chart && dates_.active()) dates_.shift(records_, i);
      const RecordKind* kind = recordKind(r.id, level.chart);
      switch (kind ? kind->copy : Copy::kAsIs) {
        case Copy::kRenumbered:
          kind->renumber(maps_, r.data);
          break;
        case Copy::kJoined: {
          Joined joined(records_, i);
          kind->renumber(maps_, joined.data());
          joined.writeBack();
          break;
        }
        case Copy::kSubstream:  // EOF: a BOF began a level above
          drawing.finish(records_, maps_);
          levels_.pop_back();
          break;
        case Copy::kDrawing:
          drawing.add(records_, i);
          break;
        case Copy::kContinued:
          // A drawing goes on in CONTINUE records straight behind one of its
          // records, and, while its container is not complete, behind the
          // OBJ and TXO records between them. Other CONTINUE records were
          // taken with the record they continue.
          if (drawingMayGoOn) drawing.add(records_, i);
          break;
        case Copy::kObject:
          kind->renumber(maps_, r.data);
          drawing.mayGoOn = drawing.incomplete();
          break;
        case Copy::kTextObject:
          i = copyTextObject(records_, i, maps_);
          drawing.mayGoOn = drawing.incomplete();
          break;
        case Copy::kSelection:
          drawing.select(i);
          break;
        case Copy::kAsIs:
        case Copy::kRefused:
          break;
      }
    }
    if (!levels_.empty()) throw FormatError("a sheet ends without EOF");
    dates_.lengthen(records_);
  }

 private:
  struct Level {
    bool chart = false;
    SheetDrawing drawing;
  };

  Records& records_;
  const CopyMaps& maps_;
  DateShift dates_;
  std::vector<Level> levels_;
};

// A future record (FrtHeader: its own id, then flags) that refers to no
// cells and asks for no alert is one Excel itself writes back unchanged
// where it does not know it: an older Excel copies such a record with its
// sheet, and so do we.
bool passedOnUnknown(const Record& r) {
  if (r.id < 0x0800 || r.id > 0x08FF || r.data.size() < 12) return false;
  return u16(r.data, 0) == r.id && (u16(r.data, 2) & 0x0003) == 0;
}

std::string unknownRecord(std::uint16_t recordId, bool chart) {
  char text[48];
  std::snprintf(text, sizeof text, "record 0x%04X%s is not known", recordId, chart ? " in a chart" : "");
  return text;
}

}  // namespace

std::optional<std::string> uncopyable(const Records& sheet) {
  if (sheet.empty() || sheet.front().id != rid::kBof || sheet.front().data.size() < 4) return "no sheet";
  const std::uint16_t kind = u16(sheet.front().data, 2);
  if (kind != bof::kWorksheet && kind != bof::kChart) return "not a worksheet or chart sheet";
  std::vector<bool> chart;  // one entry a substream level
  for (const Record& r : sheet) {
    if (r.id == rid::kBof) chart.push_back(r.data.size() >= 4 && u16(r.data, 2) == bof::kChart);
    if (chart.empty()) return "records behind the sheet's EOF";
    const bool inChart = chart.back();
    const RecordKind* known = recordKind(r.id, inChart);
    if (!known && !passedOnUnknown(r)) return unknownRecord(r.id, inChart);
    if (known && known->copy == Copy::kRefused) return known->note;
    if (r.id == rid::kEof) chart.pop_back();
  }
  return std::nullopt;
}

Records copySheet(const Records& sheet, const CopyMaps& maps) { return copySheet(Records(sheet), maps); }

Records copySheet(Records&& sheet, const CopyMaps& maps) {
  SheetCopier(sheet, maps).run();
  return std::move(sheet);
}

namespace {

// The records of a worksheet that holds no embedded substream, each
// complete in itself: f(id, offset of its data, size) for each record
// between BOF and EOF. False where the stream is not such a sheet.
template <class F>
bool forPlainSheet(std::span<const std::uint8_t> sheet, F&& f) {
  if (sheet.size() < 8 || u16(sheet, 0) != rid::kBof || u16(sheet, 2) < 4 || u16(sheet, 6) != bof::kWorksheet ||
      4 + std::size_t{u16(sheet, 2)} > sheet.size())
    return false;
  for (std::size_t at = 4 + std::size_t{u16(sheet, 2)}; sheet.size() - at >= 4;) {
    const std::uint16_t recordId = u16(sheet, at), size = u16(sheet, at + 2);
    if (size > sheet.size() - at - 4) return false;
    if (recordId == rid::kEof) return at + 4 + size == sheet.size();
    if (!f(recordId, at + 4, std::size_t{size})) return false;
    at += 4 + std::size_t{size};
  }
  return false;
}

}  // namespace

namespace {

bool copiesOnBytes(std::span<const std::uint8_t> sheet, const CopyMaps& maps) {
  if (maps.dayShift != 0 && maps.isDate) return false;
  return forPlainSheet(sheet, [](std::uint16_t recordId, std::size_t, std::size_t) {
    return recordId != rid::kBof && standsAlone(recordId);
  });
}

void renumberBytes(Span sheet, const CopyMaps& maps) {
  forPlainSheet(sheet, [&](std::uint16_t recordId, std::size_t at, std::size_t size) {
    renumberAlone(recordId, sheet.subspan(at, size), maps);
    return true;
  });
}

}  // namespace

std::optional<Bytes> copySheetStream(std::span<const std::uint8_t> sheet, const CopyMaps& maps) {
  if (!copiesOnBytes(sheet, maps)) return std::nullopt;
  Bytes copy(sheet.begin(), sheet.end());
  renumberBytes(copy, maps);
  return copy;
}

bool copySheetStreamInPlace(Span sheet, const CopyMaps& maps) {
  if (!copiesOnBytes(sheet, maps)) return false;
  renumberBytes(sheet, maps);
  return true;
}

std::optional<std::string> uncopyable(std::span<const std::uint8_t> sheet) {
  // Most sheets hold only records the catalogue copies: no need to read them one by one.
  if (forPlainSheet(sheet, [](std::uint16_t recordId, std::size_t, std::size_t) {
        const RecordKind* kind = recordKind(recordId, false);
        return recordId != rid::kBof && kind && kind->copy != Copy::kRefused;
      }))
    return std::nullopt;
  return uncopyable(readRecords(sheet));
}

}  // namespace velumar::xls
