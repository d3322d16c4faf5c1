// The link table's records read and made again.
#include <algorithm>
#include <bit>
#include <set>

#include "link_records.h"

namespace velumar::xls {
namespace links {

// Decodes SUPBOOK, EXTERNNAME and NAME records and makes SUPBOOK records anew from what a book
// holds. NAMEs stay as stream bytes: addName checks one and keeps just its offset, and nameExtent,
// nameData and nameLayout find its parts again whenever its text or formula is wanted. NameIndex
// holds indices without their keys, so an indexed name must stay readable through the caller's
// KeyOf. globalsReaching answers from lists that sortGlobalsBySheet builds by running formulas
// through reachOf. Carried names are noted as runs in ascending order, which carriedOf needs for
// its search.
Bytes words(std::uint16_t first, std::uint16_t second) {
  Bytes out;
  push16(out, first);
  push16(out, second);
  return out;
}

bool ownedElsewhere(std::uint16_t id) {
  switch (id) {
    case rid::kBof: case rid::kEof: case rid::kBoundSheet: case rid::kWindow1: case rid::kFont: case rid::kFormat:
    case rid::kXf: case rid::kXfCrc: case rid::kXfExt: case rid::kStyle: case rid::kStyleExt: case rid::kPalette:
    case rid::kSst: case rid::kExtSst: case rid::kMsoDrawingGroup: case rid::kRrTabId:
      return true;
    default:
      return false;
  }
}

// An empty span gives empty bytes, as there is no record 0 to start joining from.
Bytes joined(std::span<const Record> records) {
  return records.empty() ? Bytes() : joinContinued(records, 0, nullptr, rid::kContinue);
}

// The text starts at byte 15, behind the fixed fields and the byte whose low bit says whether
// characters take two bytes. The token array follows it: with cch 10, rgce is 25 for narrow text
// and 35 for wide.
NameLayout nameLayout(std::span<const std::uint8_t> data) {
  NameLayout layout;
  layout.flags = u16(data, 0);
  layout.cch = u8(data, 3);
  layout.cce = u16(data, 4);
  layout.itab = u16(data, 8);
  layout.wide = u8(data, 14) & 0x01;
  layout.rgce = 15 + layout.cch * (layout.wide ? 2 : 1);
  need(data, layout.rgce, layout.cce);
  return layout;
}

std::u16string nameText(std::span<const std::uint8_t> data, std::size_t count) {
  const NameLayout layout = nameLayout(data);
  // The count is of characters, not bytes, and is cut to the name's own length, so npos gives the
  // whole text.
  return charactersAt(data, 15, std::min(count, layout.cch), layout.wide);
}

// Finds what a formula refers to by running remapFormula with callbacks that note each number and
// hand it back unchanged. The entries come in the order met and may repeat.
Reach reachOf(std::span<const std::uint8_t> data) {
  Reach reach;
  try {
    const NameLayout layout = nameLayout(data);
    // remapFormula takes writable bytes, so it works on a copy, which is thrown away afterwards.
    Bytes copy(data.begin(), data.end());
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
    // Entries gathered before the failure are dropped, but anything is true: a formula that cannot
    // be read must not pass for a constant.
    return {{}, true};
  }
  return reach;
}

NameExtent nameExtent(std::span<const std::uint8_t> bytes, std::size_t at) {
  NameExtent extent;
  const auto id = [&](std::size_t offset) { return u16(bytes, offset); };
  // Steps from a record's header to the next one: 4 bytes of id and size, then the data. The size
  // is checked against the bytes before it is used.
  const auto past = [&](std::size_t offset) {
    const std::size_t size = u16(bytes, offset + 2);
    need(bytes, offset + 4, size);
    return offset + 4 + size;
  };
  std::size_t end = past(at);
  while (end < bytes.size() && id(end) == rid::kContinue) end = past(end);
  extent.nameEnd = end;
  // Each record that belongs to the name may have CONTINUE records of its own, so they are passed
  // inside the loop too. The first other id ends the name.
  while (end < bytes.size() && belongsToName(id(end))) {
    end = past(end);
    while (end < bytes.size() && id(end) == rid::kContinue) end = past(end);
  }
  extent.end = end;
  return extent;
}

// Takes nameEnd from nameExtent, which has checked the sizes that are trusted here. The reserve is
// exact for one record and 4 bytes too large for each CONTINUE, whose header is not copied.
Bytes nameData(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t nameEnd) {
  Bytes data;
  data.reserve(nameEnd - at - 4);
  while (at < nameEnd) {
    const std::size_t size = u16(bytes, at + 2);
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + size));
    at += 4 + size;
  }
  return data;
}

// The flag goes into the hash because a built-in name and a plain one of the same text are
// different keys. The upper half is folded in so that it still counts in the 32 bits kept.
std::uint32_t NameIndex::hashOf(const NameKey& key) {
  const std::size_t h = std::hash<std::u16string>()(key.second) ^ (key.first ? 0x9E3779B9u : 0);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Where a hash's probes start: its place in the slots by its high bits,
// for slots of any count.
std::size_t NameIndex::homeOf(std::uint32_t hash) const {
  // Scales the hash to the slot count without a division: hash 0x80000000 in 24 slots gives 12.
  // The result is below slots_.size() as long as there are slots.
  return static_cast<std::size_t>((std::uint64_t{hash} * slots_.size()) >> 32);
}

std::size_t NameIndex::nextOf(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }

// The slot of `key`, or the empty slot where it goes.
std::size_t NameIndex::slotOf(const NameKey& key, std::uint32_t hash, const KeyOf& keyOf) const {
  // With 16 index bits, hash 0x12345678 has the piece 0x56780000. The piece comes from the low
  // bits and the home from the high ones, so neighbours in a probe still tend to differ in their
  // pieces.
  const std::uint32_t piece = pieceOf(hash), mask = indexMask();
  // The loop ends because roomFor keeps some slots empty. The key is read only when the pieces
  // agree, as that is the costly part.
  for (std::size_t at = homeOf(hash);; at = nextOf(at)) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0 || ((slot & ~mask) == piece && keyOf((slot & mask) - 1) == key)) return at;
  }
}

std::optional<std::size_t> NameIndex::find(const NameKey& key, const KeyOf& keyOf) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t slot = slots_[slotOf(key, hashOf(key), keyOf)];
  if (slot == 0) return std::nullopt;
  return (slot & indexMask()) - 1;
}

// At most three quarters full, so that probes stay short.
bool NameIndex::roomFor(std::size_t count, std::size_t slots) { return 4 * count <= 3 * slots; }

void NameIndex::reserve(std::size_t count, const KeyOf& keyOf) {
  // Grown by half at least: each growth reads every key again.
  if (!roomFor(count, slots_.size()))
    remake(std::max<std::size_t>({16, 4 * count / 3 + 1, slots_.size() + slots_.size() / 2}), indexBits_, keyOf);
}

void NameIndex::remake(std::size_t size, unsigned bits, const KeyOf& keyOf) {
  std::vector<std::uint32_t> old(size);
  old.swap(slots_);
  // The old mask must be taken before indexBits_ changes, or the old slots would be split at the
  // wrong bit. Pieces are made afresh from the keys, since a slot does not hold the whole hash.
  const std::uint32_t oldMask = indexMask();
  indexBits_ = bits;
  for (const std::uint32_t slot : old) {
    if (slot == 0) continue;
    const std::uint32_t index = slot & oldMask;
    const std::uint32_t hash = hashOf(keyOf(index - 1));
    // The keys in the old slots are distinct, so the first empty slot will do and no keys are
    // compared.
    std::size_t at = homeOf(hash);
    while (slots_[at] != 0) at = nextOf(at);
    slots_[at] = pieceOf(hash) | index;
  }
}

void NameIndex::insert(const NameKey& key, std::size_t i, const KeyOf& keyOf) {
  if (i >= 0xFFFFFFFFu) throw LimitError("too many names");
  // The width must hold i + 1, since 0 marks an empty slot: index 65,534 still fits 16 bits, while
  // 65,535 is stored as 65,536 and needs 17. A wider index means remaking all slots even when
  // there is room.
  const unsigned bits = std::max(indexBits_, static_cast<unsigned>(std::bit_width(i + 1)));
  if (!roomFor(used_ + 1, slots_.size()) || bits != indexBits_)
    remake(std::max<std::size_t>({16, slots_.size() * 2, 4 * (used_ + 1) / 3 + 1}), bits, keyOf);
  const std::uint32_t hash = hashOf(key);
  std::uint32_t& slot = slots_[slotOf(key, hash, keyOf)];
  // The first name under a key keeps its place, and used_ does not count the later one.
  if (slot != 0) return;
  slot = pieceOf(hash) | static_cast<std::uint32_t>(i + 1);
  ++used_;
}

void NameIndex::erase(const NameKey& key, std::size_t i, const KeyOf& keyOf) {
  if (slots_.empty()) return;
  const std::uint32_t mask = indexMask();
  std::size_t hole = slotOf(key, hashOf(key), keyOf);
  // Covers both a key that is not there, whose slot is 0, and a key under which another name is
  // indexed.
  if ((slots_[hole] & mask) != i + 1) return;
  slots_[hole] = 0;
  --used_;
  // The slots behind it that probed past the hole move up into it.
  for (std::size_t at = nextOf(hole); slots_[at] != 0; at = nextOf(at)) {
    const std::size_t home = homeOf(hashOf(keyOf((slots_[at] & mask) - 1)));
    // An entry stays if its home lies behind the hole and no further than its own slot, counted
    // round the end. With the hole at 14 and the entry at 1 of 16 slots, homes 15, 0 and 1 stay,
    // while home 14 moves. Without the move, a later probe would stop at the hole and miss the
    // entry.
    const bool between = hole <= at ? (home > hole && home <= at) : (home > hole || home <= at);
    if (between) continue;
    slots_[hole] = slots_[at];
    slots_[at] = 0;
    hole = at;
  }
}

Book readBook(std::span<const Record> records) {
  Book book;
  book.head.assign(records.begin(), records.end());
  ContinuedReader in(records);
  const std::uint16_t ctab = in.word();
  // A lone record of 4 bytes has no room for a path: its second word is a mark that tells the
  // kind. Anything else is read as a path and ctab sheet names.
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

// Works in two passes: the offsets of the sheet fields are gathered first and written only once
// the whole formula has been understood, so a formula is never left half renumbered.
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
    // Tokens from 0x20 up carry a class in their upper bits, which is taken off here: 0x5A and
    // 0x7A both become 0x3A. Lower tokens stay as they are, so 0x1A is not mistaken for 0x3A.
    const std::uint8_t kind = ptg >= 0x20 ? static_cast<std::uint8_t>((ptg & 0x1F) | 0x20) : ptg;
    if (ptg == 0x1C) {  // PtgErr
      at += 2;
    } else if (kind == 0x3A || kind == 0x3B) {
      fields.push_back(at + 1);
      // The steps count the token byte, two sheet indices of 2 bytes and then 4 bytes for a cell
      // or 8 for an area.
      at += kind == 0x3A ? 9 : 13;
    } else {
      return;
    }
  }
  // A last token that runs past the formula's end leaves at beyond end, and nothing is written.
  if (at != end) return;
  for (std::size_t field : fields)
    for (std::size_t k : {field, field + 2}) put16(data, k, sheet(u16(data, k)));
  // The numbers are replaced in place, so the data keeps its length and fits the same records
  // again.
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
  // The internal book's count is that of the workbook's sheets now, given by the caller, as
  // readBook does not keep the one it read.
  push16(data, book.kind == BookKind::Internal ? static_cast<std::uint16_t>(sheetCount) : 1);
  push16(data, book.kind == BookKind::Internal ? kInternalMark : kAddInMark);
  return {{rid::kSupBook, std::move(data)}};
}

// Searches from the back for the last BOUNDSHEET. Without one the first EOF is the place, and
// without that the end. For BOF, two BOUNDSHEETs, COUNTRY and SST, the search gives 3 and the step
// past COUNTRY gives 4.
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
      rid::kCountry, rid::kMtrSettings, rid::kForceFullCalculation, rid::kMdtInfo, rid::kMdxStr,
      rid::kMdxTuple, rid::kMdxSet, rid::kMdxProp, rid::kMdxKpi, rid::kMdb, rid::kContinueFrt12, rid::kContinue,
  };
  while (place < globals.size() &&
         std::find(std::begin(kBefore), std::end(kBefore), globals[place].id) != std::end(kBefore))
    ++place;
  return place;
}

}  // namespace links

using namespace links;

// The span points into globalsBySheet, so it must not be kept across a new sort.
NameNumberSpan LinkTable::State::globalsReaching(SheetId sheet) const {
  if (globalsBySheetFor != names.size()) sortGlobalsBySheet();
  // Each sheet stands once in sheetsReached, and 0 is the lowest start, so the search lands on the
  // sheet's own entry or behind where it would be. Its numbers end where the next sheet's begin.
  const auto found = std::lower_bound(sheetsReached.begin(), sheetsReached.end(), std::pair{sheet, std::uint32_t{0}});
  if (found == sheetsReached.end() || found->first != sheet) return {};
  const std::uint32_t end = found + 1 == sheetsReached.end() ? static_cast<std::uint32_t>(globalsBySheet.size())
                                                              : (found + 1)->second;
  return {&globalsBySheet, found->second, end - found->second};
}

void LinkTable::State::sortGlobalsBySheet() const {
  std::vector<std::pair<SheetId, std::uint32_t>> reached;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (localOf(names[i]) || functionOf(names[i])) continue;
    // A set, so that a formula naming a sheet several times lists the name once for it.
    std::set<SheetId> sheets;
    for (std::uint16_t ixti : reachOf(nameDataOf(names[i])).entries) {
      if (ixti >= xtis.size()) continue;
      const Xti& x = xtis[ixti];
      // Spans of several sheets and references to other books do not count as reaching a sheet by
      // itself.
      if (books[x.book].kind == BookKind::Internal && x.first.byId && x.last == x.first) sheets.insert(x.first.id);
    }
    for (SheetId sheet : sheets) reached.emplace_back(sheet, static_cast<std::uint32_t>(i));
  }
  // Sorted by sheet, then by index. The pairs (3,0), (3,4), (7,1) become the numbers 0, 4, 1 and
  // the starts (3,0), (7,2).
  std::sort(reached.begin(), reached.end());
  globalsBySheet = NameNumbers(reached.size(), names.size());
  sheetsReached.clear();
  for (std::size_t k = 0; k < reached.size(); ++k) {
    if (k == 0 || reached[k].first != reached[k - 1].first)
      sheetsReached.emplace_back(reached[k].first, static_cast<std::uint32_t>(k));
    globalsBySheet.set(k, reached[k].second);
  }
  globalsBySheetFor = names.size();
}

std::u16string LinkTable::State::textOf(const Name& name, std::size_t count) const {
  const NameExtent extent = extentOf(name);
  // Most names stand in one record: read in place.
  if (extent.nameEnd == name.at + 4 + u16(nameBytes, name.at + 2))
    return nameText(std::span(nameBytes).subspan(name.at + 4, extent.nameEnd - name.at - 4), count);
  return nameText(nameData(nameBytes, name.at, extent.nameEnd), count);
}

Bytes LinkTable::State::definitionOf(const Name& name) const {
  const Bytes data = nameDataOf(name);
  const std::size_t rgce = nameLayout(data).rgce;
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(rgce), data.end());
}

// Places count from 1 because 0 in a NAME's sheet field means global. The limit keeps the highest
// place within 16 bits.
std::uint16_t LinkTable::State::scopeOf(std::optional<SheetId> sheet) {
  if (!sheet) return 0;
  if (const auto found = scopeIndex.find(*sheet); found != scopeIndex.end()) return found->second;
  if (scopes.size() >= kMaxEntries) throw LimitError("too many sheets with names of their own");
  scopes.push_back(*sheet);
  return scopeIndex[*sheet] = static_cast<std::uint16_t>(scopes.size());
}

// The run that may hold i is the last one starting at or before it. With target 10, source 3 and
// count 5, index 12 gives source index 5, and 15 lies behind the run and gives serial 0.
Carried LinkTable::State::carriedOf(std::size_t i) const {
  const auto run = std::upper_bound(carried.begin(), carried.end(), i,
                                    [](std::size_t at, const CarriedRun& r) { return at < r.target; });
  if (run == carried.begin() || i - std::prev(run)->target >= std::prev(run)->count) return {};
  const CarriedRun& r = *std::prev(run);
  return {r.serial, static_cast<std::uint32_t>(r.source + (i - r.target))};
}

void LinkTable::State::setCarried(std::size_t i, Carried from) {
  // Names are carried at the end of the table, so a run only grows.
  if (!carried.empty()) {
    CarriedRun& last = carried.back();
    // A run grows only if both sides go on without a gap: target 10, source 3 and count 5 take
    // index 15 from source index 8. Otherwise a new run starts, so calls must come with rising i.
    if (last.serial == from.serial && last.target + last.count == i && last.source + last.count == from.index) {
      ++last.count;
      return;
    }
  }
  carried.push_back({static_cast<std::uint32_t>(i), from.index, 1, from.serial});
}

// A run across the cut is shortened: target 10 and count 5 cut at 12 keeps 2. The name bytes and
// globalNames are not touched here, and unindexGlobalName needs the name still in the list.
void LinkTable::State::dropNames(std::size_t count) {
  names.resize(count);
  while (!carried.empty() && carried.back().target >= count) carried.pop_back();
  if (!carried.empty() && carried.back().target + carried.back().count > count)
    carried.back().count = static_cast<std::uint32_t>(count - carried.back().target);
}

bool LinkTable::State::functionOf(const Name& name) const {
  // Folding keeps each character's length: the text's first six fold alone.
  return (u16(nameBytes, name.at + kNameFlagsAt) & kFunctionFlags) || foldedName(textOf(name, 6)) == u"_xlfn.";
}

std::size_t LinkTable::State::addName(std::size_t at) {
  if (at > 0xFFFFFFFFu) throw LimitError("names beyond 4 GB");
  // Its fields are read and written where they lie in its first record.
  if (u16(nameBytes, at + 2) < kNameTabAt - 4 + 2) throw FormatError("a NAME record cut inside its fields");
  const NameExtent extent = nameExtent(nameBytes, at);
  const NameLayout layout = extent.nameEnd == at + 4 + u16(nameBytes, at + 2)
                                ? nameLayout(std::span(nameBytes).subspan(at + 4, extent.nameEnd - at - 4))
                                : nameLayout(nameData(nameBytes, at, extent.nameEnd));
  // The sheet field counts from 1, so a value equal to the number of sheets is still valid.
  // sheetOf relies on this when it subtracts 1.
  if (layout.itab > sheets.size()) throw FormatError("a NAME local to a sheet the workbook does not have");
  // Added after all checks, so a name that throws leaves the list as it was.
  names.push_back({static_cast<std::uint32_t>(at)});
  return extent.end;
}

}  // namespace velumar::xls
