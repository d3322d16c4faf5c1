// The link table's records read and made again.
#include <algorithm>
#include <set>

#include "link_records.h"

namespace velumar::xls {
namespace links {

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

Bytes joined(std::span<const Record> records) {
  return records.empty() ? Bytes() : joinContinued(records, 0, nullptr, rid::kContinue);
}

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

const std::multimap<SheetId, std::size_t>& LinkTable::State::globalsReaching() const {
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

}  // namespace velumar::xls
