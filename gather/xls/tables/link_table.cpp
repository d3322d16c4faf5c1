#include "link_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "biff_ids.h"
#include "text_codec.h"

namespace velumar::xls {
namespace {

constexpr std::uint16_t kNamePublish = 0x0893;
constexpr std::uint16_t kNameCmt = 0x0894;
constexpr std::uint16_t kNameFnGrp12 = 0x0898;
constexpr std::uint16_t kInternalMark = 0x0401;
constexpr std::uint16_t kAddInMark = 0x3A01;
constexpr std::uint16_t kDeletedSheet = 0xFFFF;
// iSupBook, ixti, sheet counts and indices are 16-bit fields.
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::uint16_t kBuiltinFlag = 0x0020;
constexpr std::uint16_t kFunctionFlags = 0x000E;  // fFunc, fOB, fProc

Bytes words(std::uint16_t first, std::uint16_t second) {
  Bytes out;
  push16(out, first);
  push16(out, second);
  return out;
}

bool belongsToName(std::uint16_t id) { return id == kNameCmt || id == kNameFnGrp12 || id == kNamePublish; }

// Records of the globals that other parts of the workbook read and write.
bool ownedElsewhere(std::uint16_t id) {
  switch (id) {
    case rid::kBof: case rid::kEof: case rid::kBoundSheet: case rid::kWindow1: case rid::kFont: case rid::kFormat:
    case rid::kXf: case rid::kXfCrc: case rid::kXfExt: case rid::kStyle: case rid::kStyleExt: case rid::kPalette:
    case rid::kSst: case rid::kExtSst: case rid::kMsoDrawingGroup: case 0x013D:  // RRTABID
      return true;
    default:
      return false;
  }
}

// A record and the CONTINUE records behind it, joined.
Bytes joined(std::span<const Record> records) {
  return records.empty() ? Bytes() : joinContinued(records, 0, nullptr, rid::kContinue);
}

// Where a NAME's token array lies in its joined data.
struct NameLayout {
  std::uint16_t flags = 0, itab = 0;
  std::u16string text;
  std::size_t rgce = 0, cce = 0;
};

NameLayout nameLayout(std::span<const std::uint8_t> data) {
  NameLayout layout;
  layout.flags = u16(data, 0);
  const std::size_t cch = u8(data, 3);
  layout.cce = u16(data, 4);
  layout.itab = u16(data, 8);
  const bool wide = u8(data, 14) & 0x01;
  layout.text = charactersAt(data, 15, cch, wide);
  layout.rgce = 15 + cch * (wide ? 2 : 1);
  need(data, layout.rgce, layout.cce);
  return layout;
}

// A sheet an EXTERNSHEET entry names: a sheet of this workbook by identity,
// or a raw index (a sheet of another workbook, a deleted sheet, the book).
struct SheetRef {
  bool byId = false;
  SheetId id = 0;
  std::uint16_t raw = 0;
  bool operator==(const SheetRef&) const = default;
};

struct Xti {
  std::size_t book = 0;
  SheetRef first, last;
  bool operator==(const Xti&) const = default;
};

enum class BookKind { Internal, AddIn, Path };

struct ExternName {
  Records records;
  std::u16string text;
  std::uint16_t scope = 0;  // 1-based sheet of its workbook for a sheet's name, 0 for the workbook's
};

struct Book {
  BookKind kind = BookKind::Path;
  std::u16string path;  // the encoded path, or DDE/OLE server and topic
  std::vector<std::u16string> sheets;
  Records head;          // SUPBOOK and its CONTINUE records as read
  bool rebuild = false;  // head no longer says what the book holds
  std::vector<ExternName> names;
  // What follows the SUPBOOK, in order: an EXTERNNAME, or a record of cached values.
  struct Tail {
    std::optional<std::size_t> name;
    Record record;
  };
  std::vector<Tail> tail;
  // A book made for a copy's source: cached values of its cells by sheet, row
  // and column, written behind the tail.
  bool madeForSource = false;
  std::map<std::uint16_t, std::map<std::pair<std::uint16_t, std::uint16_t>, CachedValue>> cells;
  // Look-ups by folded text: sheets, and external names by scope and name.
  std::map<std::u16string, std::uint16_t> sheetIndex;
  std::map<std::pair<std::uint16_t, std::u16string>, std::size_t> nameIndex;

  void indexSheet(std::size_t i) { sheetIndex.emplace(foldedName(sheets[i]), static_cast<std::uint16_t>(i)); }
  void indexName(std::size_t i) { nameIndex.emplace(std::pair{names[i].scope, foldedName(names[i].text)}, i); }
};

struct Name {
  Records records;              // NAME and its CONTINUE records, then NAMECMT and the like
  std::size_t nameRecords = 1;  // how many of `records` are the NAME and its CONTINUE records
  bool builtin = false;
  // A name of a function (of macros, an add-in, or a later Excel's
  // "_xlfn." ones) rather than of cells or a value.
  bool function = false;
  std::u16string text;
  std::optional<SheetId> sheet;  // the sheet of a local name

  std::pair<bool, std::u16string> key() const { return {builtin, foldedName(text)}; }
  // The NAME's token array and the data behind it.
  Bytes definition() const {
    const Bytes data = joined(std::span<const Record>(records).first(nameRecords));
    const std::size_t rgce = nameLayout(data).rgce;
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(rgce), data.end());
  }
};

// A name's formula as it is read: the EXTERNSHEET entries it reaches, and
// whether it reaches any entry or name at all (a constant or a formula of
// constants does not). Empty for a formula that does not parse.
struct Reach {
  std::vector<std::uint16_t> entries;
  bool anything = false;
};
Reach reachOf(const Name& name) {
  Reach reach;
  try {
    const Bytes data = joined(std::span<const Record>(name.records).first(name.nameRecords));
    const NameLayout layout = nameLayout(data);
    Bytes copy(data);
    TokenMap probe;
    probe.externSheet = [&](std::uint16_t ixti) {
      reach.entries.push_back(ixti);
      reach.anything = true;
      return ixti;
    };
    probe.name = [&](std::uint32_t index) {
      reach.anything = true;
      return index;
    };
    probe.externalName = [&](std::uint16_t ixti, std::uint32_t index) {
      reach.anything = true;
      return std::pair{ixti, index};
    };
    const std::span<std::uint8_t> all(copy);
    remapFormula(all.subspan(layout.rgce, layout.cce), all.subspan(layout.rgce + layout.cce), probe);
  } catch (const FormatError&) {
    return {{}, true};
  }
  return reach;
}

using XtiKey = std::array<std::uint64_t, 3>;
XtiKey keyOf(const Xti& x) {
  const auto ref = [](const SheetRef& r) { return r.byId ? (std::uint64_t{1} << 32) | r.id : std::uint64_t{r.raw}; };
  return {x.book, ref(x.first), ref(x.last)};
}
std::pair<int, std::u16string> keyOf(const Book& b) {
  return {static_cast<int>(b.kind), b.kind == BookKind::Path ? foldedName(b.path) : std::u16string()};
}

}  // namespace

struct LinkTable::State {
  std::vector<SheetId> sheets;  // as read
  std::vector<Book> books;
  std::vector<Xti> xtis;
  Records externSheet;  // as read
  std::vector<Name> names;
  Records foreign;  // records of other kinds found inside the block
  std::size_t begin = 0, end = 0;
  bool changed = false;
  // Look-ups for adoptions, which must stay fast for tables of any size.
  std::map<XtiKey, std::size_t> xtiIndex;
  std::map<std::pair<int, std::u16string>, std::size_t> bookIndex;
  std::map<std::pair<bool, std::u16string>, std::size_t> globalNames;  // (built-in, folded name)
  // Global names whose formulas reach one sheet of this workbook by itself,
  // by that sheet; made when first asked for, as long as no name is added.
  mutable std::multimap<SheetId, std::size_t> globalsBySheet;
  mutable std::optional<std::size_t> globalsBySheetFor;  // names.size() they were made for

  const std::multimap<SheetId, std::size_t>& globalsReaching() const {
    if (globalsBySheetFor == names.size()) return globalsBySheet;
    globalsBySheet.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].sheet || names[i].function) continue;
      std::set<SheetId> sheets;
      for (std::uint16_t ixti : reachOf(names[i]).entries) {
        if (ixti >= xtis.size()) continue;
        const Xti& x = xtis[ixti];
        if (books[x.book].kind == BookKind::Internal && x.first.byId && x.last == x.first) sheets.insert(x.first.id);
      }
      for (SheetId sheet : sheets) globalsBySheet.emplace(sheet, i);
    }
    globalsBySheetFor = names.size();
    return globalsBySheet;
  }

  void indexBooksAndEntries() {
    bookIndex.clear();
    xtiIndex.clear();
    for (std::size_t i = 0; i < books.size(); ++i) bookIndex.emplace(keyOf(books[i]), i);
    for (std::size_t i = 0; i < xtis.size(); ++i) xtiIndex.emplace(keyOf(xtis[i]), i);
  }
  void indexGlobalName(std::size_t i) {
    if (!names[i].sheet) globalNames.emplace(std::pair{names[i].builtin, foldedName(names[i].text)}, i);
  }
};

namespace {

Book readBook(std::span<const Record> records) {
  Book book;
  book.head.assign(records.begin(), records.end());
  ContinuedReader in(records);
  const std::uint16_t ctab = in.word();
  if (records.size() == 1 && records[0].data.size() == 4) {
    const std::uint16_t mark = in.word();
    if (mark == kInternalMark)
      book.kind = BookKind::Internal;
    else if (mark == kAddInMark)
      book.kind = BookKind::AddIn;
    else
      throw FormatError("a SUPBOOK of no known kind");
    return book;
  }
  book.path = in.unicodeString();
  for (std::size_t i = 0; i < ctab; ++i) book.sheets.push_back(in.unicodeString());
  return book;
}

// The sheets an external workbook's name refers to: Excel writes a
// reference in its formula as the first and last sheet's index in the
// SUPBOOK, then the cells. Renumbered with `sheet`; a formula of other
// tokens, and the names of DDE and OLE links, are left as they are.
void renumberSheetsOf(ExternName& name, const std::function<std::uint16_t(std::uint16_t)>& sheet) {
  Bytes data = joined(name.records);
  if (u16(data, 0) & 0x0018) return;  // fOle, fOleLink
  std::size_t at = 0;
  shortStringAt(data, 6, &at);
  if (at + 2 > data.size()) return;
  const std::size_t end = at + 2 + u16(data, at);
  if (end > data.size()) return;
  std::vector<std::size_t> fields;
  for (at += 2; at < end;) {
    const std::uint8_t ptg = data[at];
    const std::uint8_t kind = ptg >= 0x20 ? static_cast<std::uint8_t>((ptg & 0x1F) | 0x20) : ptg;
    if (ptg == 0x1C) {  // PtgErr
      at += 2;
    } else if (kind == 0x3A || kind == 0x3B) {
      fields.push_back(at + 1);
      at += kind == 0x3A ? 9 : 13;
    } else {
      return;
    }
  }
  if (at != end) return;
  for (std::size_t field : fields)
    for (std::size_t k : {field, field + 2}) put16(data, k, sheet(u16(data, k)));
  scatterContinued(data, name.records);
}

ExternName readExternName(std::span<const Record> records) {
  ExternName name;
  name.records.assign(records.begin(), records.end());
  const Bytes data = joined(name.records);
  name.scope = u16(data, 2);
  name.text = shortStringAt(data, 6);
  return name;
}

Records bookHead(const Book& book, std::size_t sheetCount) {
  if (book.kind == BookKind::Path) {
    // Each string whole in a record, which readers need not join.
    ContinuedWriter out(rid::kSupBook, rid::kContinue);
    out.word(static_cast<std::uint16_t>(book.sheets.size()));
    const auto string = [&](const std::u16string& text) {
      Bytes stored;
      pushUnicodeString(stored, text);
      out.whole(stored);
    };
    string(book.path);
    for (const auto& sheet : book.sheets) string(sheet);
    return out.take();
  }
  Bytes data;
  push16(data, book.kind == BookKind::Internal ? static_cast<std::uint16_t>(sheetCount) : 1);
  push16(data, book.kind == BookKind::Internal ? kInternalMark : kAddInMark);
  return {{rid::kSupBook, std::move(data)}};
}

std::size_t placeOfNewBlock(const Records& globals) {
  std::size_t place = globals.size();
  for (std::size_t i = globals.size(); i-- > 0;) {
    if (globals[i].id == rid::kBoundSheet) {
      place = i + 1;
      break;
    }
    if (globals[i].id == rid::kEof) place = i;
  }
  // Behind COUNTRY and what may stand between it and the link records:
  // MTRSETTINGS, FORCEFULLCALCULATION and the OLAP metadata records.
  static constexpr std::uint16_t kBefore[] = {
      0x008C, 0x089A, 0x08A3, 0x089F, 0x08A0, 0x0880, 0x0881, 0x0882, 0x0883, 0x08A1, rid::kContinue,
  };
  while (place < globals.size() &&
         std::find(std::begin(kBefore), std::end(kBefore), globals[place].id) != std::end(kBefore))
    ++place;
  return place;
}

void pushValue(Bytes& out, const CachedValue& value) {
  using Kind = CachedValue::Kind;
  if (value.kind == Kind::Text) {
    out.push_back(0x02);
    // At most 255 characters, a surrogate pair not cut in two.
    const std::u16string whole = utf16Of(value.text);
    const std::u16string_view text = utf16Prefix(whole, 255);
    push16(out, static_cast<std::uint16_t>(text.size()));
    out.push_back(1);
    pushCharacters(out, text, true);
    return;
  }
  Bytes body(8, 0);
  if (value.kind == Kind::Number) {
    std::uint64_t bits;
    std::memcpy(&bits, &value.number, sizeof bits);
    for (int i = 0; i < 8; ++i) body[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  } else {
    body[0] = value.code;
  }
  out.push_back(value.kind == Kind::Number ? 0x01 : value.kind == Kind::Boolean ? 0x04 : 0x10);
  out.insert(out.end(), body.begin(), body.end());
}

// One sheet's cached cells: an XCT, then a CRN for each run of cells side by
// side in a row, as long as a record holds.
void appendCachedCells(std::uint16_t sheet, const std::map<std::pair<std::uint16_t, std::uint16_t>, CachedValue>& cells,
                       Records& out) {
  constexpr std::size_t kLongestValue = 4 + 255 * 2;  // a text of 255 wide characters
  const auto filled = [](const auto& cell) { return cell.second.kind != CachedValue::Kind::Empty; };
  if (std::none_of(cells.begin(), cells.end(), filled)) return;
  const std::size_t xct = out.size();
  out.push_back({rid::kXct, words(0, sheet)});
  std::size_t count = 0;
  for (auto cell = std::find_if(cells.begin(), cells.end(), filled); cell != cells.end() && count < 0x7FFF; ++count) {
    const auto [row, first] = cell->first;
    Bytes values;
    std::uint16_t last = first;
    do {
      pushValue(values, cell->second);
      last = cell->first.second;
      ++cell;
    } while (cell != cells.end() && filled(*cell) && cell->first.first == row && cell->first.second == last + 1 &&
             4 + values.size() + kLongestValue <= kMaxRecordData);
    cell = std::find_if(cell, cells.end(), filled);
    Bytes data{static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(first)};
    push16(data, row);
    data.insert(data.end(), values.begin(), values.end());
    out.push_back({rid::kCrn, std::move(data)});
  }
  put16(out[xct].data, 0, static_cast<std::uint16_t>(count));
}

// Where the 3-D references of a token array keep their EXTERNSHEET index:
// the token walker overwrites those fields with two different values, and
// the bytes that change in either pass are theirs.
std::vector<std::size_t> externSheetFields(std::span<const std::uint8_t> rgce, std::span<const std::uint8_t> extra) {
  std::uint16_t mark = 0;
  TokenMap marks;
  marks.externSheet = [&](std::uint16_t) { return mark; };
  marks.externalName = [](std::uint16_t ixti, std::uint32_t index) { return std::pair{ixti, index}; };
  Bytes low(rgce.begin(), rgce.end()), high = low, extraLow(extra.begin(), extra.end()), extraHigh = extraLow;
  remapFormula(low, extraLow, marks);
  mark = 0xFFFF;
  remapFormula(high, extraHigh, marks);
  std::vector<std::size_t> fields;
  for (std::size_t at = 0; at < rgce.size();) {
    if (low[at] != rgce[at] || high[at] != rgce[at]) {
      fields.push_back(at);
      at += 2;
    } else {
      ++at;
    }
  }
  return fields;
}

}  // namespace

LinkTable::LinkTable() : state_(std::make_shared<State>()) {}
LinkTable::LinkTable(const LinkTable& other) : state_(std::make_shared<State>(*other.state_)) {}
LinkTable& LinkTable::operator=(const LinkTable& other) {
  if (this != &other) state_ = std::make_shared<State>(*other.state_);
  return *this;
}
LinkTable::LinkTable(LinkTable&&) noexcept = default;
LinkTable& LinkTable::operator=(LinkTable&&) noexcept = default;
LinkTable::~LinkTable() = default;

std::size_t LinkTable::begin() const { return state_->begin; }
std::size_t LinkTable::end() const { return state_->end; }
bool LinkTable::changed() const { return state_->changed; }

LinkTable LinkTable::read(const Records& globals, const std::vector<SheetId>& sheets) {
  LinkTable table;
  State& s = *table.state_;
  s.sheets = sheets;
  const auto core = [](std::uint16_t id) { return id == rid::kSupBook || id == rid::kExternSheet || id == rid::kName; };
  const auto first = std::find_if(globals.begin(), globals.end(), [&](const Record& r) { return core(r.id); });
  if (first == globals.end()) {
    s.begin = s.end = placeOfNewBlock(globals);
    return table;
  }
  s.begin = static_cast<std::size_t>(first - globals.begin());
  const auto last = std::find_if(globals.rbegin(), globals.rend(), [&](const Record& r) { return core(r.id); });
  s.end = static_cast<std::size_t>(globals.rend() - last);
  while (s.end < globals.size()) {
    const std::uint16_t id = globals[s.end].id;
    if (id != rid::kContinue && id != rid::kExternName && id != rid::kXct && id != rid::kCrn && !belongsToName(id))
      break;
    ++s.end;
  }

  constexpr std::size_t kNoBook = ~std::size_t{0};
  std::size_t book = kNoBook;  // the SUPBOOK whose records follow
  Bytes externSheet;
  const std::span<const Record> all(globals);
  for (std::size_t i = s.begin; i < s.end;) {
    const std::uint16_t id = globals[i].id;
    std::size_t used = continuedCount(globals, i, s.end, rid::kContinue);
    if (id == rid::kSupBook) {
      if (s.books.size() >= kMaxEntries) throw FormatError("more SUPBOOK records than can be referenced");
      s.books.push_back(readBook(all.subspan(i, used)));
      book = s.books.size() - 1;
    } else if (id == rid::kExternName || id == rid::kXct || id == rid::kCrn ||
               (id == rid::kContinue && book != kNoBook)) {
      if (book == kNoBook) throw FormatError("external names or cached values outside a SUPBOOK");
      Book& b = s.books[book];
      if (id == rid::kExternName) {
        b.names.push_back(readExternName(all.subspan(i, used)));
        b.tail.push_back({b.names.size() - 1, {}});
      } else {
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
      Name name;
      name.nameRecords = used;
      const NameLayout layout = nameLayout(joined(all.subspan(i, used)));
      while (i + used < s.end && belongsToName(globals[i + used].id)) used += continuedCount(globals, i + used, s.end, rid::kContinue);
      name.records.assign(globals.begin() + static_cast<std::ptrdiff_t>(i),
                          globals.begin() + static_cast<std::ptrdiff_t>(i + used));
      name.builtin = layout.flags & kBuiltinFlag;
      name.function = (layout.flags & kFunctionFlags) || foldedName(layout.text).starts_with(u"_xlfn.");
      name.text = layout.text;
      if (layout.itab > sheets.size()) throw FormatError("a NAME local to a sheet the workbook does not have");
      if (layout.itab != 0) name.sheet = sheets[layout.itab - 1];
      s.names.push_back(std::move(name));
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

  if (!s.externSheet.empty()) {
    const std::size_t count = u16(externSheet, 0);
    need(externSheet, 2, count * 6);
    for (std::size_t k = 0; k < count; ++k) {
      Xti x;
      x.book = u16(externSheet, 2 + 6 * k);
      if (x.book >= s.books.size()) throw FormatError("an EXTERNSHEET entry names a SUPBOOK that is not there");
      for (auto [ref, offset] : {std::pair{&x.first, 4}, std::pair{&x.last, 6}}) {
        ref->raw = u16(externSheet, 6 * k + offset);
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
  for (std::size_t i = 0; i < s.names.size(); ++i) s.indexGlobalName(i);
  return table;
}

Records LinkTable::write(const std::vector<SheetId>& order) const {
  const State& s = *state_;
  if (order.size() > kMaxEntries) throw LimitError("more sheets than a workbook holds");
  std::unordered_map<SheetId, std::uint16_t> position;
  for (std::size_t i = 0; i < order.size(); ++i) position.emplace(order[i], static_cast<std::uint16_t>(i));
  const auto itab = [&](const SheetRef& ref) {
    if (!ref.byId) return ref.raw;
    const auto found = position.find(ref.id);
    return found == position.end() ? kDeletedSheet : found->second;
  };

  Records out;
  const auto append = [&](std::span<const Record> records) { out.insert(out.end(), records.begin(), records.end()); };
  for (const Book& book : s.books) {
    const bool fresh = book.head.empty() || book.rebuild;
    if (book.kind == BookKind::Internal || fresh) {
      Records head = bookHead(book, order.size());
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

  for (const Name& name : s.names) {
    std::uint16_t tab = 0;
    if (name.sheet) {
      const auto found = position.find(*name.sheet);
      if (found == position.end()) throw std::invalid_argument("a local name's sheet is not in the workbook");
      tab = static_cast<std::uint16_t>(found->second + 1);
    }
    const std::size_t at = out.size();
    append(name.records);
    if (u16(out[at].data, 8) != tab) put16(out[at].data, 8, tab);
  }
  append(s.foreign);
  return out;
}

namespace {

// One sheet's adoption into a target table: what the map has made so far.
struct Adoption : std::enable_shared_from_this<Adoption> {
  std::shared_ptr<LinkTable::State> target;
  std::shared_ptr<const LinkTable::State> source;
  SheetId sourceSheet = 0, copy = 0;
  Book sourceFile;  // the source as an external workbook
  std::unordered_map<SheetId, std::uint16_t> sourcePositions;
  std::map<std::uint16_t, std::uint16_t> ixtis;
  std::map<std::uint32_t, std::uint32_t> names;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::pair<std::uint16_t, std::uint32_t>> externNames;
  // Names carried whose formulas are still to be renumbered: one after the
  // other, not within one another, as a chain of names may be as long as
  // the table.
  std::deque<std::size_t> pending;
  bool draining = false;
  std::set<std::pair<bool, std::u16string>> copysNames;  // keys of the names local to the copy

  TokenMap map() {
    TokenMap m;
    auto self = shared_from_this();
    m.externSheet = [self](std::uint16_t ixti) { return self->externSheet(ixti); };
    m.name = [self](std::uint32_t index) { return self->name(index); };
    m.externalName = [self](std::uint16_t ixti, std::uint32_t index) { return self->externalName(ixti, index); };
    return m;
  }

  std::size_t internalBook() {
    auto& books = target->books;
    Book internal;
    internal.kind = BookKind::Internal;
    if (const auto found = target->bookIndex.find(keyOf(internal)); found != target->bookIndex.end())
      return found->second;
    if (books.size() >= kMaxEntries) throw LimitError("too many SUPBOOK records");
    books.insert(books.begin(), std::move(internal));
    for (Xti& x : target->xtis) ++x.book;
    target->indexBooksAndEntries();
    target->changed = true;
    return 0;
  }

  // The target's book equal to `from`, made where there is none.
  std::size_t bookLike(const Book& from) {
    if (const auto found = target->bookIndex.find(keyOf(from)); found != target->bookIndex.end()) return found->second;
    // Excel's tables open with the workbook's own SUPBOOK.
    internalBook();
    auto& books = target->books;
    if (books.size() >= kMaxEntries) throw LimitError("too many SUPBOOK records");
    Book made;
    made.kind = from.kind;
    made.path = from.path;
    made.sheets = from.sheets;
    made.head = from.head;
    made.rebuild = from.head.empty();
    for (const Book::Tail& t : from.tail)
      if (!t.name) made.tail.push_back(t);  // cached values, for the same sheet list
    for (std::size_t i = 0; i < made.sheets.size(); ++i) made.indexSheet(i);
    books.push_back(std::move(made));
    target->bookIndex.emplace(keyOf(books.back()), books.size() - 1);
    target->changed = true;
    return books.size() - 1;
  }

  // Sheet `index` of `from` as a sheet of the target's book `to`, added to
  // its sheets where missing; indices beyond the sheets stay as they are.
  std::uint16_t sheetOf(const Book& from, std::uint16_t index, std::size_t to) {
    if (index >= from.sheets.size()) return index;
    Book& book = target->books[to];
    const std::u16string& sheet = from.sheets[index];
    if (const auto found = book.sheetIndex.find(foldedName(sheet)); found != book.sheetIndex.end()) return found->second;
    if (book.sheets.size() >= kMaxEntries - 2) throw LimitError("too many sheets in an external workbook");
    book.sheets.push_back(sheet);
    book.indexSheet(book.sheets.size() - 1);
    book.rebuild = true;
    target->changed = true;
    return static_cast<std::uint16_t>(book.sheets.size() - 1);
  }

  std::uint16_t sourcePosition(const SheetRef& ref) const { return ref.byId ? sourcePositions.at(ref.id) : ref.raw; }

  std::uint16_t entry(const Xti& x) {
    auto& xtis = target->xtis;
    const auto found = target->xtiIndex.find(keyOf(x));
    if (found != target->xtiIndex.end()) return static_cast<std::uint16_t>(found->second);
    if (xtis.size() >= kMaxEntries) throw LimitError("too many EXTERNSHEET entries");
    xtis.push_back(x);
    target->xtiIndex.emplace(keyOf(x), xtis.size() - 1);
    target->changed = true;
    return static_cast<std::uint16_t>(xtis.size() - 1);
  }

  std::uint16_t externSheet(std::uint16_t ixti) {
    if (const auto found = ixtis.find(ixti); found != ixtis.end()) return found->second;
    if (ixti >= source->xtis.size()) throw FormatError("a reference to an EXTERNSHEET entry the source does not have");
    const Xti& x = source->xtis[ixti];
    const Book& from = source->books[x.book];
    Xti made;
    if (from.kind == BookKind::Internal) {
      if (x.first == SheetRef{true, sourceSheet, 0} && x.last == x.first) {
        made.first = made.last = SheetRef{true, copy, 0};
        made.book = internalBook();
      } else if (!x.first.byId && !x.last.byId) {
        made.first = x.first;
        made.last = x.last;
        made.book = internalBook();
      } else {
        const std::size_t books = target->books.size();
        made.book = bookLike(sourceFile);
        if (target->books.size() > books) target->books[made.book].madeForSource = true;
        made.first.raw = sheetOf(sourceFile, sourcePosition(x.first), made.book);
        made.last.raw = sheetOf(sourceFile, sourcePosition(x.last), made.book);
      }
    } else {
      made.book = bookLike(from);
      made.first.raw = sheetOf(from, x.first.raw, made.book);
      made.last.raw = sheetOf(from, x.last.raw, made.book);
    }
    const std::uint16_t result = entry(made);
    ixtis.emplace(ixti, result);
    return result;
  }

  std::size_t carry(std::size_t index, std::optional<SheetId> sheet) {
    if (target->names.size() >= kMaxEntries) throw LimitError("too many names");
    Name made = source->names[index];
    made.sheet = sheet;
    if (sheet == copy) copysNames.insert(made.key());
    target->names.push_back(std::move(made));
    target->indexGlobalName(target->names.size() - 1);
    target->changed = true;
    names[static_cast<std::uint32_t>(index + 1)] = static_cast<std::uint32_t>(target->names.size());
    return target->names.size() - 1;
  }

  // Renumbers the formulas of the names carried, and of those they carry.
  void drain() {
    if (draining) return;
    draining = true;
    try {
      while (!pending.empty()) {
        const std::size_t index = pending.front();
        pending.pop_front();
        remapName(index);
      }
    } catch (...) {
      draining = false;
      pending.clear();
      throw;
    }
    draining = false;
  }

  // Renumbers a carried name's own formula; the map may carry further names.
  void remapName(std::size_t index) {
    Records records = target->names[index].records;
    const std::size_t nameRecords = target->names[index].nameRecords;
    Bytes data = joined(std::span<const Record>(records).first(nameRecords));
    const NameLayout layout = nameLayout(data);
    const std::span<std::uint8_t> all(data);
    remapFormula(all.subspan(layout.rgce, layout.cce), all.subspan(layout.rgce + layout.cce), map());
    Records remapped = splitContinued(rid::kName, data, rid::kContinue);
    remapped.insert(remapped.end(), records.begin() + static_cast<std::ptrdiff_t>(nameRecords), records.end());
    target->names[index].nameRecords = remapped.size() - (records.size() - nameRecords);
    target->names[index].records = std::move(remapped);
  }

  std::uint32_t name(std::uint32_t index) { return *nameFor(index, false); }

  // The target's name for the source's NAME `index` (1-based): the
  // source's carried over as a global name where the target has none of
  // that text. Where it has one, a function's is the target's, as is a
  // name of the same constant value; another keeps the copy's meaning as a
  // name of the copy's own, the form Excel gives a global name when it
  // copies a sheet within its workbook, and the target's stays as it is.
  // A name that comes with the sheet unasked for (`withSheet`) is left
  // behind where the copy has a name of its own of that text already; one
  // a formula uses takes the target's then.
  std::optional<std::uint32_t> nameFor(std::uint32_t index, bool withSheet) {
    if (const auto found = names.find(index); found != names.end()) return found->second;
    if (index == 0 || index > source->names.size()) throw FormatError("a reference to a name the source does not have");
    const Name& from = source->names[index - 1];
    std::optional<SheetId> scope;
    if (const auto theirs = target->globalNames.find(from.key()); theirs != target->globalNames.end()) {
      const auto targets = [&] {
        names.emplace(index, static_cast<std::uint32_t>(theirs->second + 1));
        return static_cast<std::uint32_t>(theirs->second + 1);
      };
      if (from.function || (!reachOf(from).anything && from.definition() == target->names[theirs->second].definition()))
        return targets();
      if (copysNames.count(from.key())) {
        if (withSheet) return std::nullopt;
        return targets();
      }
      scope = copy;
    }
    const std::size_t made = carry(index - 1, scope);
    pending.push_back(made);
    drain();
    return static_cast<std::uint32_t>(made + 1);
  }

  std::pair<std::uint16_t, std::uint32_t> externalName(std::uint16_t ixti, std::uint32_t index) {
    const std::pair key{ixti, index};
    if (const auto found = externNames.find(key); found != externNames.end()) return found->second;
    if (ixti >= source->xtis.size()) throw FormatError("a reference to an EXTERNSHEET entry the source does not have");
    const Book& from = source->books[source->xtis[ixti].book];
    const std::uint16_t madeIxti = externSheet(ixti);
    std::pair<std::uint16_t, std::uint32_t> result{madeIxti, 0};
    if (from.kind == BookKind::Internal) {
      // Names of the workbook itself (functions of its own macros) are NAMEs.
      result.second = name(index);
    } else {
      if (index == 0 || index > from.names.size())
        throw FormatError("a reference to an external name the source does not have");
      const ExternName& wanted = from.names[index - 1];
      const std::size_t to = target->xtis[madeIxti].book;
      std::uint16_t scope = wanted.scope;
      if (scope != 0 && from.kind == BookKind::Path && scope <= from.sheets.size())
        scope = static_cast<std::uint16_t>(sheetOf(from, static_cast<std::uint16_t>(scope - 1), to) + 1);
      Book& book = target->books[to];
      if (const auto found = book.nameIndex.find(std::pair{scope, foldedName(wanted.text)}); found != book.nameIndex.end())
        result.second = static_cast<std::uint32_t>(found->second + 1);
      if (result.second == 0) {
        if (book.names.size() >= kMaxEntries) throw LimitError("too many external names");
        ExternName made = wanted;
        if (made.scope != scope) put16(made.records[0].data, 2, scope);
        made.scope = scope;
        if (from.kind == BookKind::Path && from.path.starts_with(u'\x01'))
          renumberSheetsOf(made, [&](std::uint16_t index) { return sheetOf(from, index, to); });
        book.names.push_back(std::move(made));
        book.indexName(book.names.size() - 1);
        // Behind the book's last external name, in front of its cached values.
        auto at =
            std::find_if(book.tail.rbegin(), book.tail.rend(), [](const Book::Tail& t) { return t.name.has_value(); });
        book.tail.insert(at.base(), {book.names.size() - 1, {}});
        target->changed = true;
        result.second = static_cast<std::uint32_t>(book.names.size());
      }
    }
    externNames.emplace(key, result);
    return result;
  }
};

}  // namespace

TokenMap LinkTable::adoptSheet(const LinkTable& source, SheetId sourceSheet, SheetId copy,
                               const std::string& sourcePath, const std::vector<std::string>& sourceSheetNames) {
  const auto& sheets = source.state_->sheets;
  if (sourceSheetNames.size() != sheets.size())
    throw std::invalid_argument("the source's sheet names do not match its sheets");
  if (std::find(sheets.begin(), sheets.end(), sourceSheet) == sheets.end())
    throw std::invalid_argument("the sheet to adopt is not a sheet of the source");
  // Only the names that come with the sheet change the table here: without
  // them there is nothing to undo, and no copy of the whole table to make.
  const auto& sourceNames = source.state_->names;
  if (std::none_of(sourceNames.begin(), sourceNames.end(), [&](const Name& n) { return n.sheet == sourceSheet; }) &&
      !source.state_->globalsReaching().count(sourceSheet))
    return adopt(source, sourceSheet, copy, sourcePath, sourceSheetNames);
  // Nothing of a failed adoption stays behind.
  const State before = *state_;
  try {
    return adopt(source, sourceSheet, copy, sourcePath, sourceSheetNames);
  } catch (...) {
    *state_ = before;
    throw;
  }
}

TokenMap LinkTable::adopt(const LinkTable& source, SheetId sourceSheet, SheetId copy, const std::string& sourcePath,
                          const std::vector<std::string>& sourceSheetNames) {
  auto adoption = std::make_shared<Adoption>();
  adoption->target = state_;
  // A table adopting from itself reads a snapshot of what it was.
  adoption->source = source.state_ == state_ ? std::make_shared<const State>(*state_) : source.state_;
  adoption->sourceSheet = sourceSheet;
  adoption->copy = copy;
  adoption->sourceFile.path = encodeVirtualPath(sourcePath);
  for (const auto& name : sourceSheetNames) adoption->sourceFile.sheets.push_back(utf16Of(name));
  const auto& sheets = adoption->source->sheets;
  if (sheets.size() > kMaxEntries) throw LimitError("more sheets than a workbook holds");
  for (std::size_t i = 0; i < sheets.size(); ++i)
    adoption->sourcePositions.emplace(sheets[i], static_cast<std::uint16_t>(i));

  // The sheet's own names come along whether or not a formula uses them;
  // made first, so that their formulas find one another.
  std::vector<std::size_t> made;
  const auto& names = adoption->source->names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].sheet == sourceSheet) made.push_back(adoption->carry(i, copy));
  adoption->pending.assign(made.begin(), made.end());
  adoption->drain();
  // So do the workbook's names that refer to the sheet, as Excel copies them.
  const auto [from, to] = adoption->source->globalsReaching().equal_range(sourceSheet);
  for (auto it = from; it != to; ++it) adoption->nameFor(static_cast<std::uint32_t>(it->second + 1), true);
  return adoption->map();
}

void LinkTable::cacheSourceCells(const Records& copy, const std::string& sourcePath, const SourceCells& read) {
  constexpr std::size_t kMaxArea = 65536;
  // Cells one copy may ask for: a sheet of many areas would otherwise take
  // the time of all of them, whatever the source holds.
  constexpr std::size_t kMaxAsked = std::size_t{1} << 21;
  std::size_t asked = 0;
  std::set<std::array<std::size_t, 7>> areasDone;  // book, sheets, rows, columns
  State& s = *state_;
  const std::u16string path = encodeVirtualPath(sourcePath);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    const std::uint16_t id = copy[i].id;
    if (id == rid::kContinue) continue;
    std::size_t used = 0;
    const Bytes data = joinContinued(copy, i, &used, rid::kContinue);
    // Cell formulas hold a relative reference's cell; shared formulas and
    // names hold offsets from where they are used.
    const bool offsets = id != rid::kFormula && id != rid::kArray;
    for (const FormulaPlace& place : formulasIn(id, data)) {
      const std::span<const std::uint8_t> rgce = std::span(data).subspan(place.rgce, place.rgceSize);
      for (std::size_t at : externSheetFields(rgce, std::span(data).subspan(place.extra, place.extraSize))) {
        const std::uint8_t kind = static_cast<std::uint8_t>((rgce[at - 1] & 0x1F) | 0x20);
        if (kind != 0x3A && kind != 0x3B) continue;  // deleted references hold no cells
        const std::uint16_t ixti = u16(rgce, at);
        if (ixti >= s.xtis.size()) continue;
        const Xti& x = s.xtis[ixti];
        Book& book = s.books[x.book];
        if (!book.madeForSource || !sameName(book.path, path) || x.first.raw > x.last.raw ||
            x.last.raw >= book.sheets.size())
          continue;
        const bool area = kind == 0x3B;
        const std::uint16_t rowFirst = u16(rgce, at + 2), rowLast = u16(rgce, at + (area ? 4 : 2));
        const std::uint16_t colFirst = u16(rgce, at + (area ? 6 : 4)), colLast = u16(rgce, at + (area ? 8 : 4));
        if (offsets && ((colFirst | colLast) & 0xC000)) continue;
        const std::size_t c1 = colFirst & 0xFF, c2 = colLast & 0xFF;
        if (rowFirst > rowLast || c1 > c2) continue;
        const std::size_t cells =
            (std::size_t{rowLast} - rowFirst + 1) * (c2 - c1 + 1) * (x.last.raw - x.first.raw + 1);
        if (cells > kMaxArea || cells > kMaxAsked - asked) continue;
        if (!areasDone.insert({x.book, x.first.raw, x.last.raw, rowFirst, rowLast, c1, c2}).second) continue;
        asked += cells;
        for (std::uint16_t sheet = x.first.raw; sheet <= x.last.raw; ++sheet) {
          auto& cached = book.cells[sheet];
          for (std::size_t row = rowFirst; row <= rowLast; ++row) {
            for (std::size_t col = c1; col <= c2; ++col) {
              const std::pair key{static_cast<std::uint16_t>(row), static_cast<std::uint16_t>(col)};
              if (cached.count(key)) continue;
              // Only cells that hold a value are kept, so that the cache
              // grows with the source's cells, not with the areas.
              CachedValue value = read(sheet, key.first, key.second);
              if (value.kind != CachedValue::Kind::Empty) cached.emplace(key, std::move(value));
            }
          }
        }
        s.changed = true;
      }
    }
  }
}

bool LinkTable::cachesCellsOf(const std::string& sourcePath) const {
  const std::u16string path = encodeVirtualPath(sourcePath);
  for (const Book& book : state_->books)
    if (book.madeForSource && sameName(book.path, path)) return true;
  return false;
}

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
