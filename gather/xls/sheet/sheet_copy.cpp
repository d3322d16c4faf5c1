#include "sheet_copy.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "biff_ids.h"

namespace velumar::xls {
namespace {

using Span = std::span<std::uint8_t>;

// Record ids only this file tells apart.
namespace id {
inline constexpr std::uint16_t kPhoneticInfo = 0x00EF;
inline constexpr std::uint16_t kCfEx = 0x087B;
inline constexpr std::uint16_t kFrtFontList = 0x085A;
inline constexpr std::uint16_t kLineFormat = 0x1007;
inline constexpr std::uint16_t kMarkerFormat = 0x1009;
inline constexpr std::uint16_t kAreaFormat = 0x100A;
inline constexpr std::uint16_t kTick = 0x101E;
inline constexpr std::uint16_t kText = 0x1025;
inline constexpr std::uint16_t kFontX = 0x1026;
inline constexpr std::uint16_t kIfmt = 0x104E;
inline constexpr std::uint16_t kAlRuns = 0x1050;
inline constexpr std::uint16_t kBrai = 0x1051;
inline constexpr std::uint16_t kFbi = 0x1060;
inline constexpr std::uint16_t kFbi2 = 0x1068;
}  // namespace id

inline constexpr std::uint16_t kChartSubstream = 0x0020;
inline constexpr std::uint16_t kDgContainer = 0xF002;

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

class SheetCopier {
 public:
  SheetCopier(Records& records, const CopyMaps& maps) : records_(records), maps_(maps) {}

  void run() {
    if (records_.empty() || records_.front().id != rid::kBof) throw FormatError("a sheet begins with BOF");
    for (std::size_t i = 0; i < records_.size(); ++i) {
      Record& r = records_[i];
      if (r.id == rid::kBof) {
        levels_.push_back({u16(r.data, 2) == kChartSubstream, {}, {}, false});
        continue;
      }
      if (levels_.empty()) throw FormatError("records behind the sheet's EOF");
      Level& level = levels_.back();
      const bool drawingMayGoOn = level.drawingMayGoOn;
      level.drawingMayGoOn = false;
      switch (r.id) {
        case rid::kEof:
          finishDrawing(level);
          levels_.pop_back();
          break;
        case rid::kMsoDrawing:
          addToDrawing(level, i);
          break;
        case rid::kContinue:
          // A drawing goes on in CONTINUE records straight behind one of its
          // records, and, while its container is not complete, behind the
          // OBJ and TXO records between them. Other CONTINUE records were
          // taken with the record they continue.
          if (drawingMayGoOn) addToDrawing(level, i);
          break;
        case rid::kTxo:
          i = textObject(i);
          level.drawingMayGoOn = drawingIncomplete(level);
          break;
        case rid::kObj:
          remapRecordFormulas(r.id, r.data, maps_.tokens);
          level.drawingMayGoOn = drawingIncomplete(level);
          break;
        default:
          if (level.chart)
            chartRecord(r);
          else
            sheetRecord(i);
      }
    }
    if (!levels_.empty()) throw FormatError("a sheet ends without EOF");
    if (!numbers_.empty()) lengthen();
  }

 private:
  struct Level {
    bool chart = false;
    std::vector<std::size_t> drawing;  // the records its drawing lies in
    Bytes drawingData;                 // their data, joined
    bool drawingMayGoOn = false;       // a CONTINUE record here would be the drawing's
  };

  void addToDrawing(Level& level, std::size_t index) {
    const auto& data = records_[index].data;
    level.drawing.push_back(index);
    level.drawingData.insert(level.drawingData.end(), data.begin(), data.end());
    level.drawingMayGoOn = true;
  }

  // Whether the drawing's last container goes on beyond the data so far.
  static bool drawingIncomplete(const Level& level) {
    const Bytes& d = level.drawingData;
    std::size_t at = 0;
    while (at < d.size()) {
      if (d.size() - at < 8) return true;
      at += 8 + static_cast<std::size_t>(u32(d, at + 4));
    }
    return at > d.size();
  }

  void sheetRecord(std::size_t index) {
    Record& r = records_[index];
    if (maps_.dayShift != 0 && maps_.isDate) shiftDates(index);
    switch (r.id) {
      case rid::kCf: {
        Joined joined(records_, index);
        differentialFormat(joined.data(), 6);
        remapRecordFormulas(r.id, joined.data(), maps_.tokens);
        joined.writeBack();
        break;
      }
      case rid::kCf12: {
        Joined joined(records_, index);
        differentialFormat12(joined.data(), 18);
        scaleColours(joined.data());
        remapRecordFormulas(r.id, joined.data(), maps_.tokens);
        joined.writeBack();
        break;
      }
      case id::kCfEx: {
        Joined joined(records_, index);
        Span data = joined.data();
        // Only an extension of a CF record holds a format of its own; fHasDXF at 25.
        if (u32(data, 12) == 0 && u8(data, 25) != 0) differentialFormat12(data, 26);
        joined.writeBack();
        break;
      }
      case rid::kDv: {
        Joined joined(records_, index);
        remapRecordFormulas(r.id, joined.data(), maps_.tokens);
        joined.writeBack();
        break;
      }
      default:
        plainRecord(r.id, r.data);
    }
  }

 public:
  // Whether the record, if it is in a worksheet itself, is renumbered by
  // plainRecord alone: it needs none of the records around it.
  static bool plain(std::uint16_t recordId) {
    switch (recordId) {
      case rid::kBof:
      case rid::kEof:
      case rid::kMsoDrawing:
      case rid::kContinue:
      case rid::kTxo:
      case rid::kObj:
      case rid::kCf:
      case rid::kCf12:
      case id::kCfEx:
      case rid::kDv:
        return false;
      default:
        return true;
    }
  }

  // A record of the worksheet itself that plain() accepts, renumbered in place.
  void plainRecord(std::uint16_t recordId, Span d) {
    switch (recordId) {
      case rid::kBlank:
      case rid::kNumber:
      case rid::kLabel:
      case rid::kBoolErr:
      case rid::kRk:
        xfAt(d, 4);
        break;
      case rid::kLabelSst: {
        xfAt(d, 4);
        const std::uint32_t string = u32(d, 6);
        if (maps_.sharedString) put32(d, 6, maps_.sharedString(string));
        break;
      }
      case rid::kMulRk:
        cellsOfMulRecord(d, 6);
        break;
      case rid::kMulBlank:
        cellsOfMulRecord(d, 2);
        break;
      case rid::kRString:
        richString(d);
        break;
      case rid::kFormula:
        xfAt(d, 4);
        remapRecordFormulas(recordId, d, maps_.tokens);
        break;
      case rid::kShrFmla:
      case rid::kArray:
        remapRecordFormulas(recordId, d, maps_.tokens);
        break;
      case rid::kRow:
        // The row's format counts only where fGhostDirty says so.
        if (u16(d, 12) & 0x0080) {
          const std::uint16_t word = u16(d, 14);
          const std::uint16_t xf = mapped(maps_.xf, static_cast<std::uint16_t>(word & 0x0FFF));
          if (xf > 0x0FFF) throw LimitError("a row format beyond the 12 bits of ROW");
          put16(d, 14, static_cast<std::uint16_t>((word & 0xF000) | xf));
        }
        break;
      case rid::kColInfo:
        xfAt(d, 6);
        break;
      case rid::kWindow2:
      case rid::kSheetExt:
        windowColours(recordId, d);
        break;
      case id::kPhoneticInfo:
        fontAt(d, 0);
        break;
      default:
        break;
    }
  }

 private:

  // The cell's date in the target's count of days, before its format is
  // renumbered (isDate asks about the source's XF).
  void shiftDates(std::size_t index) {
    const Record& r = records_[index];
    Span d = records_[index].data;
    switch (r.id) {
      case rid::kNumber:
        if (maps_.isDate(u16(d, 4))) shiftNumber(d, 6);
        break;
      case rid::kFormula:
        // A cached string, boolean, error or blank has 0xFFFF in its top word.
        if (maps_.isDate(u16(d, 4)) && u16(d, 12) != 0xFFFF) shiftNumber(d, 6);
        break;
      case rid::kRk:
        if (maps_.isDate(u16(d, 4)))
          if (auto number = shiftRk(d, 6)) numbers_[index] = {number};
        break;
      case rid::kMulRk: {
        if (d.size() < 6 || (d.size() - 6) % 6 != 0) throw FormatError("a MULRK of a broken size");
        std::vector<std::optional<double>> numbers;
        bool any = false;
        for (std::size_t at = 4; at + 2 < d.size(); at += 6) {
          numbers.push_back(maps_.isDate(u16(d, at)) ? shiftRk(d, at + 2) : std::nullopt);
          any = any || numbers.back();
        }
        if (any) numbers_[index] = std::move(numbers);
        break;
      }
      default:
        break;
    }
  }

  // Values below 1 are times of day or durations, the same in both counts.
  void shiftNumber(Span d, std::size_t at) {
    const double value = std::bit_cast<double>(u32(d, at) | std::uint64_t{u32(d, at + 4)} << 32);
    if (!(value >= 1)) return;
    const auto bits = std::bit_cast<std::uint64_t>(value + maps_.dayShift);
    put32(d, at, static_cast<std::uint32_t>(bits));
    put32(d, at + 4, static_cast<std::uint32_t>(bits >> 32));
  }

  // Shifts the RK at `at` in its own kind of encoding (a 30-bit integer or
  // the top 30 bits of a double, either of them times 100 where fX100 says
  // so); where the shifted value does not fit that kind, the RK is left as
  // it was and the value returned, for a NUMBER record.
  std::optional<double> shiftRk(Span d, std::size_t at) const {
    const std::uint32_t rk = u32(d, at);
    const bool x100 = rk & 1;
    const std::int64_t scale = x100 ? 100 : 1;
    const std::int64_t shift = std::int64_t{maps_.dayShift} * scale;
    if (rk & 2) {
      const std::int64_t n = static_cast<std::int32_t>(rk) >> 2;
      if (n < scale) return std::nullopt;
      const std::int64_t shifted = n + shift;
      if (shifted < -(std::int64_t{1} << 29) || shifted >= (std::int64_t{1} << 29))
        return static_cast<double>(shifted) / static_cast<double>(scale);
      put32(d, at, static_cast<std::uint32_t>(shifted) << 2 | (rk & 3));
      return std::nullopt;
    }
    const double v = std::bit_cast<double>(std::uint64_t{rk & ~3u} << 32);
    if (!(v >= static_cast<double>(scale))) return std::nullopt;
    const double k = static_cast<double>(shift);
    const double sum = v + k;
    // The rounding error of the sum (Knuth's two-sum).
    const double a = sum - k, b = sum - a;
    const bool exact = (v - a) + (k - b) == 0;
    const auto bits = std::bit_cast<std::uint64_t>(sum);
    if (!exact || (bits & 0x3FFFFFFFFull) != 0) return sum / static_cast<double>(scale);
    put32(d, at, static_cast<std::uint32_t>(bits >> 32) | (rk & 1));
    return std::nullopt;
  }

  static Record numberRecord(std::span<const std::uint8_t> cell, double value) {
    Record r{rid::kNumber, Bytes(cell.begin(), cell.begin() + 6)};  // rw, col, ixfe
    const auto bits = std::bit_cast<std::uint64_t>(value);
    push32(r.data, static_cast<std::uint32_t>(bits));
    push32(r.data, static_cast<std::uint32_t>(bits >> 32));
    return r;
  }

  // The records of a cell record some of whose cells became NUMBER records:
  // the others stay RK, runs of them MULRK.
  static Records numberRecords(const Record& r, const std::vector<std::optional<double>>& numbers) {
    if (r.id == rid::kRk) return {numberRecord(r.data, *numbers.front())};
    Records out;
    const std::uint16_t row = u16(r.data, 0), first = u16(r.data, 2);
    const std::span<const std::uint8_t> cells(r.data);
    const auto cellAt = [&](std::size_t k) { return cells.subspan(4 + 6 * k, 6); };
    for (std::size_t k = 0; k < numbers.size();) {
      Bytes head;
      push16(head, row);
      push16(head, static_cast<std::uint16_t>(first + k));
      if (numbers[k]) {
        head.insert(head.end(), cellAt(k).begin(), cellAt(k).begin() + 2);
        out.push_back(numberRecord(head, *numbers[k]));
        ++k;
        continue;
      }
      std::size_t end = k;
      while (end < numbers.size() && !numbers[end]) ++end;
      Record run{end - k == 1 ? rid::kRk : rid::kMulRk, head};
      for (std::size_t j = k; j < end; ++j) run.data.insert(run.data.end(), cellAt(j).begin(), cellAt(j).end());
      if (end - k > 1) push16(run.data, static_cast<std::uint16_t>(first + end - 1));
      out.push_back(std::move(run));
      k = end;
    }
    return out;
  }

  // Puts the NUMBER records in, and brings the sheet's DBCELL offsets and
  // INDEX positions up to where the records now stand.
  void lengthen() {
    Records out;
    out.reserve(records_.size() + numbers_.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> starts;  // of each record: as read, now
    std::vector<std::size_t> nowAt;                                // its index now
    std::uint64_t read = 0, now = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      starts.emplace_back(read, now);
      nowAt.push_back(out.size());
      read += records_[i].streamSize();
      const auto it = numbers_.find(i);
      Records pieces = it == numbers_.end() ? Records{std::move(records_[i])} : numberRecords(records_[i], it->second);
      for (Record& piece : pieces) {
        now += piece.streamSize();
        out.push_back(std::move(piece));
      }
    }
    // Where what stood at a position as read stands now.
    const auto moved = [&](std::uint64_t position) {
      auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(position, ~std::uint64_t{0}));
      if (it == starts.begin()) return position;
      --it;
      return position - it->first + it->second;
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dbCells;  // as read, now
    std::size_t index = records_.size();
    int depth = 0;
    for (std::size_t i = 0; i < records_.size(); ++i) {
      const std::uint16_t recordId = out[nowAt[i]].id;
      if (recordId == rid::kBof) ++depth;
      if (recordId == rid::kEof) --depth;
      if (depth != 1) continue;
      if (recordId == rid::kIndex && index == records_.size()) index = i;
      if (recordId != rid::kDbCell) continue;
      Span d = out[nowAt[i]].data;
      const auto [at, atNow] = starts[i];
      dbCells.emplace_back(at, atNow);
      const std::uint32_t back = u32(d, 0);
      if (back == 0 || back > at) continue;
      const std::uint64_t row = at - back;
      put32(d, 0, static_cast<std::uint32_t>(atNow - moved(row)));
      const auto first = std::lower_bound(starts.begin(), starts.end(), std::make_pair(row, std::uint64_t{0}));
      if (first == starts.end() || first->first != row) continue;
      const std::size_t rowIndex = static_cast<std::size_t>(first - starts.begin());
      // The first offset counts from the end of the first ROW, each other
      // from the cell the one before points to.
      std::uint64_t from = row + out[nowAt[rowIndex]].streamSize(), fromNow = moved(from);
      for (std::size_t p = 4; p + 2 <= d.size(); p += 2) {
        const std::uint64_t to = from + u16(d, p), toNow = moved(to);
        if (toNow - fromNow > 0xFFFF) throw LimitError("a row's cells beyond the 64 KB of a DBCELL offset");
        put16(d, p, static_cast<std::uint16_t>(toNow - fromNow));
        from = to;
        fromNow = toNow;
      }
    }
    if (index < records_.size()) {
      Span d = out[nowAt[index]].data;
      for (std::size_t k = 0; k < dbCells.size() && 16 + 4 * k + 4 <= d.size(); ++k) {
        const std::uint64_t position = u32(d, 16 + 4 * k) + (dbCells[k].second - dbCells[k].first);
        if (position > 0xFFFFFFFFu) throw LimitError("a DBCELL beyond 4 GB");
        put32(d, 16 + 4 * k, static_cast<std::uint32_t>(position));
      }
    }
    records_ = std::move(out);
  }

  // Cell records inside a chart are its cache of series values, not cells:
  // their format field is not a workbook format.
  void chartRecord(Record& r) {
    Span d = r.data;
    switch (r.id) {
      case id::kFontX:
        fontAt(d, 0);
        break;
      case id::kFbi:
      case id::kFbi2:
        fontAt(d, 8);
        break;
      case id::kIfmt:
        numberFormatAt(d, 0);
        break;
      case id::kBrai:
        numberFormatAt(d, 4);
        remapRecordFormulas(r.id, d, maps_.tokens);
        break;
      case id::kAlRuns: {
        const std::size_t runs = u16(d, 0);
        for (std::size_t k = 0; k < runs; ++k) fontAt(d, 2 + 4 * k + 2);
        break;
      }
      case id::kFrtFontList: {
        const std::size_t fonts = u16(d, 6);
        for (std::size_t k = 0; k < fonts; ++k) fontAt(d, 8 + 4 * k + 2);
        break;
      }
      case rid::kWindow2:
      case rid::kSheetExt:
        windowColours(r.id, r.data);
        break;
      case id::kLineFormat:
        colourAt(d, 10);
        break;
      case id::kAreaFormat:
      case id::kMarkerFormat:
        colourAt(d, 12);
        colourAt(d, 14);
        break;
      case id::kText:
      case id::kTick:
        colourAt(d, 26);
        break;
      default:
        break;
    }
  }

  // MULRK and MULBLANK: rw, colFirst, one cell of `cellSize` bytes (ixfe
  // first) per column, colLast.
  void cellsOfMulRecord(Span d, std::size_t cellSize) {
    if (d.size() < 6 || (d.size() - 6) % cellSize != 0) throw FormatError("a MULRK or MULBLANK of a broken size");
    for (std::size_t at = 4; at + 2 < d.size(); at += cellSize) xfAt(d, at);
  }

  // RSTRING: cell, XLUnicodeString, cRun, runs of (ich, ifnt).
  void richString(Span d) {
    xfAt(d, 4);
    const std::size_t chars = u16(d, 6);
    const std::size_t end = 9 + chars * ((u8(d, 8) & 1) ? 2 : 1);
    const std::size_t runs = u16(d, end);
    for (std::size_t k = 0; k < runs; ++k) fontAt(d, end + 2 + 4 * k + 2);
  }

  // WINDOW2's gridline colour (icvHdr, where the record is long enough to
  // hold it) and SHEETEXT's tab colour, in worksheets and chart sheets.
  void windowColours(std::uint16_t recordId, Span d) {
    if (recordId == rid::kWindow2) {
      if (d.size() >= 8) colourAt(d, 6);
    } else {
      sheetExt(d);
    }
  }

  // SHEETEXT: the tab colour, and with the optional part a second copy of
  // it and a CFColor.
  void sheetExt(Span d) {
    colourBits(d, 16, 4, 0);
    if (u32(d, 12) >= 0x28 && d.size() >= 40) {
      colourBits(d, 20, 4, 0);
      cfColour(d, 24);
    }
  }

  // TXO: the font of an empty text in the record, the text and its runs in
  // the CONTINUE records behind it. Returns the index of its last record.
  std::size_t textObject(std::size_t index) {
    Span d = records_[index].data;
    const std::size_t chars = u16(d, 10);
    const std::size_t runBytes = u16(d, 12);
    if (chars == 0) fontAt(d, 14);
    remapRecordFormulas(rid::kTxo, d, maps_.tokens);
    std::size_t next = index + 1;
    for (std::size_t left = chars; left > 0; ++next) {
      if (next >= records_.size() || records_[next].id != rid::kContinue)
        throw FormatError("a text object's text is missing");
      const auto& text = records_[next].data;
      if (text.empty()) throw FormatError("an empty CONTINUE in a text object's text");
      const std::size_t here = (text.size() - 1) / ((text[0] & 1) ? 2 : 1);
      left -= std::min(left, here);
      if (here == 0) throw FormatError("a text object's text does not go on");
    }
    // The runs: (ich, ifnt, 4 unused) each, the last only marking the end.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // record, bytes of the runs in it
    Bytes runs;
    for (std::size_t left = runBytes; left > 0; ++next) {
      if (next >= records_.size() || records_[next].id != rid::kContinue)
        throw FormatError("a text object's formatting runs are missing");
      const auto& data = records_[next].data;
      const std::size_t take = std::min(left, data.size());
      if (take == 0) throw FormatError("an empty CONTINUE in a text object's runs");
      runs.insert(runs.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      pieces.emplace_back(next, take);
      left -= take;
    }
    for (std::size_t k = 0; k + 1 < runBytes / 8; ++k) fontAt(runs, 8 * k + 2);
    std::size_t at = 0;
    for (const auto& [record, size] : pieces) {
      std::copy_n(runs.begin() + static_cast<std::ptrdiff_t>(at), size, records_[record].data.begin());
      at += size;
    }
    return next - 1;
  }

  // A DXFN at `at` in a CF, CF12 or CFEX: flags, then the parts they name.
  // Returns where it ends.
  std::size_t differentialFormat(Span d, std::size_t at) {
    const std::uint32_t flags = u32(d, at);
    const bool userFormat = u16(d, at + 4) & 0x0001;
    std::size_t p = at + 6;
    if (flags & (1u << 25)) {  // number format
      if (userFormat) {
        const std::size_t bytes = u16(d, p);  // cb counts itself
        if (bytes < 2) throw FormatError("a conditional number format has no length");
        p += bytes;
      } else {
        const std::uint16_t format = mapped(maps_.numberFormat, static_cast<std::uint16_t>(u8(d, p + 1)));
        if (format > 0xFF) throw LimitError("a conditional format's number format beyond one byte");
        d[p + 1] = static_cast<std::uint8_t>(format);
        p += 2;
      }
    }
    if (flags & (1u << 26)) {  // font: its colour, not a font index
      need(d, p, 118);
      if (u32(d, p + 80) != 0xFFFFFFFF) colourAt32(d, p + 80);
      p += 118;
    }
    if (flags & (1u << 27)) p += 8;  // alignment
    if (flags & (1u << 28)) {        // border: icvLeft, icvRight, then icvTop, icvBottom, icvDiag
      colourBits(d, p, 4, 16);
      colourBits(d, p, 4, 23);
      colourBits(d, p + 4, 4, 0);
      colourBits(d, p + 4, 4, 7);
      colourBits(d, p + 4, 4, 14);
      p += 8;
    }
    if (flags & (1u << 29)) {  // pattern: icvForeground, icvBackground
      colourBits(d, p + 2, 2, 0);
      colourBits(d, p + 2, 2, 7);
      p += 4;
    }
    if (flags & (1u << 30)) p += 2;  // protection
    need(d, at, p - at);
    return p;
  }

  // DXFN12: cbdxf, then a DXFN and an XFExtNoFRT in its cbdxf bytes.
  void differentialFormat12(Span d, std::size_t at) {
    const std::size_t size = u32(d, at);
    if (size == 0) return;
    need(d, at + 4, size);
    Span body = d.subspan(at + 4, size);
    const std::size_t end = differentialFormat(body, 0);
    if (end < body.size()) formatExtensions(body.subspan(end));
  }

  // The colours of a CF12's colour scale or data bar, behind its formulas,
  // fixed fields and template parameters.
  void scaleColours(Span d) {
    const std::uint8_t type = u8(d, 12);
    if (type != 3 && type != 4) return;
    const std::size_t formatBytes = u32(d, 18);
    std::size_t at = 22 + (formatBytes == 0 ? 2 : formatBytes) + u16(d, 14) + u16(d, 16);  // fmlaActive
    at += 2 + u16(d, at) + 5;
    at += 1 + u8(d, at);
    if (type == 4) {  // data bar: flags, then its colour
      cfColour(d, at + 6);
      return;
    }
    // Colour scale: its points (a value and a position each), then (position, colour) per colour.
    const std::size_t points = u8(d, at + 3), colours = u8(d, at + 4);
    at += 6;
    for (std::size_t i = 0; i < points; ++i) {
      const std::uint8_t valueType = u8(d, at);
      const std::size_t cce = u16(d, at + 1);
      at += 3 + cce + (cce == 0 && valueType != 2 && valueType != 3 ? 8 : 0) + 8;
    }
    for (std::size_t i = 0; i < colours; ++i) cfColour(d, at + 24 * i + 8);
  }

  // XFExtNoFRT: 3 reserved words, cexts, then ExtProp (type, cb, data).
  void formatExtensions(Span d) {
    const std::size_t count = u16(d, 6);
    std::size_t p = 8;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint16_t type = u16(d, p);
      const std::size_t size = u16(d, p + 2);
      if (size < 4) throw FormatError("a format extension shorter than its header");
      need(d, p, size);
      Span prop = d.subspan(p + 4, size - 4);
      switch (type) {
        case 0x04:
        case 0x05:
        case 0x07:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0D:
          fullColour(prop, 0);
          break;
        case 0x06: {  // gradient: 44 bytes, cGradStops, stops of (xclrType 2, xclrValue 4, 16 more)
          const std::size_t stops = u32(prop, 44);
          for (std::size_t s = 0; s < stops; ++s) {
            const std::size_t stop = 48 + 22 * s;
            if (u16(prop, stop) == 1) colourAt32(prop, stop + 2);
          }
          break;
        }
        default:
          break;
      }
      p += size;
    }
  }

  // FullColorExt: xclrType (2), nTintShade (2), xclrValue (4): an index
  // where xclrType is 1.
  void fullColour(Span d, std::size_t at) {
    if (u16(d, at) == 1) colourAt32(d, at + 4);
  }
  // CFColor: xclrType (4), xclrValue (4), numTint (8).
  void cfColour(Span d, std::size_t at) {
    if (u32(d, at) == 1) colourAt32(d, at + 4);
  }

  void finishDrawing(Level& level) {
    Bytes& joined = level.drawingData;
    for (std::size_t at = 0; at < joined.size();) {
      const std::uint16_t type = u16(joined, at + 2);
      const std::size_t size = 8 + static_cast<std::size_t>(u32(joined, at + 4));
      if (type != kDgContainer) throw FormatError("a sheet's drawing that is no drawing container");
      need(joined, at, size);
      if (maps_.drawing) maps_.drawing(Span(joined).subspan(at, size));
      at += size;
    }
    std::size_t at = 0;
    for (std::size_t index : level.drawing) {
      auto& data = records_[index].data;
      std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(at), data.size(), data.begin());
      at += data.size();
    }
  }

  template <typename T>
  static T mapped(const std::function<T(T)>& map, T value) {
    return map ? map(value) : value;
  }
  // Each field is read before it is mapped, so that a record too short for
  // it is refused with or without a map.
  void xfAt(Span d, std::size_t at) {
    const std::uint16_t value = u16(d, at);
    if (maps_.xf) put16(d, at, maps_.xf(value));
  }
  void fontAt(Span d, std::size_t at) {
    const std::uint16_t value = u16(d, at);
    if (maps_.font) put16(d, at, maps_.font(value));
  }
  void numberFormatAt(Span d, std::size_t at) {
    const std::uint16_t value = u16(d, at);
    if (maps_.numberFormat) put16(d, at, maps_.numberFormat(value));
  }
  void colourAt(Span d, std::size_t at) {
    const std::uint16_t value = u16(d, at);
    if (maps_.colour) put16(d, at, maps_.colour(value));
  }
  void colourAt32(Span d, std::size_t at) {
    const std::uint32_t value = u32(d, at);
    if (!maps_.colour) return;
    if (value > 0xFFFF) throw FormatError("a palette index beyond 16 bits");
    put32(d, at, maps_.colour(static_cast<std::uint16_t>(value)));
  }
  // A 7-bit palette index at bit `shift` of the little-endian word of
  // `width` bytes at `at`.
  void colourBits(Span d, std::size_t at, std::size_t width, unsigned shift) {
    std::uint32_t word = width == 2 ? u16(d, at) : u32(d, at);
    if (!maps_.colour) return;
    const std::uint16_t colour = maps_.colour(static_cast<std::uint16_t>((word >> shift) & 0x7F));
    if (colour > 0x7F) throw LimitError("a palette index beyond the 7 bits of its field");
    word = (word & ~(0x7Fu << shift)) | (static_cast<std::uint32_t>(colour) << shift);
    if (width == 2)
      put16(d, at, static_cast<std::uint16_t>(word));
    else
      put32(d, at, word);
  }

  Records& records_;
  const CopyMaps& maps_;
  std::vector<Level> levels_;
  // Cells whose shifted dates no RK of their kind holds, by their record:
  // the value for each cell of it, or none where the cell stays RK.
  std::map<std::size_t, std::vector<std::optional<double>>> numbers_;
};

// Records of a worksheet substream that copySheet copies faithfully: those
// it renumbers, and those that hold no index into the workbook.
const std::set<std::uint16_t> kSheetRecords = {
    0x0006, 0x000A, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0019,
    0x001A, 0x001B, 0x001C, 0x001D, 0x003D, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x0033, 0x0034, 0x003C,
    0x0041, 0x004D, 0x0050, 0x0051, 0x0052, 0x0055, 0x005D, 0x005E, 0x005F, 0x0063, 0x007D, 0x007F, 0x0080,
    0x0081, 0x0082, 0x0083, 0x0084, 0x0090, 0x0094, 0x0099, 0x009B, 0x009D, 0x009E, 0x00A0, 0x00A1, 0x00AB,
    0x00AE, 0x00AF, 0x00BD, 0x00BE, 0x00D6, 0x00D7, 0x00DD, 0x00E5, 0x00E9, 0x00EC, 0x00ED, 0x00EF, 0x00FD,
    0x01AA, 0x01AB, 0x01B0, 0x01B1, 0x01B2, 0x01B5, 0x01B6, 0x01B8, 0x01BA, 0x01BE, 0x01C2, 0x0200, 0x0201,
    0x0203, 0x0204, 0x0205, 0x0207, 0x0208, 0x020B, 0x0221, 0x0225, 0x0236, 0x023E, 0x027E, 0x04BC, 0x0800,
    0x0809, 0x0862, 0x0867, 0x0868, 0x086C, 0x0874, 0x0879, 0x087A, 0x087B, 0x088B, 0x089C, 0x08A3,
    // A query table: its records hold their own data and meet their range's
    // name by the name's text, which the copy's local names keep.
    0x00DC, 0x01AD, 0x0802, 0x0803, 0x0804, 0x0805, 0x0806, 0x0807, 0x080A,
};
// The same for an embedded chart's substream (its series cache holds cell
// records whose format field is unused).
const std::set<std::uint16_t> kChartRecords = {
    0x000A, 0x0012, 0x0013, 0x0014, 0x0015, 0x0019, 0x001D, 0x0026, 0x0027, 0x0028, 0x0029, 0x0033, 0x003C,
    0x0041, 0x004D, 0x005D, 0x0063, 0x0083, 0x0084, 0x00A0, 0x00A1, 0x00DD, 0x00E9, 0x00EC, 0x00ED, 0x01B6,
    0x0200, 0x0201, 0x0203, 0x0204, 0x0205, 0x023E, 0x0809, 0x0850, 0x0852, 0x0853, 0x0854, 0x0855, 0x0856,
    0x0857, 0x085A, 0x086A, 0x086B, 0x0862, 0x089C, 0x089D, 0x089E, 0x089F, 0x08A4, 0x08A5, 0x08A6, 0x08A7,
    0x1001, 0x1002, 0x1003, 0x1006, 0x1007, 0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x1014, 0x1015, 0x1016,
    0x1017, 0x1018, 0x1019, 0x101A, 0x101B, 0x101C, 0x101D, 0x101E, 0x101F, 0x1020, 0x1021, 0x1022, 0x1024,
    0x1025, 0x1026, 0x1027, 0x1032, 0x1033, 0x1034, 0x1035, 0x103A, 0x103C, 0x103D, 0x103E, 0x103F, 0x1040,
    0x1041, 0x1043, 0x1044, 0x1045, 0x1046, 0x1048, 0x104A, 0x104B, 0x104E, 0x104F, 0x1050, 0x1051, 0x105B,
    0x105C, 0x105D, 0x105F, 0x1060, 0x1061, 0x1062, 0x1063, 0x1064, 0x1065, 0x1066, 0x1067, 0x1068,
};

// Records copySheet leaves alone although they hold indices, by what they
// belong to.
const struct {
  std::set<std::uint16_t> ids;
  const char* what;
} kRefused[] = {
    {{0x00B0, 0x00B1, 0x00B2, 0x00B4, 0x00B5, 0x00B6, 0x00C5, 0x00F0, 0x00F1, 0x00F2, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
      0x00F8, 0x00F9, 0x00FB, 0x0100, 0x0103, 0x080C, 0x080D, 0x080E, 0x080F, 0x0810, 0x0858, 0x0859, 0x0864},
     "a pivot table"},
    {{0x0871, 0x0872, 0x0877, 0x0878}, "a table (list object)"},
    {{0x087E, 0x0895}, "an Excel 2007 filter or sort with formats"},
};

// A future record (FrtHeader: its own id, then flags) that refers to no
// cells and asks for no alert is one Excel itself writes back unchanged
// where it does not know it: an older Excel copies such a record with its
// sheet, and so do we.
bool passedOnUnknown(const Record& r) {
  if (r.id < 0x0800 || r.id > 0x08FF || r.data.size() < 12) return false;
  for (const auto& group : kRefused)
    if (group.ids.count(r.id)) return false;
  return u16(r.data, 0) == r.id && (u16(r.data, 2) & 0x0003) == 0;
}

std::string unknownRecord(std::uint16_t recordId, bool chart) {
  for (const auto& group : kRefused)
    if (group.ids.count(recordId)) return group.what;
  if (chart && recordId == rid::kFont) return "a chart with fonts of its own";
  char text[48];
  std::snprintf(text, sizeof text, "record 0x%04X%s is not known", recordId, chart ? " in a chart" : "");
  return text;
}

}  // namespace

std::optional<std::string> uncopyable(const Records& sheet) {
  if (sheet.empty() || sheet.front().id != rid::kBof || sheet.front().data.size() < 4) return "no sheet";
  const std::uint16_t kind = u16(sheet.front().data, 2);
  if (kind != 0x0010 && kind != kChartSubstream) return "not a worksheet or chart sheet";
  std::vector<bool> chart;  // one entry a substream level
  for (const Record& r : sheet) {
    if (r.id == rid::kBof) chart.push_back(r.data.size() >= 4 && u16(r.data, 2) == kChartSubstream);
    if (chart.empty()) return "records behind the sheet's EOF";
    const bool inChart = chart.back();
    if (!(inChart ? kChartRecords : kSheetRecords).count(r.id) && !passedOnUnknown(r))
      return unknownRecord(r.id, inChart);
    if (r.id == rid::kEof) chart.pop_back();
  }
  return std::nullopt;
}

Records copySheet(const Records& sheet, const CopyMaps& maps) {
  Records copy = sheet;
  SheetCopier(copy, maps).run();
  return copy;
}

namespace {

// The records of a worksheet that holds no embedded substream, each
// complete in itself: f(id, offset of its data, size) for each record
// between BOF and EOF. False where the stream is not such a sheet.
template <class F>
bool forPlainSheet(std::span<const std::uint8_t> sheet, std::uint16_t kind, F&& f) {
  if (sheet.size() < 8 || u16(sheet, 0) != rid::kBof || u16(sheet, 2) < 4 || u16(sheet, 6) != kind ||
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

std::optional<Bytes> copySheetStream(std::span<const std::uint8_t> sheet, const CopyMaps& maps) {
  if (maps.dayShift != 0 && maps.isDate) return std::nullopt;
  constexpr std::uint16_t kWorksheet = 0x0010;
  if (!forPlainSheet(sheet, kWorksheet, [](std::uint16_t recordId, std::size_t, std::size_t) {
        return SheetCopier::plain(recordId);
      }))
    return std::nullopt;
  Bytes copy(sheet.begin(), sheet.end());
  Records none;
  SheetCopier copier(none, maps);
  forPlainSheet(copy, kWorksheet, [&](std::uint16_t recordId, std::size_t at, std::size_t size) {
    copier.plainRecord(recordId, Span(copy).subspan(at, size));
    return true;
  });
  return copy;
}

std::optional<std::string> uncopyable(std::span<const std::uint8_t> sheet) {
  static const std::vector<bool> known = [] {
    std::vector<bool> v(0x10000);
    for (std::uint16_t recordId : kSheetRecords) v[recordId] = true;
    return v;
  }();
  constexpr std::uint16_t kWorksheet = 0x0010;
  if (forPlainSheet(sheet, kWorksheet, [](std::uint16_t recordId, std::size_t, std::size_t) {
        return recordId != rid::kBof && known[recordId];
      }))
    return std::nullopt;
  return uncopyable(readRecords(sheet));
}

}  // namespace velumar::xls
