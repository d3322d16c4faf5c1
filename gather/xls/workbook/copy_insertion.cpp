// A copy of another workbook's sheet inserted into this one: its records
// renumbered into this workbook's tables.
#include "workbook_file.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "date_formats.h"
#include "formula_tokens.h"
#include "sheet_copy.h"
#include "workbook_parts.h"

namespace velumar::xls {

using workbook_detail::forOwnRecords;
using workbook_detail::ReadOffsets;

namespace {

// Leaves out of a sheet's records its drawing if it holds no shape (as
// LibreOffice writes one on every sheet): it shows nothing, and a copy of
// it would take one of the target's 4,094 drawing ids. Only a drawing whole
// in one record goes, and only the sheet's own: an embedded chart's is part
// of the chart as Excel writes it. `gaps` (the records left out of the
// sheet as read, by offset as read, in order) gets it.
void leaveOutShapelessDrawing(Records& records, std::vector<std::pair<std::uint64_t, std::uint64_t>>& gaps) {
  const std::size_t before = gaps.size();
  ReadOffsets read(gaps);
  std::vector<std::uint64_t> offsets;
  for (const Record& r : records) offsets.push_back(read.next(r.streamSize()));
  std::vector<bool> own(records.size());
  forOwnRecords(records, [&](const Record&, std::size_t i) { own[i] = true; });
  std::vector<bool> out(records.size());
  bool drawingKept = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!own[i] || records[i].id != rid::kMsoDrawing) continue;
    const bool alone = i + 1 == records.size() || records[i + 1].id != rid::kContinue;
    out[i] = alone && DrawingGroup::shapeless(records[i].data);
    drawingKept = drawingKept || !out[i];
  }
  // A shape selection of a sheet left with no drawing names nothing.
  if (!drawingKept)
    for (std::size_t i = 0; i < records.size(); ++i)
      if (own[i] && records[i].id == rid::kMsoDrawingSelection) out[i] = true;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (out[i]) {
      gaps.emplace_back(offsets[i], records[i].streamSize());
      continue;
    }
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
  if (gaps.size() != before) std::sort(gaps.begin(), gaps.end());
}

}  // namespace

WorkbookFile::CopyState& WorkbookFile::copyStateInto(WorkbookFile& target) {
  if (!copyState_ || copyTarget_ != &target) {
    copyState_.reset(new CopyState{StyleMerger(target.tables_->styles, tables_->styles), {}, {}, {}});
    copyState_->strings.assign(tables_->strings.size(), 0);
    copyTarget_ = &target;
  }
  return *copyState_;
}

void WorkbookFile::insertCopy(WorkbookFile& source, std::size_t index, std::size_t position, const std::string& name,
                              const std::string& sourcePath) {
  const WorkbookSheet& original = source.sheets_.at(index);
  if (position > sheets_.size()) throw FormatError("no such place for a sheet");
  CopyState& state = source.copyStateInto(*this);
  if (state.sourceNames.empty())
    for (const WorkbookSheet& s : source.sheets_) state.sourceNames.push_back(s.fileName);

  WorkbookSheet copy;
  copy.id = nextId_++;
  copy.name = name;
  copy.fileName = original.fileName;
  copy.storedName = original.storedName;
  copy.visibility = original.visibility;
  copy.kind = original.kind;
  copy.worksheet = original.worksheet;
  copy.readAt = original.readAt;
  copy.leftOut = original.leftOut;

  Tables& mine = *tables_;
  const Tables& theirs = *source.tables_;
  if (!coloursKept_) {
    // Palette slots this workbook's sheets use (tab colours, charts,
    // drawings ...) keep their colours when the palette takes in a
    // source's, and its drawings keep their ids.
    CopyMaps keep;
    keep.colour = [&](std::uint16_t icv) {
      mine.styles.keepColour(icv);
      return icv;
    };
    keep.drawing = [&](std::span<std::uint8_t> drawing) -> ShapeIdMap {
      mine.drawings.keepOwn(drawing, keep.colour);
      return [](std::uint32_t id) { return id; };
    };
    try {
      mine.drawings.keepColours(keep.colour);
    } catch (const FormatError&) {
      // defaults that do not parse are written back as they are
    }
    for (const WorkbookSheet& own : sheets_) {
      try {
        if (!copySheetStream(own.stream, keep)) (void)copySheet(own.records(), keep);
      } catch (const std::exception&) {
        // a sheet whose records do not parse is written back as it is
      }
    }
    coloursKept_ = true;
  }
  CopyMaps maps;
  maps.xf = [&](std::uint16_t i) { return state.styles.xf(i); };
  maps.font = [&](std::uint16_t i) { return state.styles.font(i); };
  maps.numberFormat = [&](std::uint16_t i) { return state.styles.format(i); };
  maps.colour = [&](std::uint16_t i) { return state.styles.colour(i); };
  maps.sharedString = [&](std::uint32_t i) {
    if (i >= state.strings.size()) throw FormatError("a shared string the source does not have");
    if (state.strings[i] == 0) {
      state.strings[i] = 1 + (theirs.strings.namesFonts(i) ? mine.strings.add(withFonts(theirs.strings.at(i), maps.font))
                                                           : mine.strings.add(theirs.strings.storedAt(i)));
    }
    mine.strings.countUses(1);
    return state.strings[i] - 1;
  };
  maps.tokens = mine.links.adoptSheet(theirs.links, original.id, copy.id, sourcePath, state.sourceNames);
  maps.drawing = [&](std::span<std::uint8_t> drawing) {
    return mine.drawings.adopt(drawing, theirs.drawings, maps.colour);
  };
  // A date keeps its day in a target that counts from another year.
  if (source.date1904() != date1904()) {
    maps.dayShift = source.date1904() ? 1462 : -1462;
    maps.isDate = dateXfs(theirs.styles);
  }
  // A source let go after its copies is never written: the records its
  // shared strings were read from are of no more use. Its sheet has its
  // strings, each once: this workbook's table takes them all at once.
  if (source.letGoAfterCopies_) {
    for (std::size_t i = theirs.sstBegin; i < theirs.sstEnd; ++i) Bytes().swap(source.globals_[i].data);
    if (std::all_of(state.strings.begin(), state.strings.end(), [](std::uint32_t s) { return s == 0; }) &&
        mine.strings.takeIn(theirs.strings, state.strings))
      for (std::uint32_t& s : state.strings) ++s;  // index + 1, as the map holds it
  }
  const auto placed = [&] {
    // A table that changed is written afresh: the records it was read from
    // are of no more use, and may be most of a workbook of texts.
    if (mine.strings.changed())
      for (std::size_t i = mine.sstBegin; i < mine.sstEnd; ++i)
        if (globals_[i].id == rid::kSst || globals_[i].id == rid::kContinue) Bytes().swap(globals_[i].data);

    if (copy.visibility == 0) activeCopy_ = copy.id;
    sheets_.insert(position, std::move(copy));
    changed_ = true;
  };
  // A made sheet's copy is made too where its maker can renumber it;
  // otherwise its records are made to be copied as any sheet's.
  std::span<const std::uint8_t> originalStream = original.stream;
  Bytes made;
  if (original.maker) {
    if (!mine.links.cachesCellsOf(sourcePath)) copy.maker = original.maker->copied(maps);
    if (copy.maker) return placed();
    original.maker->appendTo(made);
    originalStream = made;
  }
  // Most sheets are copied on their bytes, without a record apiece.
  std::optional<Bytes> copied = copySheetStream(originalStream, maps);
  std::optional<Records> copiedRecords;
  // Records of the source left out of the copy, as (offset as read, size).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps = original.leftOut;
  if (!copied) {
    Records records = readRecords(originalStream);
    leaveOutShapelessDrawing(records, gaps);
    copiedRecords = copySheet(std::move(records), maps);
    copy.leftOut = gaps;
  }
  // Only now: the copy's references may have made a book for the source.
  const bool cached = mine.links.cachesCellsOf(sourcePath);
  bool codeNamed = false;
  if (copied)
    forOwnRecords(std::span<const std::uint8_t>(*copied),
                  [&](std::uint16_t id, std::span<const std::uint8_t>, std::size_t) { codeNamed |= id == rid::kCodeName; });
  if (copied && !cached && !codeNamed) {
    copy.streamBytes = std::make_shared<const Bytes>(std::move(*copied));
    copy.stream = *copy.streamBytes;
  } else {
    const Records records = copied ? readRecords(*copied) : std::move(*copiedRecords);
    // References into the source file show the source's values until the
    // link is updated, as Excel caches them.
    if (cached)
      mine.links.cacheSourceCells(records, sourcePath, [&](std::size_t at, std::uint16_t row, std::uint16_t col) {
        if (at >= source.sheets_.size()) return CachedValue{};
        auto it = state.values.find(at);
        if (it == state.values.end())
          it = state.values.emplace(at, CellValues::read(source.sheets_[at].records(), theirs.strings)).first;
        return it->second.at(row, col);
      });

    // The copy's code name would tie it to a VBA module it does not bring.
    std::vector<bool> codeName(records.size());
    std::size_t size = 0;
    forOwnRecords(records, [&](const Record& r, std::size_t i) { codeName[i] = r.id == rid::kCodeName; });
    for (std::size_t i = 0; i < records.size(); ++i)
      if (!codeName[i]) size += records[i].streamSize();
    auto bytes = std::make_shared<Bytes>();
    bytes->reserve(size);
    ReadOffsets read(gaps);
    for (std::size_t i = 0; i < records.size(); ++i) {
      // In the copy's sizes, as its INDEX counts (dates turned NUMBER lengthen it).
      const std::uint64_t readOffset = read.next(records[i].streamSize());
      if (codeName[i])
        copy.leftOut.emplace_back(readOffset, records[i].streamSize());
      else
        appendRecord(records[i], *bytes);
    }
    copy.stream = *bytes;
    copy.streamBytes = std::move(bytes);
  }
  std::sort(copy.leftOut.begin(), copy.leftOut.end());
  placed();
}

}  // namespace velumar::xls
