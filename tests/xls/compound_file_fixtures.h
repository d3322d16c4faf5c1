// Compound files for the container's tests: where the entries of a file of
// 512-byte sectors lie, found without the reader under test, and containers
// around a workbook of xlwt's, sound and damaged in many ways.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "compound_file.h"
#include "compound_file_format.h"
#include "office_testkit.h"

namespace velumar::xls::fixtures {

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The file as [MS-CFB] lays out one of 512-byte sectors, read without the
// reader under test: where each directory entry lies.
struct Layout {
  explicit Layout(const Bytes& f) {
    std::vector<std::uint32_t> fatSectors, fat;
    for (std::size_t i = 0; i < cfb::kHeaderDifatEntries && fatSectors.size() < u32(f, 44); ++i)
      fatSectors.push_back(u32(f, 76 + 4 * i));
    for (std::uint32_t s = u32(f, 68); fatSectors.size() < u32(f, 44); s = u32(f, at(s) + 508))
      for (std::size_t k = 0; k < 127 && fatSectors.size() < u32(f, 44); ++k) fatSectors.push_back(u32(f, at(s) + 4 * k));
    for (std::uint32_t s : fatSectors)
      for (std::size_t k = 0; k < 128; ++k) fat.push_back(u32(f, at(s) + 4 * k));
    for (std::uint32_t s = u32(f, 48); s != cfb::kEndOfChain; s = fat.at(s))
      for (std::size_t k = 0; k < 4; ++k) entries.push_back(at(s) + 128 * k);
  }
  static std::size_t at(std::uint32_t sector) { return 512 + 512 * std::size_t{sector}; }
  std::vector<std::size_t> entries;
};

inline std::u16string nameAt(const Bytes& f, std::size_t entry) {
  std::u16string name;
  for (std::size_t i = 0; i + 2 < u16(f, entry + 64); i += 2) name.push_back(u16(f, entry + i));
  return name;
}

inline std::size_t entryNamed(const Bytes& f, const Layout& layout, std::u16string_view name) {
  for (std::size_t e : layout.entries)
    if (f[e + 66] != 0 && nameAt(f, e) == name) return e;
  throw std::logic_error("no such entry");
}


inline Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

inline CompoundEntry stream(const std::string& name, Bytes data) { return {name, false, std::move(data), {}, {}}; }
inline CompoundEntry storage(const std::string& name, std::uint8_t id, std::vector<CompoundEntry> children) {
  CompoundEntry s{name, true, {}, {}, std::move(children)};
  s.classId.fill(id);
  return s;
}

// A workbook of xlwt's in a container with a small stream, a large one and a
// storage beside it, as the damaged files below start from.
inline constexpr char kSheet[] = R"(
import sys, xlwt
wb = xlwt.Workbook()
wb.add_sheet(sys.argv[2]).write(0, 0, sys.argv[2])
wb.save(sys.argv[1]))";

inline Bytes workbook(const std::string& sheet) {
  testkit::TempFolder scratch;
  EXPECT_EQ(testkit::runPython(kSheet, {scratch / "book.xls", sheet}), "");
  CompoundFile file = CompoundFile::read(bytesOf(testkit::readBytes(scratch / "book.xls")));
  file.root.children.push_back(stream("small", pattern(100, 20)));
  file.root.children.push_back(stream("large", pattern(5000, 21)));
  file.root.children.push_back(storage("_VBA_PROJECT_CUR", 0x42, {stream("PROJECT", pattern(700, 22))}));
  return file.write();
}

// The entries of a tree in order, left to right.
inline void inOrder(const Bytes& f, const Layout& l, std::uint32_t id, std::vector<std::uint32_t>& out) {
  if (id == cfb::kNoEntry) return;
  inOrder(f, l, u32(f, l.entries.at(id) + 68), out);
  out.push_back(id);
  inOrder(f, l, u32(f, l.entries.at(id) + 72), out);
}

// `count` more empty streams in the root storage, all linked as one chain
// of black right siblings in name order (the shape libgsf writes, only
// longer); `loop`: the last one's right sibling is the first.
inline Bytes withSiblingChain(const Bytes& sound, std::size_t count, bool loop) {
  CompoundFile file = CompoundFile::read(sound);
  for (std::size_t i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%06zu", i);
    file.root.children.push_back(stream(name, {}));
  }
  Bytes f = file.write();
  const Layout layout(f);
  const std::size_t root = layout.entries[0];
  std::vector<std::uint32_t> ids;
  inOrder(f, layout, u32(f, root + 76), ids);
  put32(f, root + 76, ids[0]);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t e = layout.entries[ids[i]];
    put32(f, e + 68, cfb::kNoEntry);
    put32(f, e + 72, i + 1 < ids.size() ? ids[i + 1] : loop ? ids[0] : cfb::kNoEntry);
    f[e + 67] = 1;
  }
  return f;
}

enum class Base { Small, Large, Siblings };

inline const Bytes& sound(Base base) {
  static const Bytes small = workbook("src");
  static const Bytes large = [] {
    CompoundFile file = CompoundFile::read(small);
    file.root.children.push_back(stream("huge", pattern(8 << 20, 23)));
    return file.write();
  }();
  static const Bytes siblings = withSiblingChain(small, 40000, false);
  return base == Base::Small ? small : base == Base::Large ? large : siblings;
}

struct Damage {
  const char* what;
  Base base;
  std::function<void(Bytes&, const Layout&)> change;
  bool officeRefuses = false;  // the office does not read it either
};

inline std::vector<Damage> damages() {
  const auto entry = [](const Bytes& f, const Layout& l, std::u16string_view name) { return entryNamed(f, l, name); };
  const auto fatEntry = [](const Bytes& f, std::uint32_t sector) {
    return Layout::at(u32(f, 76 + 4 * (sector / 128))) + 4 * (sector % 128);
  };
  return {
      {"a header cut short", Base::Small, [](Bytes& f, const Layout&) { f.resize(300); }, true},
      {"no sector behind the header", Base::Small, [](Bytes& f, const Layout&) { f.resize(512); }, true},
      {"sectors of a gigabyte", Base::Small, [](Bytes& f, const Layout&) { put16(f, 30, 30); }},
      {"16 M sectors of FAT", Base::Small, [](Bytes& f, const Layout&) { put32(f, 44, 0xFFFFFF); }},
      {"a FAT sector beyond the file", Base::Small, [](Bytes& f, const Layout&) { put32(f, 76, 0xFFFFFF); }},
      {"the directory beyond the file", Base::Small, [](Bytes& f, const Layout&) { put32(f, 48, 0xFFFFFF00); }},
      {"the root its own child", Base::Small, [](Bytes& f, const Layout& l) { put32(f, l.entries[0] + 76, 0); }, true},
      {"an entry its own left sibling",
       Base::Small,
       [](Bytes& f, const Layout& l) {
         const std::uint32_t top = u32(f, l.entries[0] + 76);
         put32(f, l.entries[top] + 68, top);
       }},
      {"a storage holding the tree it stands in",
       Base::Small,
       [&](Bytes& f, const Layout& l) {
         put32(f, entry(f, l, u"_VBA_PROJECT_CUR") + 76, u32(f, l.entries[0] + 76));
       }},
      {"an entry beyond the directory", Base::Small,
       [&](Bytes& f, const Layout& l) { put32(f, entry(f, l, u"_VBA_PROJECT_CUR") + 76, 100000); }},
      {"an entry of no known kind", Base::Small, [&](Bytes& f, const Layout& l) { f[entry(f, l, u"small") + 66] = 3; }},
      {"the workbook's sectors in a loop", Base::Small,
       [&](Bytes& f, const Layout& l) {
         const std::uint32_t first = u32(f, entry(f, l, u"Workbook") + 116);
         put32(f, fatEntry(f, first), first);
       }},
      {"the workbook's chain leaving the file", Base::Small,
       [&](Bytes& f, const Layout& l) { put32(f, fatEntry(f, u32(f, entry(f, l, u"Workbook") + 116)), 0xFFFFF0); }},
      {"the workbook starting beyond the file", Base::Small,
       [&](Bytes& f, const Layout& l) { put32(f, entry(f, l, u"Workbook") + 116, 0xFFFF00); }, true},
      {"two streams sharing their sectors", Base::Small,
       [&](Bytes& f, const Layout& l) { put32(f, entry(f, l, u"large") + 116, u32(f, entry(f, l, u"Workbook") + 116)); }},
      {"a stream larger than the file", Base::Small,
       [&](Bytes& f, const Layout& l) { put32(f, entry(f, l, u"large") + 120, 0x7FFFFFF0); }},
      {"a small stream beyond the mini stream", Base::Small,
       [&](Bytes& f, const Layout& l) { put32(f, entry(f, l, u"small") + 116, 0xFFFF); }},
      {"a small stream's mini sectors in a loop", Base::Small,
       [&](Bytes& f, const Layout& l) {
         const std::uint32_t first = u32(f, entry(f, l, u"small") + 116);
         put32(f, Layout::at(u32(f, 60)) + 4 * first, first);
       }},
      {"a DIFAT that leads back to itself", Base::Large,
       [](Bytes& f, const Layout&) {
         const std::uint32_t difat = u32(f, 68);
         put32(f, Layout::at(difat) + 508, difat);
         put32(f, 44, u32(f, 44) + 127);
         put32(f, 72, u32(f, 72) + 1);
       }},
      {"40,000 siblings in a chain that leads back to its start", Base::Siblings,
       [](Bytes& f, const Layout& l) {
         const std::uint32_t first = u32(f, l.entries[0] + 76);
         std::uint32_t last = first;
         while (u32(f, l.entries[last] + 72) != cfb::kNoEntry) last = u32(f, l.entries[last] + 72);
         put32(f, l.entries[last] + 72, first);
       }},
  };
}

inline Bytes damaged(const Damage& d) {
  Bytes f = sound(d.base);
  d.change(f, Layout(f));
  return f;
}

}  // namespace velumar::xls::fixtures
