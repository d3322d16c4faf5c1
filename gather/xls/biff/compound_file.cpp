#include "compound_file.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "compound_file_reader.h"
#include "compound_file_writer.h"
#include "text_codec.h"

namespace velumar::xls {

namespace {

// Storages within storages: deeper than any writer goes.
constexpr int kMaxDepth = 64;

const CompoundEntry* findStream(const CompoundEntry& root, std::string_view name) {
  for (const CompoundEntry& e : root.children)
    if (!e.storage && e.name == name) return &e;
  return nullptr;
}

}  // namespace

bool CompoundFile::looksLikeOne(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= sizeof cfb::kSignature && std::memcmp(bytes.data(), cfb::kSignature, sizeof cfb::kSignature) == 0;
}

Bytes CompoundFile::streamStart(const std::string& path, std::string_view name, std::size_t n) {
  // Only a regular file: a pipe or a device would not end.
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return {};
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  try {
    cfb::FileSource source(in, size);
    cfb::ContainerReader reader(source);
    for (std::uint32_t child : reader.childrenOf(cfb::ContainerReader::kRoot)) {
      const cfb::DirectoryEntry e = reader.entry(child);
      if (e.type == cfb::EntryType::Stream && utf8Of(e.name) == name) return reader.read(e, n);
    }
  } catch (const FormatError&) {
  }
  return {};
}

CompoundFile CompoundFile::read(std::span<const std::uint8_t> bytes, std::string_view unread) {
  if (!looksLikeOne(bytes)) throw FormatError("not a compound file");
  cfb::MemorySource source(bytes);
  cfb::ContainerReader reader(source);
  CompoundFile file;
  file.root.classId = reader.entry(cfb::ContainerReader::kRoot).classId;
  // What the streams may still take in all, so that lying sizes cannot make
  // us allocate without bound.
  std::uint64_t budget = bytes.size();
  struct Storage {
    std::uint32_t index;
    CompoundEntry* entry;
    int depth;
  };
  std::vector<Storage> pending{{cfb::ContainerReader::kRoot, &file.root, 0}};
  while (!pending.empty()) {
    const Storage storage = pending.back();
    pending.pop_back();
    if (storage.depth > kMaxDepth) throw FormatError("compound file storages nested too deep");
    const std::vector<std::uint32_t> children = reader.childrenOf(storage.index);
    std::vector<CompoundEntry>& into = storage.entry->children;
    into.reserve(children.size());
    for (std::uint32_t child : children) {
      const cfb::DirectoryEntry e = reader.entry(child);
      CompoundEntry& made = into.emplace_back();
      made.name = utf8Of(e.name);
      if (e.type == cfb::EntryType::Storage) {
        made.storage = true;
        made.classId = e.classId;
        continue;
      }
      if (e.size > budget) throw FormatError("a compound file stream larger than the file");
      budget -= e.size;
      if (storage.depth == 0 && !unread.empty() && made.name == unread) continue;
      made.data = reader.read(e);
    }
    // The storages' own entries, now that the vector holding them stays.
    for (std::size_t i = 0; i < into.size(); ++i)
      if (into[i].storage) pending.push_back({children[i], &into[i], storage.depth + 1});
  }
  return file;
}

Bytes CompoundFile::write() const {
  Bytes out;
  std::size_t size = 0;
  for (const CompoundEntry& e : root.children) size += e.data.size();
  out.reserve(size + size / 64 + 4096);
  cfb::MemorySink sink(out);
  cfb::writeContainer(root, sink);
  return out;
}

void CompoundFile::write(int fd, std::string_view name, const StreamSource& source) const {
  cfb::FileSink sink(fd);
  cfb::writeContainer(root, sink, name, &source);
}

const Bytes* CompoundFile::stream(std::string_view name) const {
  const CompoundEntry* e = findStream(root, name);
  return e ? &e->data : nullptr;
}

Bytes* CompoundFile::stream(std::string_view name) {
  return const_cast<Bytes*>(std::as_const(*this).stream(name));
}

}  // namespace velumar::xls
