/*
 * Turns the link records of a workbook's globals into a table that knows sheets by id, and back
 * into records for a given sheet order. Names arrive either among the globals or split off by
 * readApartFromNames as bytes with a list of runs; read gathers both kinds into one byte buffer.
 * writeRuns lays the block out as books, sheet references, names, then other records found inside
 * it, and write flattens those runs. The spans writeRuns and namesAsRead return point into the
 * table's name bytes, so they hold only while that buffer stays unchanged. encodeVirtualPath works
 * without the table.
 */
#include "link_table.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include "link_records.h"

namespace velumar::xls {

using namespace links;

LinkTable::LinkTable() : state_(std::make_shared<State>()) {}
LinkTable::LinkTable(const LinkTable& other) : state_(std::make_shared<State>(*other.state_)) {}
LinkTable& LinkTable::operator=(const LinkTable& other) {
  // A new State, not an overwrite of the old one: a map from adoptSheet that still shares the old
  // State must not add to the table assigned here.
  if (this != &other) state_ = std::make_shared<State>(*other.state_);
  return *this;
}
// A move takes the pointer and leaves none behind, so a moved-from table may only be assigned to
// or destroyed; even begin() reads through the pointer.
LinkTable::LinkTable(LinkTable&&) noexcept = default;
LinkTable& LinkTable::operator=(LinkTable&&) noexcept = default;
LinkTable::~LinkTable() = default;

std::size_t LinkTable::begin() const { return state_->begin; }
std::size_t LinkTable::end() const { return state_->end; }
bool LinkTable::changed() const { return state_->changed; }

LinkTable LinkTable::read(const Records& globals, const std::vector<SheetId>& sheets) {
  return read(globals, sheets, nullptr);
}

// `globals` must be the records readApartFromNames returned along with `names`, since the runs
// hold indexes into that very list. The bytes are moved out, not copied.
LinkTable LinkTable::read(const Records& globals, const std::vector<SheetId>& sheets, NameRuns&& names) {
  return read(globals, sheets, &names);
}

Records LinkTable::readApartFromNames(std::span<const std::uint8_t> globals, NameRuns& names) {
  // Where the runs of names lie, found from the headers first, so that
  // each list is made at its size at once.
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [from, to) in the stream
  std::size_t others = 0, bytes = 0, at = 0;
  bool inName = false;
  // Steps from header to header. `at` lands exactly on the size only if the last record is whole;
  // a cut header leaves it short of the size, a cut body carries it past.
  for (; at + 4 <= globals.size(); at += 4u + u16(globals, at + 2)) {
    const std::uint16_t id = u16(globals, at);
    // A CONTINUE goes with whatever stands in front of it, so it counts as a name's only while a
    // name's records are still running.
    inName = id == rid::kName || (inName && (id == rid::kContinue || belongsToName(id)));
    const std::size_t end = at + 4u + u16(globals, at + 2);
    if (!inName) {
      ++others;
    } else if (!runs.empty() && runs.back().second == at) {
      // Names that touch become one run, so a run ends only where another kind of record stands
      // between.
      runs.back().second = end;
    } else {
      runs.emplace_back(at, end);
    }
    bytes += inName ? end - at : 0;
  }
  // Records cut short are for readRecords to refuse.
  if (runs.empty() || at != globals.size()) return readRecords(globals);
  Records records;
  records.reserve(others);
  names.bytes.reserve(names.bytes.size() + bytes);
  auto run = runs.begin();
  for (at = 0; at < globals.size();) {
    if (run != runs.end() && run->first == at) {
      names.bytes.insert(names.bytes.end(), globals.begin() + static_cast<std::ptrdiff_t>(run->first),
                         globals.begin() + static_cast<std::ptrdiff_t>(run->second));
      // The place is the index of the next record to be kept, the end a running total. For records
      // A, NAME, NAME, B with 30 bytes to each name, the one run is (1, 60).
      names.runs.emplace_back(records.size(), names.bytes.size());
      at = run++->second;
      continue;
    }
    const std::size_t size = u16(globals, at + 2);
    records.push_back({u16(globals, at), Bytes(globals.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                               globals.begin() + static_cast<std::ptrdiff_t>(at + 4 + size))});
    at += 4 + size;
  }
  return records;
}

LinkTable LinkTable::read(const Records& globals, const std::vector<SheetId>& sheets, NameRuns* runs) {
  LinkTable table;
  State& s = *table.state_;
  s.sheets = sheets;
  if (runs) {
    s.nameBytes = std::move(runs->bytes);
    s.runsAsRead = std::move(runs->runs);
  }
  // Only these kinds mark where the block lies. EXTERNNAME, XCT and CRN mean something only behind
  // a SUPBOOK, so they merely stretch its end further down.
  const auto core = [](std::uint16_t id) { return id == rid::kSupBook || id == rid::kExternSheet || id == rid::kName; };
  const auto first = std::find_if(globals.begin(), globals.end(), [&](const Record& r) { return core(r.id); });
  const auto last = std::find_if(globals.rbegin(), globals.rend(), [&](const Record& r) { return core(r.id); });
  if (first == globals.end() && s.runsAsRead.empty()) {
    s.begin = s.end = placeOfNewBlock(globals);
    return table;
  }
  // The runs of names stand in front of records of the globals.
  s.begin = static_cast<std::size_t>(first - globals.begin());
  // One past the last core record. With no core record, begin is now the size of the globals and
  // end is 0, so the min and max below leave just the places of the runs.
  s.end = static_cast<std::size_t>(globals.rend() - last);
  if (!s.runsAsRead.empty()) {
    s.begin = std::min(s.begin, s.runsAsRead.front().first);
    s.end = std::max(s.end, s.runsAsRead.back().first);
  }
  // The last core record may have followers, such as cached values behind the last SUPBOOK, and
  // they belong to the block too.
  while (s.end < globals.size()) {
    const std::uint16_t id = globals[s.end].id;
    if (id != rid::kContinue && id != rid::kExternName && id != rid::kXct && id != rid::kCrn && !belongsToName(id))
      break;
    ++s.end;
  }

  // Room for them all at once: a block of many small records would
  // otherwise take half as much again while the lists grow.
  std::size_t books = 0, names = 0;
  for (std::size_t i = s.begin; i < s.end; ++i) {
    books += globals[i].id == rid::kSupBook;
    names += globals[i].id == rid::kName;
  }
  for (std::size_t at = 0; at + 4 <= s.nameBytes.size(); at += 4u + u16(s.nameBytes, at + 2))
    names += u16(s.nameBytes, at) == rid::kName;
  // A table of more books than references can reach is refused before any is read.
  if (books > kMaxEntries) throw FormatError("more SUPBOOK records than can be referenced");
  s.books.reserve(books);
  s.names.reserve(names);

  constexpr std::size_t kNoBook = ~std::size_t{0};
  std::size_t book = kNoBook;  // the SUPBOOK whose records follow
  Bytes externSheet;
  const std::span<const Record> all(globals);
  auto run = s.runsAsRead.begin();
  std::size_t runFrom = 0;
  // The runs of names in front of record `i`.
  const auto namesBefore = [&](std::size_t i) {
    // A run stores only its end; it starts where the one before ended, which runFrom carries
    // along.
    for (; run != s.runsAsRead.end() && run->first <= i; runFrom = run->second, ++run) {
      for (std::size_t at = runFrom; at < run->second;) {
        if (u16(s.nameBytes, at) != rid::kName) throw FormatError("a name's records without its NAME");
        at = s.addName(at);
      }
      // Names close the open book, so an external name or cached value behind them is refused
      // instead of joining the wrong SUPBOOK.
      book = kNoBook;
    }
  };
  for (std::size_t i = s.begin; i < s.end;) {
    namesBefore(i);
    const std::uint16_t id = globals[i].id;
    std::size_t used = continuedCount(globals, i, s.end, rid::kContinue);
    if (id == rid::kSupBook) {
      s.books.push_back(readBook(all.subspan(i, used)));
      book = s.books.size() - 1;
    } else if (id == rid::kExternName || id == rid::kXct || id == rid::kCrn ||
               (id == rid::kContinue && book != kNoBook)) {
      if (book == kNoBook) throw FormatError("external names or cached values outside a SUPBOOK");
      Book& b = s.books[book];
      if (id == rid::kExternName) {
        b.names.push_back(readExternName(all.subspan(i, used)));
        // The tail keeps the order in which external names and raw records came: an entry is
        // either an index into the book's names or a record as read.
        b.tail.push_back({b.names.size() - 1, {}});
      } else {
        // XCT, CRN and their CONTINUE records are kept one by one, so a CONTINUE comes round again
        // as a record of its own while the book is open.
        used = 1;
        b.tail.push_back({std::nullopt, globals[i]});
      }
    } else if (id == rid::kExternSheet) {
      if (!s.externSheet.empty()) throw FormatError("two EXTERNSHEET records");
      s.externSheet.assign(globals.begin() + static_cast<std::ptrdiff_t>(i),
                           globals.begin() + static_cast<std::ptrdiff_t>(i + used));
      externSheet = joined(s.externSheet);
      book = kNoBook;
    } else if (id == rid::kName) {
      while (i + used < s.end && belongsToName(globals[i + used].id)) used += continuedCount(globals, i + used, s.end, rid::kContinue);
      // Names still among the globals are appended to the same buffer, so names from either source
      // are handled alike from here on.
      const std::size_t at = s.nameBytes.size();
      for (std::size_t k = i; k < i + used; ++k) appendRecord(globals[k], s.nameBytes);
      s.addName(at);
      book = kNoBook;
    } else {
      // Records the workbook writes through its other tables would go back
      // here as they were read, beside what those tables write.
      if (ownedElsewhere(id)) throw FormatError("link records around the workbook's other tables");
      used = 1;
      s.foreign.push_back(globals[i]);
      book = kNoBook;
    }
    i += used;
  }
  namesBefore(s.end);
  s.readNameBytes = s.nameBytes.size();

  if (!s.externSheet.empty()) {
    const std::size_t count = u16(externSheet, 0);
    need(externSheet, 2, count * 6);
    for (std::size_t k = 0; k < count; ++k) {
      Xti x;
      x.book = u16(externSheet, 2 + 6 * k);
      if (x.book >= s.books.size()) throw FormatError("an EXTERNSHEET entry names a SUPBOOK that is not there");
      // Entry k starts at 2 + 6k with the book, then the first and last sheet. For k = 1 these are
      // at 8, 10 and 12, which is 6k + 4 and 6k + 6 for the two sheets.
      for (auto [ref, offset] : {std::pair{&x.first, 4}, std::pair{&x.last, 6}}) {
        ref->raw = u16(externSheet, 6 * k + offset);
        // Positions in another book count that file's sheets and stay raw, as do values from
        // 0xFFFE up, which are no positions. The rest become ids, so they follow a sheet when it
        // moves.
        if (s.books[x.book].kind != BookKind::Internal || ref->raw >= 0xFFFE) continue;
        if (ref->raw >= sheets.size()) throw FormatError("an EXTERNSHEET entry points past the sheets");
        ref->byId = true;
        ref->id = sheets[ref->raw];
        ref->raw = 0;
      }
      s.xtis.push_back(x);
    }
  }
  for (Book& b : s.books) {
    for (std::size_t i = 0; i < b.sheets.size(); ++i) b.indexSheet(i);
    for (std::size_t i = 0; i < b.names.size(); ++i) b.indexName(i);
  }
  s.indexBooksAndEntries();
  return table;
}

Records LinkTable::write(const std::vector<SheetId>& order) const {
  Records out;
  for (Run& run : writeRuns(order)) {
    std::move(run.records.begin(), run.records.end(), std::back_inserter(out));
    if (run.bytes.empty()) continue;
    Bytes bytes(run.bytes.begin(), run.bytes.end());
    // The sheet fields are set in a copy, because run.bytes looks into the table's own buffer and
    // this method must leave that as it is.
    for (const auto& [at, tab] : run.tabs) put16(bytes, at, tab);
    Records names = readRecords(bytes);
    std::move(names.begin(), names.end(), std::back_inserter(out));
  }
  return out;
}

std::vector<LinkTable::Run> LinkTable::writeRuns(const std::vector<SheetId>& order) const {
  const State& s = *state_;
  if (order.size() > kMaxEntries) throw LimitError("more sheets than a workbook holds");
  std::unordered_map<SheetId, std::uint16_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], static_cast<std::uint16_t>(i));
  // With ids 7 and 9 in `order` {9, 5, 7}, a reference to 7 is written as 2 and one to 9 as 0;
  // with `order` {9}, the one to 7 becomes kDeletedSheet.
  const auto itab = [&](const SheetRef& ref) {
    if (!ref.byId) return ref.raw;
    const auto found = position.find(ref.id);
    return found == position.end() ? kDeletedSheet : found->second;
  };

  std::vector<Run> runs(1);
  // `out` and `append` refer into the first element of `runs`. Adding a run can move the elements,
  // so both may be used only before the names are laid out.
  Records& out = runs.back().records;
  const auto append = [&](std::span<const Record> records) { out.insert(out.end(), records.begin(), records.end()); };
  for (const Book& book : s.books) {
    const bool fresh = book.head.empty() || book.rebuild;
    if (book.kind == BookKind::Internal || fresh) {
      Records head = bookHead(book, order.size());
      // An internal book's head depends on the number of sheets, so it is made anew each time. If
      // the joined contents agree, the records read are written, with their own split into
      // CONTINUE records.
      append(!fresh && joined(book.head) == joined(head) ? book.head : head);
    } else {
      append(book.head);
    }
    for (const Book::Tail& t : book.tail) {
      if (t.name)
        append(book.names[*t.name].records);
      else
        out.push_back(t.record);
    }
    for (const auto& [sheet, cells] : book.cells) appendCachedCells(sheet, cells, out);
  }

  if (!s.externSheet.empty() || !s.xtis.empty()) {
    Bytes data;
    push16(data, static_cast<std::uint16_t>(s.xtis.size()));
    for (const Xti& x : s.xtis) {
      push16(data, static_cast<std::uint16_t>(x.book));
      push16(data, itab(x.first));
      push16(data, itab(x.last));
    }
    // Comparing contents catches moved sheets as well as added entries: a sheet pushed from
    // position 0 to 1 changes the bytes, and the records are then made afresh.
    if (joined(s.externSheet) == data) {
      append(s.externSheet);
    } else {
      // Entries (6 bytes each) stand whole in a record, as Excel writes them.
      ContinuedWriter records(rid::kExternSheet, rid::kContinue);
      records.whole(std::span(data).first(2));
      records.items(std::span(data).subspan(2), 6);
      append(records.take());
    }
  }

  // The names' bytes as they lie, in runs of names that lie one behind the other.
  const std::span<const std::uint8_t> bytes(s.nameBytes);
  std::size_t runFrom = 0, runTo = 0;
  for (const Name& name : s.names) {
    std::uint16_t tab = 0;
    if (const auto sheet = s.sheetOf(name)) {
      const auto found = position.find(*sheet);
      if (found == position.end()) throw std::invalid_argument("a local name's sheet is not in the workbook");
      // The field counts from 1 and leaves 0 for global names, so a name local to the sheet at
      // position 2 gets 3.
      tab = static_cast<std::uint16_t>(found->second + 1);
    }
    const std::size_t end = s.extentOf(name).end;
    // The first name finds the records run at the back, without bytes, and opens its own. Later
    // ones stretch the run while their bytes follow on; a gap opens a new run, which keeps the
    // names in list order.
    if (runs.back().bytes.empty() || name.at != runTo) {
      runs.emplace_back();
      runFrom = name.at;
    }
    runTo = end;
    Run& run = runs.back();
    run.bytes = bytes.subspan(runFrom, runTo - runFrom);
    const std::size_t field = name.at + kNameTabAt;
    // Only fields that differ are listed, counted from the start of the run. In a run from byte
    // 100, a name at 140 has its field at 40 + kNameTabAt.
    if (u16(bytes, field) != tab) run.tabs.emplace_back(field - runFrom, tab);
  }
  runs.emplace_back().records = s.foreign;
  std::erase_if(runs, [](const Run& run) { return run.records.empty() && run.bytes.empty(); });
  return runs;
}

std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>> LinkTable::namesAsRead() const {
  const State& s = *state_;
  std::vector<std::pair<std::size_t, std::span<const std::uint8_t>>> runs;
  std::size_t from = 0;
  // Ends are totals over the whole buffer: entries (3, 50) and (7, 80) give bytes 0 to 50 in front
  // of record 3 and 50 to 80 in front of record 7.
  for (const auto& [place, end] : s.runsAsRead) {
    runs.emplace_back(place, std::span(s.nameBytes).subspan(from, end - from));
    from = end;
  }
  return runs;
}

// C:\data\a.xls becomes \x01 \x01 C \x03 data \x03 a.xls, and ../a.xls becomes \x01 \x04 a.xls.
// Empty parts and "." add nothing, so doubled slashes collapse.
std::u16string encodeVirtualPath(const std::string& path) {
  std::u16string text = utf16Of(path);
  std::replace(text.begin(), text.end(), u'\\', u'/');
  std::u16string out = u"\x01";
  std::size_t at = 0;
  if (text.starts_with(u"//")) {
    out += u"\x01@";
    at = 2;
    const std::size_t server = text.find(u'/', at);
    out += text.substr(at, server - at);
    // A path of just a server has no folders to go through.
    if (server == std::u16string::npos) return out;
    at = server;
  } else if (text.size() >= 2 && text[1] == u':' && ((text[0] | 0x20) >= u'a' && (text[0] | 0x20) <= u'z')) {
    out += u'\x01';
    out += text[0];
    at = 2;
  } else if (text.starts_with(u"/")) {
    out += u'\x02';
    at = 1;
  }
  // Folders and the file; behind a volume each folder opens with \x03.
  bool separate = out.size() > 1 && out.back() != u'\x02';
  while (at <= text.size()) {
    std::size_t next = text.find(u'/', at);
    if (next == std::u16string::npos) next = text.size();
    const std::u16string part = text.substr(at, next - at);
    if (part == u"..") {
      out += u'\x04';
      // \x04 already parts what follows from what came before, so no \x03 goes behind it.
      separate = false;
    } else if (!part.empty() && part != u".") {
      if (separate) out += u'\x03';
      out += part;
      separate = true;
    }
    at = next + 1;
  }
  return out;
}

}  // namespace velumar::xls
