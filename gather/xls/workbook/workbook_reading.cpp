// Reading a workbook file: its globals into records and tables, its
// sheets as spans of the stream.
#include "workbook_file.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "compound_file.h"
#include "sheet_copy.h"
#include "text_codec.h"
#include "workbook_parts.h"

namespace velumar::xls {

using workbook_detail::forOwnRecords;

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

}  // namespace

WorkbookFile::WorkbookFile() = default;
WorkbookFile::WorkbookFile(WorkbookFile&&) noexcept = default;
WorkbookFile& WorkbookFile::operator=(WorkbookFile&&) noexcept = default;
WorkbookFile::~WorkbookFile() = default;

WorkbookFile WorkbookFile::read(std::span<const std::uint8_t> file) { return read(Bytes(file.begin(), file.end())); }

WorkbookFile WorkbookFile::read(Bytes&& file) {
  if (!CompoundFile::looksLikeOne(file)) throw NotBiff8Error("not a compound file");
  auto container = std::make_unique<CompoundFile>(CompoundFile::read(file));
  CompoundEntry* workbook = nullptr;
  bool olderBook = false;
  for (CompoundEntry& e : container->root.children) {
    std::string lower = e.name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (e.storage) continue;
    if (lower == "workbook") workbook = &e;
    olderBook = olderBook || lower == "book";
  }
  if (!workbook && olderBook) throw NotBiff8Error("an Excel 5.0/95 workbook");
  if (!workbook) throw FormatError("no workbook stream");
  auto stream = std::make_shared<Bytes>(std::move(workbook->data));
  std::string streamName = workbook->name;
  // The rest of the file is kept as its tree, to write the stream back
  // into; the file's bytes go before the stream is read into records.
  for (CompoundEntry& e : container->root.children)
    if (!e.storage && e.name == streamName) Bytes().swap(e.data);
  Bytes().swap(file);
  WorkbookFile book = fromStream(std::move(stream), std::move(streamName));
  book.container_ = std::move(container);
  return book;
}

WorkbookFile WorkbookFile::readStream(Bytes&& stream) {
  return fromStream(std::make_shared<Bytes>(std::move(stream)), "Workbook");
}

WorkbookFile WorkbookFile::readStream(Bytes&& globals, SharedStringTable&& strings,
                                      std::shared_ptr<const SheetMaker> sheet) {
  WorkbookFile book = fromStream(std::make_shared<Bytes>(std::move(globals)), "Workbook", sheet);
  if (book.sheets_.size() != 1) throw FormatError("a made sheet that is not the one sheet");
  if (book.tables_->strings.size() != 0) throw FormatError("two shared string tables");
  book.tables_->strings = std::move(strings);
  return book;
}

WorkbookFile WorkbookFile::fromStream(std::shared_ptr<Bytes> stream, std::string streamName,
                                      const std::shared_ptr<const SheetMaker>& madeSheet) {
  WorkbookFile book;
  book.streamName_ = std::move(streamName);
  const std::span<const std::uint8_t> s(*stream);

  if (s.size() < 8 || u16(s, 0) != rid::kBof) throw FormatError("the workbook stream does not start with BOF");
  if (u16(s, 4) != bof::kBiff8) throw NotBiff8Error("BIFF version " + std::to_string(u16(s, 4)));
  if (u16(s, 6) != bof::kGlobals) throw FormatError("the workbook stream does not start with its globals");
  const auto globals = readSubstream(s, 0);
  const std::uint64_t globalsSize = globals.size();
  // The NAMEs, of which a workbook may hold tens of thousands, stay
  // stream bytes, held by the link table.
  LinkTable::NameRuns names;
  book.globals_ = LinkTable::readApartFromNames(globals, names);
  // Where each run of names stood, for the stream positions of the records behind.
  std::vector<std::pair<std::size_t, std::size_t>> nameRuns;
  for (std::size_t k = 0, from = 0; k < names.runs.size(); from = names.runs[k++].second)
    nameRuns.emplace_back(names.runs[k].first, names.runs[k].second - from);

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
    if (madeSheet) {
      sheet.worksheet = sheet.kind == 0;
      sheet.maker = madeSheet;
      sheet.readAt = at;
      book.readOrder_.push_back(sheet.id);
      book.sheets_.push_back(std::move(sheet));
      continue;
    }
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
    if (sheet.maker) continue;
    first = std::min(first, sheet.readAt);
    end = std::max(end, sheet.readAt + sheet.stream.size());
  }
  if (first < end && first >= s.size() / 4) {
    auto part = std::make_shared<const Bytes>(s.begin() + static_cast<std::ptrdiff_t>(first),
                                              s.begin() + static_cast<std::ptrdiff_t>(end));
    for (WorkbookSheet& sheet : book.sheets_) {
      if (sheet.maker) continue;
      sheet.stream = std::span(*part).subspan(static_cast<std::size_t>(sheet.readAt - first), sheet.stream.size());
      sheet.streamBytes = part;
    }
  }
  // What the sheets do not hold goes before the tables are read.
  stream.reset();

  tables->styles = StyleTables::read(book.globals_);
  tables->links = LinkTable::read(book.globals_, book.readOrder_, std::move(names));

  // Where an SST or a drawing group goes that the workbook lacks.
  std::size_t behind = lastBoundSheet + 1;
  while (behind < book.globals_.size() && !isAny(book.globals_[behind].id, kBehindStrings) &&
         book.globals_[behind].id != rid::kSst && book.globals_[behind].id != rid::kMsoDrawingGroup)
    ++behind;
  tables->sstBegin = tables->sstEnd = tables->drawingsBegin = tables->drawingsEnd = behind;

  std::uint64_t position = 0;
  bool sstFound = false, drawingsFound = false;
  auto run = nameRuns.begin();
  for (std::size_t i = 0; i < book.globals_.size(); ++i) {
    for (; run != nameRuns.end() && run->first <= i; ++run) position += run->second;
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
  if (sheet.maker) return std::nullopt;  // made of records this engine writes
  return xls::uncopyable(sheet.stream);
}

}  // namespace velumar::xls
