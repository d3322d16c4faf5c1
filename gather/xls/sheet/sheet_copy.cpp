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
  Joined(const SheetRecords& sheet, std::size_t at) : sheet_(sheet) {
    for (std::size_t record = at; record != sheet.end() && (record == at || sheet.id(record) == rid::kContinue);
         record = sheet.next(record))
      records_.push_back(record);
    std::size_t size = 0;
    for (std::size_t record : records_) size += sheet.data(record).size();
    data_.reserve(size);
    for (std::size_t record : records_) {
      const auto piece = sheet.data(record);
      data_.insert(data_.end(), piece.begin(), piece.end());
    }
  }
  Span data() { return data_; }
  void writeBack() {
    std::size_t from = 0;
    for (std::size_t record : records_) {
      const auto piece = sheet_.data(record);
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(from), piece.size(), piece.begin());
      from += piece.size();
    }
  }

 private:
  const SheetRecords& sheet_;
  std::vector<std::size_t> records_;
  Bytes data_;
};

class SheetCopier {
 public:
  SheetCopier(SheetRecords sheet, const CopyMaps& maps) : sheet_(sheet), maps_(maps), dates_(maps) {}

  void run() {
    if (sheet_.begin() == sheet_.end() || sheet_.id(sheet_.begin()) != rid::kBof)
      throw FormatError("a sheet begins with BOF");
    for (std::size_t at = sheet_.begin(); at != sheet_.end(); at = sheet_.next(at)) {
      const std::uint16_t recordId = sheet_.id(at);
      const Span data = sheet_.data(at);
      if (recordId == rid::kBof) {
        levels_.push_back({u16(data, 2) == bof::kChart, {}});
        continue;
      }
      if (levels_.empty()) throw FormatError("records behind the sheet's EOF");
      Level& level = levels_.back();
      SheetDrawing& drawing = level.drawing;
      const bool drawingMayGoOn = drawing.mayGoOn;
      drawing.mayGoOn = false;
      // Dates are shifted on records only (copySheetStream leaves such sheets to copySheet).
      if (!level.chart && dates_.active()) dates_.shift(*sheet_.records(), at);
      const RecordKind* kind = recordKind(recordId, level.chart);
      switch (kind ? kind->copy : Copy::kAsIs) {
        case Copy::kRenumbered:
          kind->renumber(maps_, data);
          break;
        case Copy::kJoined: {
          Joined joined(sheet_, at);
          kind->renumber(maps_, joined.data());
          joined.writeBack();
          break;
        }
        case Copy::kSubstream:  // EOF: a BOF began a level above
          drawing.finish(sheet_, maps_);
          levels_.pop_back();
          break;
        case Copy::kDrawing:
          drawing.add(sheet_, at);
          break;
        case Copy::kContinued:
          // A drawing goes on in CONTINUE records straight behind one of its
          // records, and, while its container is not complete, behind the
          // OBJ and TXO records between them. Other CONTINUE records were
          // taken with the record they continue.
          if (drawingMayGoOn) drawing.add(sheet_, at);
          break;
        case Copy::kObject:
          kind->renumber(maps_, data);
          drawing.mayGoOn = drawing.incomplete();
          break;
        case Copy::kTextObject:
          at = copyTextObject(sheet_, at, maps_);
          drawing.mayGoOn = drawing.incomplete();
          break;
        case Copy::kSelection:
          drawing.select(at);
          break;
        case Copy::kAsIs:
        case Copy::kRefused:
          break;
      }
    }
    if (!levels_.empty()) throw FormatError("a sheet ends without EOF");
    if (sheet_.records()) dates_.lengthen(*sheet_.records());
  }

 private:
  struct Level {
    bool chart = false;
    SheetDrawing drawing;
  };

  SheetRecords sheet_;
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
  SheetCopier(SheetRecords(sheet), maps).run();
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

// Whether `sheet` is whole records from its BOF to its EOF, with no drawing
// of its own that its copy leaves out (one whole in one record that holds
// no shape, DrawingGroup::shapeless: the workbook's copy drops it from the
// records).
bool copiesOnItsBytes(std::span<const std::uint8_t> sheet) {
  int depth = 0;
  std::size_t at = 0;
  while (sheet.size() - at >= 4) {
    const std::uint16_t recordId = u16(sheet, at), size = u16(sheet, at + 2);
    if (size > sheet.size() - at - 4 || (at == 0 ? recordId != rid::kBof : depth == 0)) return false;
    const std::size_t next = at + 4 + size;
    if (recordId == rid::kBof) ++depth;
    if (recordId == rid::kEof) --depth;
    if (recordId == rid::kMsoDrawing && depth == 1 && (sheet.size() - next < 2 || u16(sheet, next) != rid::kContinue) &&
        DrawingGroup::shapeless(sheet.subspan(at + 4, size)))
      return false;
    at = next;
  }
  return at > 0 && at == sheet.size() && depth == 0;
}

}  // namespace

namespace {

bool copiesOnBytes(std::span<const std::uint8_t> sheet, const CopyMaps& maps) {
  return !(maps.dayShift != 0 && maps.isDate) && copiesOnItsBytes(sheet);
}

}  // namespace

std::optional<Bytes> copySheetStream(std::span<const std::uint8_t> sheet, const CopyMaps& maps) {
  if (!copiesOnBytes(sheet, maps)) return std::nullopt;
  Bytes copy(sheet.begin(), sheet.end());
  SheetCopier(SheetRecords(std::span<std::uint8_t>(copy)), maps).run();
  return copy;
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
