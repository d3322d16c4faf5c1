// A copied sheet's links and names adopted into the target's link table:
// the map its formulas are renumbered with, and the names that come with it.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "link_records.h"

namespace velumar::xls {

using namespace links;

// What every adoption from one source table needs of it, made once, as a
// job copies its sheets one by one and a source may hold thousands: the
// source as an external workbook (for the path and sheet names given),
// its sheets' positions, and the names local to each sheet.
struct links::AdoptedSource {
  std::size_t sheetCount = 0, nameCount = 0;  // of the table it was made for
  std::string path;
  std::vector<std::string> sheetNames;
  Book file;
  std::unordered_map<SheetId, std::uint16_t> positions;
  std::unordered_map<SheetId, std::vector<std::size_t>> localNames;

  static std::shared_ptr<const AdoptedSource> of(const LinkTable::State& source, const std::string& path,
                                                 const std::vector<std::string>& sheetNames) {
    if (const auto& made = source.asSource; made && made->sheetCount == source.sheets.size() &&
                                            made->nameCount == source.names.size() && made->path == path &&
                                            made->sheetNames == sheetNames)
      return made;
    auto made = std::make_shared<AdoptedSource>();
    made->sheetCount = source.sheets.size();
    made->nameCount = source.names.size();
    made->path = path;
    made->sheetNames = sheetNames;
    made->file.path = encodeVirtualPath(path);
    for (const auto& name : sheetNames) made->file.sheets.push_back(utf16Of(name));
    for (std::size_t i = 0; i < source.sheets.size(); ++i)
      made->positions.emplace(source.sheets[i], static_cast<std::uint16_t>(i));
    for (std::size_t i = 0; i < source.names.size(); ++i)
      if (const auto sheet = source.sheetOf(source.names[i])) made->localNames[*sheet].push_back(i);
    source.asSource = made;
    return made;
  }
  const std::vector<std::size_t>& localsOf(SheetId sheet) const {
    static const std::vector<std::size_t> none;
    const auto found = localNames.find(sheet);
    return found == localNames.end() ? none : found->second;
  }
};

namespace {

// One sheet's adoption into a target table: what the map has made so far.
struct Adoption : std::enable_shared_from_this<Adoption> {
  std::shared_ptr<LinkTable::State> target;
  std::shared_ptr<const LinkTable::State> source;
  SheetId sourceSheet = 0, copy = 0;
  std::shared_ptr<const AdoptedSource> adopted;
  std::map<std::uint16_t, std::uint16_t> ixtis;
  // The target's NAME (1-based) of each source NAME (1-based), 0 for none yet.
  NameNumbers names;
  std::map<std::pair<std::uint16_t, std::uint32_t>, std::pair<std::uint16_t, std::uint32_t>> externNames;
  // Names carried whose formulas are still to be renumbered: one after the
  // other, not within one another, as a chain of names may be as long as
  // the table.
  std::deque<std::size_t> pending;
  bool draining = false;
  std::set<NameKey> copysNames;  // keys of the names local to the copy
  // While adoptSheet may still fail: how to take back each change made to
  // the table, to be done last first, so that a failure leaves the table
  // as it was without a copy of the whole table made for each sheet.
  std::vector<std::function<void()>>* undo = nullptr;
  void onUndo(std::function<void()> f) {
    if (undo) undo->push_back(std::move(f));
  }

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
    onUndo([t = target.get()] {
      t->books.erase(t->books.begin());
      for (Xti& x : t->xtis) --x.book;
      t->indexBooksAndEntries();
    });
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
    onUndo([t = target.get()] {
      t->bookIndex.erase(keyOf(t->books.back()));
      t->books.pop_back();
    });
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
    onUndo([t = target.get(), to, rebuild = book.rebuild] {
      Book& b = t->books[to];
      b.sheetIndex.erase(foldedName(b.sheets.back()));
      b.sheets.pop_back();
      b.rebuild = rebuild;
    });
    book.rebuild = true;
    target->changed = true;
    return static_cast<std::uint16_t>(book.sheets.size() - 1);
  }

  std::uint16_t sourcePosition(const SheetRef& ref) const { return ref.byId ? adopted->positions.at(ref.id) : ref.raw; }

  std::uint16_t entry(const Xti& x) {
    auto& xtis = target->xtis;
    const auto found = target->xtiIndex.find(keyOf(x));
    if (found != target->xtiIndex.end()) return static_cast<std::uint16_t>(found->second);
    if (xtis.size() >= kMaxEntries) throw LimitError("too many EXTERNSHEET entries");
    xtis.push_back(x);
    target->xtiIndex.emplace(keyOf(x), xtis.size() - 1);
    onUndo([t = target.get()] {
      t->xtiIndex.erase(keyOf(t->xtis.back()));
      t->xtis.pop_back();
    });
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
        const Book& sourceFile = adopted->file;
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

  void nameMade(std::uint32_t index, std::uint32_t made) {
    // A target past the names a table takes carries none: it is matched only.
    if (names.empty()) names = NameNumbers(source->names.size() + 1, std::max(target->names.size(), kMaxEntries) + 1);
    names.set(index, made);
  }

  // `key`: the source name's, where it is known.
  std::size_t carry(std::size_t index, std::optional<SheetId> sheet, const NameKey* key = nullptr) {
    if (target->names.size() >= kMaxEntries) throw LimitError("too many names");
    const Name& from = source->names[index];
    const std::uint16_t scope = target->scopeOf(sheet);
    const Name made{static_cast<std::uint32_t>(target->nameBytes.size())};
    const NameExtent extent = source->extentOf(from);
    const std::span<const std::uint8_t> records = std::span(source->nameBytes).subspan(from.at, extent.end - from.at);
    if (target->nameBytes.size() + records.size() > 0xFFFFFFFFu) throw LimitError("names beyond 4 GB");
    target->nameBytes.insert(target->nameBytes.end(), records.begin(), records.end());
    put16(target->nameBytes, made.at + kNameTabAt, scope);
    if (sheet == copy) copysNames.insert(key ? *key : source->keyOf(from));
    // Names are only added, so adoptSheet takes them back all at once.
    target->names.push_back(made);
    // A local name keeps where the source's came from.
    const Carried carried = sheet ? source->carriedOf(index) : Carried{source->serial, static_cast<std::uint32_t>(index)};
    if (carried.serial != 0) target->setCarried(target->names.size() - 1, carried);
    if (key)
      target->indexGlobalName(target->names.size() - 1, *key);
    else
      target->indexGlobalName(target->names.size() - 1);
    target->changed = true;
    nameMade(static_cast<std::uint32_t>(index + 1), static_cast<std::uint32_t>(target->names.size()));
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
    const Name before = target->names[index];
    const NameExtent extent = target->extentOf(before);
    Bytes data = nameData(target->nameBytes, before.at, extent.nameEnd);
    const NameLayout layout = nameLayout(data);
    const std::span<std::uint8_t> all(data);
    remapFormula(all.subspan(layout.rgce, layout.cce), all.subspan(layout.rgce + layout.cce), map());
    Bytes remapped;
    appendRecords(splitContinued(rid::kName, data, rid::kContinue), remapped);
    // The map may have added names and bytes since.
    Name& name = target->names[index];
    Bytes& bytes = target->nameBytes;
    if (remapped.size() == extent.nameEnd - before.at) {
      std::copy(remapped.begin(), remapped.end(), bytes.begin() + name.at);
      return;
    }
    // Cut otherwise than it was read: its records go anew at the end.
    remapped.insert(remapped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(extent.nameEnd),
                    bytes.begin() + static_cast<std::ptrdiff_t>(extent.end));
    if (bytes.size() + remapped.size() > 0xFFFFFFFFu) throw LimitError("names beyond 4 GB");
    name.at = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), remapped.begin(), remapped.end());
  }

  std::uint32_t name(std::uint32_t index) { return *nameFor(index, false); }

  // The target's name for the source's NAME `index` (1-based): the
  // source's carried over as a global name where the target has none of
  // that text. Where it has one, the target's is taken for a function, for
  // a name of the same constant value, and where it is this very name
  // carried with another sheet of the source; another name keeps the
  // copy's meaning as a name of the copy's own, the form Excel gives a
  // global name when it copies a sheet within its workbook, and the
  // target's stays as it is.
  // A name that comes with the sheet unasked for (`withSheet`) is left
  // behind where the copy has a name of its own of that text already; one
  // a formula uses takes the target's then.
  std::optional<std::uint32_t> nameFor(std::uint32_t index, bool withSheet) {
    if (index == 0 || index > source->names.size()) throw FormatError("a reference to a name the source does not have");
    if (!names.empty() && names[index] != 0) return names[index];
    const Name& from = source->names[index - 1];
    const NameKey key = source->keyOf(from);
    std::optional<SheetId> scope;
    if (const auto theirs = target->findGlobalName(key)) {
      const auto targets = [&] {
        nameMade(index, static_cast<std::uint32_t>(*theirs + 1));
        return static_cast<std::uint32_t>(*theirs + 1);
      };
      const Name& theirName = target->names[*theirs];
      const Carried carried = target->carriedOf(*theirs);
      if (source->functionOf(from) || (carried.serial == source->serial && carried.index == index - 1) ||
          (!reachOf(source->nameDataOf(from)).anything &&
           source->definitionOf(from) == target->definitionOf(theirName)))
        return targets();
      if (copysNames.count(key)) {
        if (withSheet) return std::nullopt;
        return targets();
      }
      scope = copy;
    }
    const std::size_t made = carry(index - 1, scope, &key);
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
        const std::ptrdiff_t tailAt = at.base() - book.tail.begin();
        book.tail.insert(book.tail.begin() + tailAt, {book.names.size() - 1, {}});
        onUndo([t = target.get(), to, tailAt] {
          Book& b = t->books[to];
          b.tail.erase(b.tail.begin() + tailAt);
          b.nameIndex.erase(std::pair{b.names.back().scope, foldedName(b.names.back().text)});
          b.names.pop_back();
        });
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
  const auto adopted = AdoptedSource::of(*source.state_, sourcePath, sourceSheetNames);
  if (!adopted->positions.count(sourceSheet))
    throw std::invalid_argument("the sheet to adopt is not a sheet of the source");
  // Only the names that come with the sheet change the table here: without
  // them there is nothing to undo.
  if (adopted->localsOf(sourceSheet).empty() && source.state_->globalsReaching(sourceSheet).empty())
    return adopt(source, sourceSheet, copy, nullptr);
  // Nothing of a failed adoption stays behind.
  std::vector<std::function<void()>> undo;
  const bool changed = state_->changed;
  const std::size_t names = state_->names.size();
  const std::size_t stored = state_->nameBytes.size();
  try {
    return adopt(source, sourceSheet, copy, &undo);
  } catch (...) {
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) (*step)();
    State& s = *state_;
    for (std::size_t i = s.names.size(); i-- > names;) s.unindexGlobalName(i);
    s.dropNames(names);
    s.nameBytes.resize(stored);
    s.globalsBySheetFor.reset();
    s.changed = changed;
    throw;
  }
}

TokenMap LinkTable::adopt(const LinkTable& source, SheetId sourceSheet, SheetId copy,
                          std::vector<std::function<void()>>* undo) {
  auto adoption = std::make_shared<Adoption>();
  adoption->target = state_;
  adoption->undo = undo;
  // A table adopting from itself reads a snapshot of what it was.
  adoption->source = source.state_ == state_ ? std::make_shared<const State>(*state_) : source.state_;
  adoption->sourceSheet = sourceSheet;
  adoption->copy = copy;
  adoption->adopted = source.state_->asSource;  // made by adoptSheet for this path and these names
  if (adoption->source->sheets.size() > kMaxEntries) throw LimitError("more sheets than a workbook holds");

  // The sheet's own names come along whether or not a formula uses them;
  // made first, so that their formulas find one another.
  const auto& locals = adoption->adopted->localsOf(sourceSheet);
  const auto reaching = adoption->source->globalsReaching(sourceSheet);
  std::size_t bytes = 0;
  const auto bytesOf = [&](std::size_t i) {
    const Name& name = adoption->source->names[i];
    bytes += adoption->source->extentOf(name).end - name.at;
  };
  for (std::size_t i : locals) bytesOf(i);
  for (std::size_t k = 0; k < reaching.size(); ++k) bytesOf(reaching[k]);
  state_->reserveNames(locals.size() + reaching.size(), bytes);
  std::vector<std::size_t> made;
  for (std::size_t i : locals) made.push_back(adoption->carry(i, copy));
  adoption->pending.assign(made.begin(), made.end());
  adoption->drain();
  // So do the workbook's names that refer to the sheet, as Excel copies them.
  for (std::size_t k = 0; k < reaching.size(); ++k) adoption->nameFor(reaching[k] + 1, true);
  // What the map makes from here on is the caller's to take back.
  adoption->undo = nullptr;
  return adoption->map();
}

}  // namespace velumar::xls
