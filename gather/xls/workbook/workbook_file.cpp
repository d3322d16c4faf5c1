#include "workbook_file.h"
#include "text_codec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

#include "biff_ids.h"
#include "cell_values.h"
#include "compound_file.h"
#include "date_formats.h"
#include "drawing_group.h"
#include "formula_tokens.h"
#include "link_table.h"
#include "shared_strings.h"
#include "sheet_copy.h"
#include "style_tables.h"

namespace velumar::xls {

namespace {

// Globals records that come behind the shared strings, in the order the
// format gives them: where an SST or a drawing group the target lacks goes.
constexpr std::uint16_t kBehindStrings[] = {rid::kExtSst, rid::kWebPub, rid::kWOpt, rid::kCrErr, rid::kBookExt,
                                            rid::kFeatHdr, rid::kDConn, rid::kTheme, rid::kCompressPictures,
                                            rid::kCompat12, rid::kGuidTypeLib, rid::kEof};

// The bytes of the substream whose BOF is at `at`, to its EOF (embedded
// chart substreams included).
std::span<const std::uint8_t> readSubstream(std::span<const std::uint8_t> stream, std::uint64_t at) {
  const std::uint64_t start = at;
  int depth = 0;
  do {
    if (at > stream.size() || stream.size() - at < 4) throw FormatError("a substream runs beyond the stream");
    const std::uint16_t id = u16(stream, static_cast<std::size_t>(at));
    const std::uint16_t size = u16(stream, static_cast<std::size_t>(at) + 2);
    if (size > stream.size() - at - 4) throw FormatError("the stream ends inside a record");
    if (at == start && id != rid::kBof) throw FormatError("a substream does not start with BOF");
    if (id == rid::kBof) ++depth;
    if (id == rid::kEof) --depth;
    at += 4 + size;
  } while (depth > 0);
  return stream.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
}

bool isAny(std::uint16_t id, std::span<const std::uint16_t> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Applies `f` to each record of the sheet itself, not of a chart embedded in it.
template <class F>
void forOwnRecords(const Records& records, F&& f) {
  int depth = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].id == rid::kBof) ++depth;
    if (depth == 1) f(records[i], i);
    if (records[i].id == rid::kEof) --depth;
  }
}

// The same over a sheet's stream: `f(id, data, offset)`, offset that of the
// record's header.
template <class Byte, class F>
void forOwnRecords(std::span<Byte> stream, F&& f) {
  int depth = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::uint16_t id = u16(stream, at);
    const std::uint16_t size = u16(stream, at + 2);
    need(stream, at + 4, size);
    if (id == rid::kBof) ++depth;
    if (depth == 1) f(id, stream.subspan(at + 4, size), at);
    if (id == rid::kEof) --depth;
    at += 4 + size;
  }
}

// Offsets of a sheet's records as read, from the offsets where they stand
// now: `next(size)` takes the records in order (their sizes as read),
// stepping over those left out.
class ReadOffsets {
 public:
  explicit ReadOffsets(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut) : leftOut_(leftOut) {}
  std::uint64_t next(std::uint64_t size) {
    while (gap_ < leftOut_.size() && leftOut_[gap_].first <= now_ + shift_) shift_ += leftOut_[gap_++].second;
    const std::uint64_t read = now_ + shift_;
    now_ += size;
    return read;
  }

 private:
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& leftOut_;
  std::size_t gap_ = 0;
  std::uint64_t now_ = 0, shift_ = 0;
};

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

void writeAll(int fd, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace


struct WorkbookFile::Tables {
  StyleTables styles;
  SharedStringTable strings;
  std::size_t sstBegin = 0, sstEnd = 0;  // SST, its CONTINUEs and EXTSST; empty where it goes
  std::uint64_t sstReadAt = 0;           // its stream position as read
  LinkTable links;
  DrawingGroup drawings;
  std::size_t drawingsBegin = 0, drawingsEnd = 0;
};

struct WorkbookFile::CopyState {
  StyleMerger styles;
  std::vector<std::uint32_t> strings;  // target index + 1 of each source string, 0 until used
  std::map<std::size_t, CellValues> values;  // of the source's sheets by position, as references reach them
};

WorkbookFile::WorkbookFile() = default;
WorkbookFile::WorkbookFile(WorkbookFile&&) noexcept = default;
WorkbookFile& WorkbookFile::operator=(WorkbookFile&&) noexcept = default;
WorkbookFile::~WorkbookFile() = default;

WorkbookFile WorkbookFile::read(std::span<const std::uint8_t> file) { return read(Bytes(file.begin(), file.end())); }

WorkbookFile WorkbookFile::read(Bytes&& file) {
  if (!CompoundFile::looksLikeOne(file)) throw NotBiff8Error("not a compound file");
  std::shared_ptr<Bytes> stream;
  std::string streamName;
  bool olderBook = false;
  CompoundFile container = CompoundFile::read(file);
  for (CompoundEntry& e : container.root.children) {
    std::string lower = e.name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (e.storage) continue;
    if (lower == "workbook") {
      stream = std::make_shared<Bytes>(std::move(e.data));
      streamName = e.name;
    }
    olderBook = olderBook || lower == "book";
  }
  if (!stream && olderBook) throw NotBiff8Error("an Excel 5.0/95 workbook");
  if (!stream) throw FormatError("no workbook stream");
  // The sheets keep the stream; the rest of the file goes.
  container = {};
  WorkbookFile book = fromStream(std::move(stream), std::move(streamName));
  book.original_ = std::move(file);
  return book;
}

WorkbookFile WorkbookFile::readStream(Bytes&& stream) {
  return fromStream(std::make_shared<Bytes>(std::move(stream)), "Workbook");
}

WorkbookFile WorkbookFile::fromStream(std::shared_ptr<Bytes> stream, std::string streamName) {
  WorkbookFile book;
  book.streamName_ = std::move(streamName);
  const std::span<const std::uint8_t> s(*stream);

  if (s.size() < 8 || u16(s, 0) != rid::kBof) throw FormatError("the workbook stream does not start with BOF");
  if (u16(s, 4) != bof::kBiff8) throw NotBiff8Error("BIFF version " + std::to_string(u16(s, 4)));
  if (u16(s, 6) != bof::kGlobals) throw FormatError("the workbook stream does not start with its globals");
  const auto globals = readSubstream(s, 0);
  const std::uint64_t globalsSize = globals.size();
  book.globals_ = readRecords(globals);

  auto tables = std::make_unique<Tables>();
  std::size_t lastBoundSheet = 0;
  // The globals are no sheet's, and count against what the sheets may take.
  std::uint64_t sheetBudget = s.size() - globalsSize;
  for (std::size_t i = 0; i < book.globals_.size(); ++i) {
    const Record& r = book.globals_[i];
    if (r.id == rid::kFilePass) throw EncryptedError("the workbook is encrypted");
    if (r.id != rid::kBoundSheet) continue;
    lastBoundSheet = i;
    WorkbookSheet sheet;
    sheet.id = book.nextId_++;
    const std::uint32_t at = u32(r.data, 0);
    sheet.visibility = u8(r.data, 4) & 0x03;
    sheet.kind = u8(r.data, 5);
    sheet.fileName = sheet.name = utf8Of(shortStringAt(r.data, 6));
    sheet.storedName.assign(r.data.begin() + 6, r.data.end());
    const auto sub = readSubstream(s, at);
    // Sheets do not share their records: a file whose sheets claim more
    // than the stream holds would make us hold it many times over.
    const std::uint64_t size = sub.size();
    if (size > sheetBudget) throw FormatError("sheets that overlap in the stream");
    sheetBudget -= size;
    const auto bof = sub.subspan(4, u16(sub, 2));
    if (u16(bof, 0) != bof::kBiff8) throw FormatError("a sheet of another BIFF version");
    if (u16(bof, 2) == bof::kGlobals) throw FormatError("a sheet that is the workbook's globals");
    bool dialog = false;
    forOwnRecords(sub, [&](std::uint16_t id, std::span<const std::uint8_t> data, std::size_t) {
      if (id == rid::kWsBool && !data.empty() && (data[0] & 0x10)) dialog = true;
    });
    sheet.worksheet = sheet.kind == 0 && u16(bof, 2) == bof::kWorksheet && !dialog;
    sheet.stream = sub;
    sheet.streamBytes = stream;
    sheet.readAt = at;
    book.readOrder_.push_back(sheet.id);
    book.sheets_.push_back(std::move(sheet));
  }
  // The globals are read into records: where they are much of the stream
  // (the shared strings of a workbook of texts), the sheets keep a copy of
  // their part alone.
  std::uint64_t first = s.size(), end = 0;
  for (const WorkbookSheet& sheet : book.sheets_) {
    first = std::min(first, sheet.readAt);
    end = std::max(end, sheet.readAt + sheet.stream.size());
  }
  if (first < end && first >= s.size() / 4) {
    auto part = std::make_shared<const Bytes>(s.begin() + static_cast<std::ptrdiff_t>(first),
                                              s.begin() + static_cast<std::ptrdiff_t>(end));
    for (WorkbookSheet& sheet : book.sheets_) {
      sheet.stream = std::span(*part).subspan(static_cast<std::size_t>(sheet.readAt - first), sheet.stream.size());
      sheet.streamBytes = part;
    }
  }
  // What the sheets do not hold goes before the tables are read.
  stream.reset();

  tables->styles = StyleTables::read(book.globals_);
  tables->links = LinkTable::read(book.globals_, book.readOrder_);

  // Where an SST or a drawing group goes that the workbook lacks.
  std::size_t behind = lastBoundSheet + 1;
  while (behind < book.globals_.size() && !isAny(book.globals_[behind].id, kBehindStrings) &&
         book.globals_[behind].id != rid::kSst && book.globals_[behind].id != rid::kMsoDrawingGroup)
    ++behind;
  tables->sstBegin = tables->sstEnd = tables->drawingsBegin = tables->drawingsEnd = behind;

  std::uint64_t position = 0;
  bool sstFound = false, drawingsFound = false;
  for (std::size_t i = 0; i < book.globals_.size(); ++i) {
    const std::uint16_t id = book.globals_[i].id;
    // Readers take the last table, copies would add to the first.
    if (id == rid::kSst && sstFound) throw FormatError("two shared string tables");
    if (id == rid::kSst) {
      sstFound = true;
      std::size_t used = 0;
      tables->strings = SharedStringTable::read(book.globals_, i, &used);
      tables->sstBegin = i;
      tables->sstEnd = i + used;
      tables->sstReadAt = position;
      if (tables->sstEnd < book.globals_.size() && book.globals_[tables->sstEnd].id == rid::kExtSst) ++tables->sstEnd;
      if (!drawingsFound) tables->drawingsBegin = tables->drawingsEnd = i;
    } else if (id == rid::kMsoDrawingGroup && !drawingsFound) {
      drawingsFound = true;
      Bytes joined;
      std::size_t n = 0;
      while (i + n < book.globals_.size() &&
             (book.globals_[i + n].id == rid::kMsoDrawingGroup || (n > 0 && book.globals_[i + n].id == rid::kContinue))) {
        joined.insert(joined.end(), book.globals_[i + n].data.begin(), book.globals_[i + n].data.end());
        ++n;
      }
      tables->drawings = DrawingGroup::read(joined);
      tables->drawingsBegin = i;
      tables->drawingsEnd = i + n;
    }
    position += book.globals_[i].streamSize();
  }
  if (!sstFound) {
    const Records empty = {{rid::kSst, Bytes(8, 0)}};
    std::size_t used = 0;
    tables->strings = SharedStringTable::read(empty, 0, &used);
  }
  if (!drawingsFound) tables->drawings = DrawingGroup::read({});
  // An SST the workbook lacks goes behind its drawing group.
  if (!sstFound && drawingsFound && tables->sstBegin == tables->drawingsBegin)
    tables->sstBegin = tables->sstEnd = tables->drawingsEnd;
  book.tables_ = std::move(tables);
  return book;
}

void WorkbookFile::rename(std::size_t index, const std::string& name) {
  sheets_.at(index).name = name;
  changed_ = true;
}

bool WorkbookFile::readOnlyRecommended() const {
  for (const Record& r : globals_)
    if (r.id == rid::kFileSharing && r.data.size() >= 2 && u16(r.data, 0) != 0) return true;
  return false;
}

bool WorkbookFile::writeReserved() const {
  for (const Record& r : globals_) {
    if (r.id == rid::kWriteProtect) return true;
    if (r.id == rid::kFileSharing && r.data.size() >= 4 && u16(r.data, 2) != 0) return true;
  }
  return false;
}

bool WorkbookFile::structureProtected() const {
  for (const Record& r : globals_)
    if (r.id == rid::kProtect && r.data.size() >= 2 && u16(r.data, 0) != 0) return true;
  return false;
}

bool WorkbookFile::date1904() const {
  for (const Record& r : globals_)
    if (r.id == rid::kDate1904 && r.data.size() >= 2) return u16(r.data, 0) != 0;
  return false;
}

std::optional<std::string> WorkbookFile::uncopyable(std::size_t index) const {
  const WorkbookSheet& sheet = sheets_.at(index);
  if (!sheet.worksheet) return "not a worksheet";
  return xls::uncopyable(sheet.stream);
}

WorkbookFile::CopyState& WorkbookFile::copyStateInto(WorkbookFile& target) {
  if (!copyState_ || copyTarget_ != &target) {
    copyState_.reset(new CopyState{StyleMerger(target.tables_->styles, tables_->styles), {}, {}});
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
  std::vector<std::string> sourceNames;
  for (const WorkbookSheet& s : source.sheets_) sourceNames.push_back(s.fileName);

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
  maps.tokens = mine.links.adoptSheet(theirs.links, original.id, copy.id, sourcePath, sourceNames);
  maps.drawing = [&](std::span<std::uint8_t> drawing) {
    return mine.drawings.adopt(drawing, theirs.drawings, maps.colour);
  };
  // A date keeps its day in a target that counts from another year.
  if (source.date1904() != date1904()) {
    maps.dayShift = source.date1904() ? 1462 : -1462;
    maps.isDate = dateXfs(theirs.styles);
  }
  // Most sheets are copied on their bytes, without a record apiece.
  std::optional<Bytes> copied = copySheetStream(original.stream, maps);
  std::optional<Records> copiedRecords;
  // Records of the source left out of the copy, as (offset as read, size).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps = original.leftOut;
  if (!copied) {
    Records records = original.records();
    leaveOutShapelessDrawing(records, gaps);
    copiedRecords = copySheet(records, maps);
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

  // A table that changed is written afresh: the records it was read from
  // are of no more use, and may be most of a workbook of texts.
  if (mine.strings.changed())
    for (std::size_t i = mine.sstBegin; i < mine.sstEnd; ++i)
      if (globals_[i].id == rid::kSst || globals_[i].id == rid::kContinue) Bytes().swap(globals_[i].data);

  if (copy.visibility == 0) activeCopy_ = copy.id;
  sheets_.insert(position, std::move(copy));
  changed_ = true;
}

Records WorkbookFile::writeGlobals(const std::vector<std::uint64_t>& sheetSizes,
                                   std::vector<const Record*>& asRead) const {
  const Tables& t = *tables_;
  std::vector<SheetId> order;
  for (const WorkbookSheet& s : sheets_) order.push_back(s.id);
  const bool reordered = order != readOrder_;

  // Blocks of the globals written afresh: [begin, end) replaced by records.
  struct Block {
    std::size_t begin, end;
    int rank;  // of blocks inserted at one place
    Records records;
  };
  std::vector<Block> blocks;
  if (t.styles.changed()) blocks.push_back({t.styles.begin(), t.styles.end(), 0, t.styles.write()});
  if (const auto palette = t.styles.paletteOutside(); palette && t.styles.paletteChanged())
    blocks.push_back({*palette, *palette + 1, 0, {t.styles.paletteRecord()}});
  if (t.links.changed() || reordered) blocks.push_back({t.links.begin(), t.links.end(), 1, t.links.write(order)});
  if (t.drawings.changed())
    blocks.push_back({t.drawingsBegin, t.drawingsEnd, 2,
                      splitContinued(rid::kMsoDrawingGroup, t.drawings.write(), rid::kContinue)});
  const bool newStrings = t.strings.changed();
  if (newStrings) blocks.push_back({t.sstBegin, t.sstEnd, 3, t.strings.write(0)});
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.begin != b.begin ? a.begin < b.begin : a.rank < b.rank; });

  // The active tab: the last copy, where one was made.
  std::optional<std::size_t> active;
  if (activeCopy_)
    for (std::size_t i = 0; i < sheets_.size(); ++i)
      if (sheets_[i].id == *activeCopy_) active = i;

  Records out;
  std::vector<std::size_t> boundSheets;
  std::optional<std::size_t> sstAt;
  std::optional<std::size_t> oldSstAt;
  std::size_t next = 0;
  bool sheetsWritten = false;
  std::size_t sstCount = 0;
  const auto emitBlock = [&](Block& b) {
    if (b.rank == 3) {
      sstAt = out.size();
      sstCount = b.records.size();
    }
    out.insert(out.end(), std::make_move_iterator(b.records.begin()), std::make_move_iterator(b.records.end()));
  };
  for (std::size_t i = 0; i < globals_.size();) {
    // The blocks that start here, in their order; a block that replaces
    // records takes the place of those records.
    std::size_t skipTo = i;
    while (next < blocks.size() && blocks[next].begin <= i) {
      emitBlock(blocks[next]);
      skipTo = std::max(skipTo, blocks[next].end);
      ++next;
    }
    if (skipTo > i) {
      i = skipTo;
      continue;
    }
    const Record& r = globals_[i];
    if (r.id == rid::kBoundSheet) {
      if (!sheetsWritten) {
        for (const WorkbookSheet& s : sheets_) {
          Record b{rid::kBoundSheet, {}};
          push32(b.data, 0);
          b.data.push_back(s.visibility);
          b.data.push_back(s.kind);
          if (s.name == s.fileName)
            b.data.insert(b.data.end(), s.storedName.begin(), s.storedName.end());
          else
            pushShortString(b.data, utf16Of(s.name));
          boundSheets.push_back(out.size());
          out.push_back(std::move(b));
        }
        sheetsWritten = true;
      }
    } else if (r.id == rid::kWindow1 && active && r.data.size() >= 16) {
      // itabCur on the active copy, itabFirst so that its tab shows, one tab selected.
      Record w = r;
      const auto cur = static_cast<std::uint16_t>(*active);
      const std::uint16_t first = u16(w.data, 12);
      put16(w.data, 10, cur);
      put16(w.data, 12, cur < first || cur - first > 7 ? cur : first);
      put16(w.data, 14, 1);
      out.push_back(std::move(w));
    } else if (r.id == rid::kRrTabId && reordered) {
      // One revision tab id a sheet, in sheet order; copies get new ones.
      std::map<SheetId, std::uint16_t> tabIds;
      std::uint16_t highest = 0;
      for (std::size_t k = 0; k < readOrder_.size() && 2 * k + 1 < r.data.size(); ++k) {
        tabIds[readOrder_[k]] = u16(r.data, 2 * k);
        highest = std::max(highest, u16(r.data, 2 * k));
      }
      Record tab{rid::kRrTabId, {}};
      for (const WorkbookSheet& s : sheets_) {
        const auto it = tabIds.find(s.id);
        push16(tab.data, it != tabIds.end() ? it->second : ++highest);
      }
      out.push_back(std::move(tab));
    } else {
      if (r.id == rid::kSst && !newStrings) oldSstAt = out.size();
      asRead.resize(out.size() + 1, nullptr);
      asRead.back() = &r;
      out.push_back({r.id, {}});
    }
    ++i;
  }
  while (next < blocks.size()) emitBlock(blocks[next++]);

  // Stream positions: sizes are known now, as SST's size does not depend on
  // where it stands.
  asRead.resize(out.size(), nullptr);
  std::vector<std::uint64_t> at(out.size() + 1, 0);
  for (std::size_t i = 0; i < out.size(); ++i) at[i + 1] = at[i] + (asRead[i] ? *asRead[i] : out[i]).streamSize();
  if (sstAt) {
    // Written as if at 0: only EXTSST's stream positions (in its last
    // record) move with where it stands.
    Record& e = out[*sstAt + sstCount - 1];
    for (std::size_t k = 2; k + 8 <= e.data.size(); k += 8)
      put32(e.data, k, static_cast<std::uint32_t>(u32(e.data, k) + at[*sstAt]));
  } else if (oldSstAt) {
    // The table as read: only EXTSST's stream positions move with it.
    const std::int64_t delta = static_cast<std::int64_t>(at[*oldSstAt]) - static_cast<std::int64_t>(t.sstReadAt);
    for (std::size_t i = *oldSstAt + 1; i < out.size() && delta != 0; ++i) {
      if (out[i].id == rid::kExtSst) {
        if (asRead[i]) out[i] = *std::exchange(asRead[i], nullptr);
        Record& e = out[i];
        for (std::size_t k = 2; k + 8 <= e.data.size(); k += 8)
          put32(e.data, k, static_cast<std::uint32_t>(u32(e.data, k) + delta));
        break;
      }
      if (out[i].id != rid::kContinue) break;
    }
  }
  std::uint64_t sheetAt = at.back();
  for (std::size_t k = 0; k < boundSheets.size(); ++k) {
    if (sheetAt > 0xFFFFFFFFu) throw LimitError("a workbook stream beyond 4 GB");
    put32(out[boundSheets[k]].data, 0, static_cast<std::uint32_t>(sheetAt));
    sheetAt += sheetSizes[k];
  }
  return out;
}

void WorkbookFile::writeStream(const std::function<void(std::span<const std::uint8_t>)>& put) const {
  std::vector<std::uint64_t> sizes;
  std::uint64_t sheetsSize = 0;
  for (const WorkbookSheet& s : sheets_) {
    sizes.push_back(s.stream.size());
    sheetsSize += s.stream.size();
  }
  std::vector<const Record*> asRead;
  const Records written = writeGlobals(sizes, asRead);
  std::vector<const Record*> globals;
  for (std::size_t i = 0; i < written.size(); ++i) globals.push_back(asRead[i] ? asRead[i] : &written[i]);
  std::uint64_t globalsSize = 0;
  for (const Record* r : globals) globalsSize += r->streamSize();
  if (globalsSize + sheetsSize > 0xFFFFFFFFu) throw LimitError("a workbook stream beyond 4 GB");
  Bytes record;
  for (const Record* r : globals) {
    record.clear();
    appendRecord(*r, record);
    put(record);
  }

  std::optional<std::size_t> active;
  if (activeCopy_)
    for (std::size_t i = 0; i < sheets_.size(); ++i)
      if (sheets_[i].id == *activeCopy_) active = i;

  std::uint64_t bof = globalsSize;
  Bytes patched;
  // Where each record stood when read, and where it stands now, for the
  // absolute positions in INDEX; only where records were left out, as
  // elsewhere every record moved by as much as the sheet's BOF.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> moved;
  for (std::size_t k = 0; k < sheets_.size(); ++k) {
    const WorkbookSheet& s = sheets_[k];
    moved.clear();
    if (!s.leftOut.empty()) {
      ReadOffsets read(s.leftOut);
      for (std::size_t at = 0; at + 4 <= s.stream.size();) {
        const std::uint64_t size = 4 + u16(s.stream, at + 2);
        moved.emplace_back(s.readAt + read.next(size), bof + at);
        at += size;
      }
      std::sort(moved.begin(), moved.end());
    }
    const auto carry = [&](std::uint32_t oldPos) -> std::uint32_t {
      const auto it = std::lower_bound(moved.begin(), moved.end(), std::make_pair(std::uint64_t{oldPos}, std::uint64_t{0}));
      const std::uint64_t now = it != moved.end() && it->first == oldPos ? it->second : oldPos + bof - s.readAt;
      return static_cast<std::uint32_t>(now);
    };
    // The sheet as it is but for the records patched here, each put as a
    // copy of its own: a sheet may be large.
    std::size_t from = 0;
    forOwnRecords(s.stream, [&](std::uint16_t id, std::span<const std::uint8_t> data, std::size_t at) {
      const bool index = id == rid::kIndex && data.size() >= 16;
      const bool window = id == rid::kWindow2 && active && data.size() >= 2;
      if (!index && !window) return;
      put(s.stream.subspan(from, at - from));
      patched.assign(s.stream.begin() + static_cast<std::ptrdiff_t>(at),
                     s.stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + data.size()));
      const std::span<std::uint8_t> d = std::span<std::uint8_t>(patched).subspan(4);
      if (index) {
        if (u32(d, 12) != 0) put32(d, 12, carry(u32(d, 12)));
        for (std::size_t p = 16; p + 4 <= d.size(); p += 4) put32(d, p, carry(u32(d, p)));
      } else {
        std::uint16_t flags = u16(d, 0) & ~0x0600;
        if (k == *active) flags |= 0x0600;  // fSelected, fPaged
        put16(d, 0, flags);
      }
      put(patched);
      from = at + 4 + data.size();
    });
    put(s.stream.subspan(from));
    bof += s.stream.size();
  }
}

Bytes WorkbookFile::writeStream() const {
  Bytes out;
  writeStream([&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  return out;
}

CompoundFile WorkbookFile::container() const {
  if (original_.empty()) {
    CompoundFile file;
    file.root.children.push_back({streamName_, false, {}, {}, {}});
    return file;
  }
  return CompoundFile::read(original_, streamName_);
}

Bytes WorkbookFile::write() const {
  if (!changed_ && !original_.empty()) return original_;
  CompoundFile container = this->container();
  Bytes* stream = container.stream(streamName_);
  if (!stream) throw FormatError("no workbook stream");
  *stream = writeStream();
  return container.write();
}

void WorkbookFile::write(int fd) const {
  if (!changed_ && !original_.empty()) return writeAll(fd, original_);
  const CompoundFile container = this->container();
  if (!container.stream(streamName_)) throw FormatError("no workbook stream");
  container.write(fd, streamName_, [&](const auto& put) { writeStream(put); });
}

}  // namespace velumar::xls
