// Writing a workbook file: the globals with the tables that changed
// written afresh, then each sheet, its stream positions carried.
#include "workbook_file.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "compound_file.h"
#include "text_codec.h"
#include "workbook_parts.h"

namespace velumar::xls {

using workbook_detail::ReadOffsets;

// The globals as written: runs of records, each of the globals as read or
// of records written afresh, so that globals of a million records are
// written without a second list of them; and runs of the stream bytes of
// the names the link table holds, their sheet fields put in as written.
struct WorkbookFile::WrittenGlobals {
  struct Run {
    const Records* records;
    std::size_t from, to;
    std::span<const std::uint8_t> bytes = {};
    std::vector<std::pair<std::size_t, std::uint16_t>> tabs = {};
    bool strings = false;  // the shared strings written afresh, made as written
  };
  std::vector<Run> runs;
  std::deque<Records> made;  // what the runs of records written afresh lie in
  std::uint64_t size = 0;    // in the stream
  std::uint64_t sstPosition = 0, sstSize = 0;
};

WorkbookFile::WrittenGlobals WorkbookFile::writeGlobals(const std::vector<std::uint64_t>& sheetSizes) const {
  const Tables& t = *tables_;
  std::vector<SheetId> order;
  for (const WorkbookSheet& s : sheets_) order.push_back(s.id);
  const bool reordered = order != readOrder_;

  // Blocks of the globals written afresh: [begin, end) replaced by records.
  struct Block {
    std::size_t begin, end;
    int rank;  // of blocks inserted at one place
    Records records;
    std::vector<LinkTable::Run> links = {};
  };
  std::vector<Block> blocks;
  if (t.styles.changed()) blocks.push_back({t.styles.begin(), t.styles.end(), 0, t.styles.write()});
  if (const auto palette = t.styles.paletteOutside(); palette && t.styles.paletteChanged())
    blocks.push_back({*palette, *palette + 1, 0, {t.styles.paletteRecord()}});
  if (t.links.changed() || reordered)
    blocks.push_back({t.links.begin(), t.links.end(), 1, {}, t.links.writeRuns(order)});
  else
    for (const auto& [place, bytes] : t.links.namesAsRead())
      blocks.push_back({place, place, 1, {}, {LinkTable::Run{{}, bytes, {}}}});
  if (t.drawings.changed())
    blocks.push_back({t.drawingsBegin, t.drawingsEnd, 2,
                      splitContinued(rid::kMsoDrawingGroup, t.drawings.write(), rid::kContinue)});
  const bool newStrings = t.strings.changed();
  if (newStrings) blocks.push_back({t.sstBegin, t.sstEnd, 3, {}});
  std::sort(blocks.begin(), blocks.end(),
            [](const Block& a, const Block& b) { return a.begin != b.begin ? a.begin < b.begin : a.rank < b.rank; });

  // The active tab: the last copy, where one was made.
  std::optional<std::size_t> active;
  if (activeCopy_) active = sheets_.indexOf(*activeCopy_);

  WrittenGlobals out;
  Records* boundSheets = nullptr;
  // The SST as read, by its index in the globals, and its EXTSST, which
  // moves with it; whether the records put since are its CONTINUE records.
  std::optional<std::size_t> oldSst;
  Record* oldExtSst = nullptr;
  bool behindOldSst = false;
  const auto followed = [&](std::uint16_t id) {
    if (id != rid::kContinue) behindOldSst = false;
  };
  const auto written = [&](Records&& records) -> Records& {
    for (const Record& r : records) followed(r.id);
    Records& made = out.made.emplace_back(std::move(records));
    out.runs.push_back({&made, 0, made.size()});
    return made;
  };
  const auto asRead = [&](std::size_t i) {
    const std::uint16_t id = globals_[i].id;
    if (id == rid::kExtSst && behindOldSst) {
      oldExtSst = &written({globals_[i]}).front();
      return;
    }
    followed(id);
    if (id == rid::kSst && !newStrings) {
      oldSst = i;
      oldExtSst = nullptr;
      behindOldSst = true;
    }
    if (!out.runs.empty() && out.runs.back().records == &globals_ && out.runs.back().to == i)
      ++out.runs.back().to;
    else
      out.runs.push_back({&globals_, i, i + 1});
  };
  std::size_t next = 0;
  bool sheetsWritten = false;
  const auto emitBlock = [&](Block& b) {
    for (LinkTable::Run& run : b.links) {
      if (!run.records.empty()) written(std::move(run.records));
      if (run.bytes.empty()) continue;
      followed(rid::kName);
      out.runs.push_back({nullptr, 0, 0, run.bytes, std::move(run.tabs)});
    }
    if (!b.links.empty()) return;
    if (b.rank != 3) {
      written(std::move(b.records));
      return;
    }
    // A table of many strings is never held as records.
    followed(rid::kExtSst);
    out.sstSize = t.strings.writtenSize();
    out.runs.push_back({nullptr, 0, 0, {}, {}, true});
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
        Records bound;
        for (const WorkbookSheet& s : sheets_) {
          Record b{rid::kBoundSheet, {}};
          push32(b.data, 0);
          b.data.push_back(s.visibility);
          b.data.push_back(s.kind);
          if (s.name == s.fileName)
            b.data.insert(b.data.end(), s.storedName.begin(), s.storedName.end());
          else
            pushShortString(b.data, utf16Of(s.name));
          bound.push_back(std::move(b));
        }
        boundSheets = &written(std::move(bound));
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
      written({std::move(w)});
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
      written({std::move(tab)});
    } else {
      asRead(i);
    }
    ++i;
  }
  while (next < blocks.size()) emitBlock(blocks[next++]);

  // Stream positions: sizes are known now, as SST's size does not depend on
  // where it stands.
  std::optional<std::uint64_t> oldSstPosition;
  for (const WrittenGlobals::Run& run : out.runs) {
    if (run.strings) {
      out.sstPosition = out.size;
      out.size += out.sstSize;
    }
    out.size += run.bytes.size();
    for (std::size_t i = run.from; i < run.to; ++i) {
      if (run.records == &globals_ && oldSst == i) oldSstPosition = out.size;
      out.size += (*run.records)[i].streamSize();
    }
  }
  if (oldSstPosition && oldExtSst) {
    // The table as read: only EXTSST's stream positions move with it.
    const std::int64_t delta = static_cast<std::int64_t>(*oldSstPosition) - static_cast<std::int64_t>(t.sstReadAt);
    for (std::size_t k = 2; k + 8 <= oldExtSst->data.size() && delta != 0; k += 8)
      put32(oldExtSst->data, k, static_cast<std::uint32_t>(u32(oldExtSst->data, k) + delta));
  }
  std::uint64_t sheetAt = out.size;
  for (std::size_t k = 0; boundSheets && k < boundSheets->size(); ++k) {
    if (sheetAt > 0xFFFFFFFFu) throw LimitError("a workbook stream beyond 4 GB");
    put32((*boundSheets)[k].data, 0, static_cast<std::uint32_t>(sheetAt));
    sheetAt += sheetSizes[k];
  }
  return out;
}

void WorkbookFile::writeStream(const std::function<void(std::span<const std::uint8_t>)>& put) const {
  std::vector<std::uint64_t> sizes;
  std::uint64_t sheetsSize = 0;
  for (const WorkbookSheet& s : sheets_) {
    sizes.push_back(s.size());
    sheetsSize += s.size();
  }
  WrittenGlobals globals = writeGlobals(sizes);
  const Tables& t = *tables_;
  const std::uint64_t globalsSize = globals.size;
  if (globalsSize + sheetsSize > 0xFFFFFFFFu) throw LimitError("a workbook stream beyond 4 GB");
  // The globals' records gathered into pieces of some size: they may be
  // a million records of a few bytes.
  Bytes buffer;
  constexpr std::size_t kPiece = 1 << 16;
  const auto flush = [&] {
    if (buffer.size() < kPiece) return;
    put(buffer);
    buffer.clear();
  };
  for (const WrittenGlobals::Run& run : globals.runs) {
    if (run.strings)
      t.strings.write(globals.sstPosition, [&](const Record& r) {
        appendRecord(r, buffer);
        flush();
      });
    for (std::size_t i = run.from; i < run.to; ++i) {
      appendRecord((*run.records)[i], buffer);
      flush();
    }
    // Names' bytes a piece at a time, their sheet fields put in the buffer.
    auto tab = run.tabs.begin();
    for (std::size_t at = 0; at < run.bytes.size();) {
      std::size_t to = std::min(run.bytes.size(), at + kPiece);
      // A field stays in one piece.
      const auto straddling = std::lower_bound(tab, run.tabs.end(), std::pair{to - 1, std::uint16_t{0}});
      if (straddling != run.tabs.end() && straddling->first + 1 == to) ++to;
      const std::size_t base = buffer.size();
      buffer.insert(buffer.end(), run.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    run.bytes.begin() + static_cast<std::ptrdiff_t>(to));
      for (; tab != run.tabs.end() && tab->first < to; ++tab) put16(buffer, base + tab->first - at, tab->second);
      at = to;
      flush();
    }
  }
  if (!buffer.empty()) put(buffer);
  Bytes().swap(buffer);
  globals = {};

  std::optional<std::size_t> active;
  if (activeCopy_) active = sheets_.indexOf(*activeCopy_);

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
    // copy of its own: a sheet may be large. A made sheet comes in pieces
    // of whole records, each patched alike.
    int depth = 0;
    std::uint64_t pieceAt = 0;
    const auto putPatched = [&](std::span<const std::uint8_t> piece) {
      std::size_t from = 0;
      for (std::size_t at = 0; at + 4 <= piece.size();) {
        const std::uint16_t id = u16(piece, at);
        const std::size_t size = u16(piece, at + 2);
        need(piece, at + 4, size);
        if (id == rid::kBof) ++depth;
        const bool own = depth == 1;
        if (id == rid::kEof) --depth;
        const bool index = own && id == rid::kIndex && size >= 16;
        const bool window = own && id == rid::kWindow2 && active && size >= 2;
        if (index || window) {
          put(piece.subspan(from, at - from));
          patched.assign(piece.begin() + static_cast<std::ptrdiff_t>(at),
                         piece.begin() + static_cast<std::ptrdiff_t>(at + 4 + size));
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
          from = at + 4 + size;
        }
        at += 4 + size;
      }
      put(piece.subspan(from));
      pieceAt += piece.size();
    };
    if (s.maker)
      s.maker->make(putPatched);
    else
      putPatched(s.stream);
    if (pieceAt != s.size()) throw FormatError("a made sheet of another size than counted");
    bof += s.size();
  }
}

Bytes WorkbookFile::writeStream() const {
  Bytes out;
  writeStream([&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  return out;
}

CompoundFile WorkbookFile::container() const {
  if (container_) return *container_;
  CompoundFile file;
  file.root.children.push_back({streamName_, false, {}, {}, {}});
  return file;
}

Bytes WorkbookFile::write() const {
  CompoundFile container = this->container();
  Bytes* stream = container.stream(streamName_);
  if (!stream) throw FormatError("no workbook stream");
  *stream = writeStream();
  return container.write();
}

void WorkbookFile::write(int fd) const {
  const CompoundFile* container = container_.get();
  CompoundFile fresh;
  if (!container) {
    fresh = this->container();
    container = &fresh;
  }
  if (!container->stream(streamName_)) throw FormatError("no workbook stream");
  container->write(fd, streamName_, [&](const auto& put) { writeStream(put); });
}

}  // namespace velumar::xls
