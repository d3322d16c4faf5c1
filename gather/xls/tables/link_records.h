// The link table's records as the table holds them: external books, their
// names, EXTERNSHEET entries and NAMEs, and the link table's state. Shared
// by the link table's own files (reading and writing, adoption into another
// table, cached cells), not by other parts of the engine.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "biff_ids.h"
#include "link_table.h"
#include "text_codec.h"

namespace velumar::xls {
namespace links {

inline constexpr std::uint16_t kInternalMark = 0x0401;
inline constexpr std::uint16_t kAddInMark = 0x3A01;
inline constexpr std::uint16_t kDeletedSheet = 0xFFFF;
// iSupBook, ixti, sheet counts and indices are 16-bit fields.
inline constexpr std::size_t kMaxEntries = 0xFFFF;
inline constexpr std::uint16_t kBuiltinFlag = 0x0020;
inline constexpr std::uint16_t kFunctionFlags = 0x000E;  // fFunc, fOB, fProc

Bytes words(std::uint16_t first, std::uint16_t second);

inline bool belongsToName(std::uint16_t id) {
  return id == rid::kNameCmt || id == rid::kNameFnGrp12 || id == rid::kNamePublish;
}

// Records of the globals that other parts of the workbook read and write.
bool ownedElsewhere(std::uint16_t id);

// A record and the CONTINUE records behind it, joined.
Bytes joined(std::span<const Record> records);

// Where a NAME's token array lies in its joined data.
struct NameLayout {
  std::uint16_t flags = 0, itab = 0;
  bool wide = false;
  std::size_t cch = 0, rgce = 0, cce = 0;
};
NameLayout nameLayout(std::span<const std::uint8_t> data);
// The first `count` characters of a NAME's text, from its joined data.
std::u16string nameText(std::span<const std::uint8_t> data, std::size_t count);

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

// A NAME of the table. Its records (the NAME, its CONTINUE records, then
// NAMECMT and the like) lie in the table's name bytes as stream bytes; all
// it says is read from them when asked for. The NAME's sheet field (itab)
// says its sheet: for a name read, a position in the sheets as read; for a
// name carried from another table, a place in the table's scopes.
struct Name {
  std::uint32_t at = 0;  // where its NAME record's header is in the name bytes
};
// Where the fields of a NAME whose header is at `at` lie in the name bytes:
// in its first record, which holds them all.
inline constexpr std::size_t kNameFlagsAt = 4, kNameTabAt = 4 + 8;
// Global names carried from another table: that table's serial, and for
// `count` names from the target's index `target` on, their indices there
// from `source` on. One run stands for a sheet's names carried in order.
struct CarriedRun {
  std::uint32_t target = 0, source = 0, count = 0, serial = 0;
};
struct Carried {
  std::uint32_t serial = 0, index = 0;  // serial 0: not carried
};
// Where a name's records end in the name bytes: its NAME and CONTINUE
// records, and all of them.
struct NameExtent {
  std::size_t nameEnd = 0, end = 0;
};
NameExtent nameExtent(std::span<const std::uint8_t> bytes, std::size_t at);
// The data of the NAME record whose header is at `at` and of its CONTINUE
// records, joined.
Bytes nameData(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t nameEnd);
using NameKey = std::pair<bool, std::u16string>;  // (built-in, folded text)

// Global names by key, for tables of any size: open addressing over the
// names' indices, the keys read from the names where a probe needs them.
class NameIndex {
 public:
  using KeyOf = std::function<NameKey(std::size_t)>;
  std::optional<std::size_t> find(const NameKey& key, const KeyOf& keyOf) const;
  // Adds name `i` under `key` unless a name of that key is there already.
  void insert(const NameKey& key, std::size_t i, const KeyOf& keyOf);
  // Room for `count` names at once: a table that grows step by step holds
  // its old and new slots at once.
  void reserve(std::size_t count, const KeyOf& keyOf);
  // Takes name `i` out, if it is the one indexed under `key`.
  void erase(const NameKey& key, std::size_t i, const KeyOf& keyOf);

 private:
  // A slot holds a name's index + 1 (0 for an empty slot) in its low
  // `indexBits_` bits and, above them, a piece of its key's hash, which
  // spares most probes reading a name's key: 4 bytes a slot.
  static std::uint32_t hashOf(const NameKey& key);
  static bool roomFor(std::size_t count, std::size_t slots);
  std::uint32_t indexMask() const { return indexBits_ == 32 ? ~0u : (1u << indexBits_) - 1; }
  std::uint32_t pieceOf(std::uint32_t hash) const { return indexBits_ == 32 ? 0 : hash << indexBits_; }
  std::size_t homeOf(std::uint32_t hash) const;
  std::size_t nextOf(std::size_t at) const;
  std::size_t slotOf(const NameKey& key, std::uint32_t hash, const KeyOf& keyOf) const;
  // Slots made anew: `size` of them, indices of up to `bits` bits.
  void remake(std::size_t size, unsigned bits, const KeyOf& keyOf);
  std::vector<std::uint32_t> slots_;
  unsigned indexBits_ = 16;
  std::size_t used_ = 0;
};

// Numbers of names (indices, or indices + 1), 2 bytes each where all are
// below 65,536, as a table of Excel's limit of names keeps them.
class NameNumbers {
 public:
  NameNumbers() = default;
  // `count` zeros, for numbers below `bound`.
  NameNumbers(std::size_t count, std::size_t bound) {
    if (bound <= 0x10000)
      narrow_.assign(count, 0);
    else
      wide_.assign(count, 0);
  }
  std::size_t size() const { return narrow_.size() + wide_.size(); }
  bool empty() const { return size() == 0; }
  std::uint32_t operator[](std::size_t k) const { return wide_.empty() ? narrow_[k] : wide_[k]; }
  void set(std::size_t k, std::uint32_t number) {
    if (wide_.empty())
      narrow_[k] = static_cast<std::uint16_t>(number);
    else
      wide_[k] = number;
  }

 private:
  std::vector<std::uint16_t> narrow_;
  std::vector<std::uint32_t> wide_;
};
// `count` of them from `from` on.
struct NameNumberSpan {
  const NameNumbers* numbers = nullptr;
  std::size_t from = 0, count = 0;
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::uint32_t operator[](std::size_t k) const { return (*numbers)[from + k]; }
};

// A name's formula as it is read: the EXTERNSHEET entries it reaches, and
// whether it reaches any entry or name at all (a constant or a formula of
// constants does not). Empty for a formula that does not parse.
struct Reach {
  std::vector<std::uint16_t> entries;
  bool anything = false;
};
Reach reachOf(std::span<const std::uint8_t> nameData);

using XtiKey = std::array<std::uint64_t, 3>;
inline XtiKey keyOf(const Xti& x) {
  const auto ref = [](const SheetRef& r) { return r.byId ? (std::uint64_t{1} << 32) | r.id : std::uint64_t{r.raw}; };
  return {x.book, ref(x.first), ref(x.last)};
}
inline std::pair<int, std::u16string> keyOf(const Book& b) {
  return {static_cast<int>(b.kind), b.kind == BookKind::Path ? foldedName(b.path) : std::u16string()};
}

Book readBook(std::span<const Record> records);
ExternName readExternName(std::span<const Record> records);
// The sheets an external workbook's name refers to: Excel writes a
// reference in its formula as the first and last sheet's index in the
// SUPBOOK, then the cells. Renumbered with `sheet`; a formula of other
// tokens, and the names of DDE and OLE links, are left as they are.
void renumberSheetsOf(ExternName& name, const std::function<std::uint16_t(std::uint16_t)>& sheet);
// A SUPBOOK and its CONTINUE records for what the book holds now.
Records bookHead(const Book& book, std::size_t sheetCount);
// Where a link block goes in globals that have none.
std::size_t placeOfNewBlock(const Records& globals);
// One sheet's cached cells: an XCT, then a CRN for each run of cells side by
// side in a row, as long as a record holds.
void appendCachedCells(std::uint16_t sheet, const std::map<std::pair<std::uint16_t, std::uint16_t>, CachedValue>& cells,
                       Records& out);
// What adoptions from one table share (link_adoption.cpp).
struct AdoptedSource;

}  // namespace links

struct LinkTable::State {
  // Tells the tables read apart (a copy of one is the same table).
  std::uint32_t serial = nextSerial();
  std::vector<SheetId> sheets;  // as read
  std::vector<links::Book> books;
  std::vector<links::Xti> xtis;
  Records externSheet;  // as read
  std::vector<links::Name> names;
  // The names' records as stream bytes; a name whose records were cut
  // afresh goes anew at the end, its old bytes left unused.
  Bytes nameBytes;
  // The bytes of the names read; those of names carried lie behind them.
  std::size_t readNameBytes = 0;
  // The sheets that carried names are local to, by place from 1.
  std::vector<SheetId> scopes;
  std::unordered_map<SheetId, std::uint16_t> scopeIndex;
  // The names carried from other tables, in runs by the target's index.
  std::vector<links::CarriedRun> carried;
  // Runs of names read as stream bytes: the index in the globals of the
  // record each stood in front of, and where its bytes end.
  std::vector<std::pair<std::size_t, std::size_t>> runsAsRead;
  Records foreign;  // records of other kinds found inside the block
  std::size_t begin = 0, end = 0;
  bool changed = false;
  // Look-ups for adoptions, which must stay fast for tables of any size.
  std::map<links::XtiKey, std::size_t> xtiIndex;
  std::map<std::pair<int, std::u16string>, std::size_t> bookIndex;
  // Made when first asked for: a source's table is seldom asked.
  mutable links::NameIndex globalNames;
  mutable bool globalNamesMade = false;
  std::size_t indexRoom = 0;  // names the index is to have room for when made
  // What globalsReaching() gives, and names.size() when it was made.
  // The names' indices by sheet, and each sheet with where its own begin.
  mutable links::NameNumbers globalsBySheet;
  mutable std::vector<std::pair<SheetId, std::uint32_t>> sheetsReached;
  mutable std::optional<std::size_t> globalsBySheetFor;
  // Made by the first adoption from this table, for those of its other sheets.
  mutable std::shared_ptr<const links::AdoptedSource> asSource;

  // Global names whose formulas reach `sheet` of this workbook by itself,
  // by index; the list of all is made when first asked for, and kept as
  // long as no name is added.
  links::NameNumberSpan globalsReaching(SheetId sheet) const;
  void sortGlobalsBySheet() const;

  links::NameExtent extentOf(const links::Name& name) const { return links::nameExtent(nameBytes, name.at); }
  Bytes nameDataOf(const links::Name& name) const {
    return links::nameData(nameBytes, name.at, extentOf(name).nameEnd);
  }
  links::Carried carriedOf(std::size_t i) const;
  void setCarried(std::size_t i, links::Carried from);
  // Names from `count` on go: their runs of carried names too.
  void dropNames(std::size_t count);
  std::uint16_t tabOf(const links::Name& name) const { return u16(nameBytes, name.at + links::kNameTabAt); }
  bool localOf(const links::Name& name) const { return tabOf(name) != 0; }
  bool builtinOf(const links::Name& name) const {
    return u16(nameBytes, name.at + links::kNameFlagsAt) & links::kBuiltinFlag;
  }
  // A name of a function (of macros, an add-in, or a later Excel's
  // "_xlfn." ones) rather than of cells or a value.
  bool functionOf(const links::Name& name) const;
  std::optional<SheetId> sheetOf(const links::Name& name) const {
    const std::uint16_t tab = tabOf(name);
    if (tab == 0) return std::nullopt;
    return name.at < readNameBytes ? sheets[tab - 1] : scopes[tab - 1];
  }
  // The place in `scopes` of a carried name local to `sheet`, 0 for a global one.
  std::uint16_t scopeOf(std::optional<SheetId> sheet);
  // Reads the name whose records open at `at` of the name bytes; returns
  // where they end. Throws FormatError.
  std::size_t addName(std::size_t at);
  // Its text, or the first `count` characters of it.
  std::u16string textOf(const links::Name& name, std::size_t count = std::u16string::npos) const;
  links::NameKey keyOf(const links::Name& name) const { return {builtinOf(name), foldedName(textOf(name))}; }
  links::NameKey keyOf(std::size_t i) const { return keyOf(names[i]); }
  // The NAME's token array and the data behind it.
  Bytes definitionOf(const links::Name& name) const;

  static std::uint32_t nextSerial() {
    static std::uint32_t last = 0;
    return ++last;
  }
  void indexBooksAndEntries() {
    bookIndex.clear();
    xtiIndex.clear();
    for (std::size_t i = 0; i < books.size(); ++i) bookIndex.emplace(links::keyOf(books[i]), i);
    for (std::size_t i = 0; i < xtis.size(); ++i) xtiIndex.emplace(links::keyOf(xtis[i]), i);
  }
  links::NameIndex::KeyOf nameKeys() const {
    return [this](std::size_t i) { return keyOf(i); };
  }
  // Room for `more` names of `bytes` at once, where a copy brings many:
  // lists that grow step by step hold their old and new room at once.
  void reserveNames(std::size_t more, std::size_t bytes) {
    const auto room = [](auto& list, std::size_t size) {
      if (size > list.capacity()) list.reserve(std::max(size, list.capacity() + list.capacity() / 2));
    };
    room(names, names.size() + more);
    room(nameBytes, nameBytes.size() + bytes);
    indexRoom = names.size() + more;
    if (globalNamesMade) globalNames.reserve(indexRoom, nameKeys());
  }
  void indexGlobalName(std::size_t i) const {
    if (globalNamesMade && !localOf(names[i])) globalNames.insert(keyOf(i), i, nameKeys());
  }
  // The same for a name whose key is known.
  void indexGlobalName(std::size_t i, const links::NameKey& key) const {
    if (globalNamesMade && !localOf(names[i])) globalNames.insert(key, i, nameKeys());
  }
  std::optional<std::size_t> findGlobalName(const links::NameKey& key) const {
    if (!globalNamesMade) {
      globalNamesMade = true;
      globalNames.reserve(std::max(indexRoom, names.size()), nameKeys());
      for (std::size_t i = 0; i < names.size(); ++i) indexGlobalName(i);
    }
    return globalNames.find(key, nameKeys());
  }
  void unindexGlobalName(std::size_t i) {
    if (globalNamesMade && !localOf(names[i])) globalNames.erase(keyOf(i), i, nameKeys());
  }
};

}  // namespace velumar::xls
