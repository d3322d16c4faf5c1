#include "compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace velumar::xls {

namespace {

void initGsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // A damaged file is a failure we report; libgsf's own complaints about
    // it would only reach the terminal.
    for (const char* domain : {"libgsf", "libgsf:msole"})
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK), [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GsfPtr = std::unique_ptr<T, Unref>;

std::string takeMessage(GError* error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return message;
}

// Reads the children of a storage; `budget` is what the streams may still
// take in all, so that lying sizes cannot make us allocate without bound.
void readChildren(GsfInfile* storage, CompoundEntry& into, std::size_t& budget, int depth, std::string_view unread) {
  if (depth > 64) throw FormatError("compound file storages nested too deep");
  const int n = gsf_infile_num_children(storage);
  for (int i = 0; i < n; ++i) {
    GsfPtr<GsfInput> child(gsf_infile_child_by_index(storage, i));
    if (!child) throw FormatError("a compound file entry does not open");
    CompoundEntry entry;
    const char* name = gsf_infile_name_by_index(storage, i);
    entry.name = name ? name : "";
    if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
      entry.storage = true;
      if (GSF_IS_INFILE_MSOLE(child.get()))
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.get()), entry.classId.data());
      readChildren(GSF_INFILE(child.get()), entry, budget, depth + 1, {});
    } else {
      const gsf_off_t size = gsf_input_size(child.get());
      if (size < 0 || static_cast<std::uint64_t>(size) > budget)
        throw FormatError("a compound file stream larger than the file");
      budget -= static_cast<std::size_t>(size);
      if (depth == 0 && !unread.empty() && entry.name == unread) {
        into.children.push_back(std::move(entry));
        continue;
      }
      entry.data.resize(static_cast<std::size_t>(size));
      if (size > 0 && !gsf_input_read(child.get(), static_cast<size_t>(size), entry.data.data()))
        throw FormatError("a compound file stream cannot be read: " + entry.name);
    }
    into.children.push_back(std::move(entry));
  }
}

// A stream of the root storage whose bytes are made as it is written.
struct Replaced {
  std::string_view name;
  const CompoundFile::StreamSource* source = nullptr;
};

void writeChildren(GsfOutfile* storage, const CompoundEntry& from, const Replaced& replaced) {
  for (const CompoundEntry& entry : from.children) {
    GsfPtr<GsfOutput> child(gsf_outfile_new_child(storage, entry.name.c_str(), entry.storage));
    if (!child) throw FormatError("a compound file entry cannot be made: " + entry.name);
    const auto put = [&](std::span<const std::uint8_t> piece) {
      if (!piece.empty() && !gsf_output_write(child.get(), piece.size(), piece.data()))
        throw FormatError("a compound file stream cannot be written: " + entry.name);
    };
    if (entry.storage) {
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child.get()), entry.classId.data());
      writeChildren(GSF_OUTFILE(child.get()), entry, {});
    } else if (replaced.source && entry.name == replaced.name) {
      (*replaced.source)(put);
    } else {
      put(entry.data);
    }
    if (!gsf_output_close(child.get())) throw FormatError("a compound file entry cannot be closed: " + entry.name);
  }
}

const CompoundEntry* findStream(const CompoundEntry& root, std::string_view name) {
  for (const CompoundEntry& e : root.children)
    if (!e.storage && e.name == name) return &e;
  return nullptr;
}

}  // namespace

bool CompoundFile::looksLikeOne(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

Bytes CompoundFile::streamStart(const std::string& path, std::string_view name, std::size_t n) {
  initGsf();
  GsfPtr<GsfInput> file(gsf_input_stdio_new(path.c_str(), nullptr));
  if (!file) return {};
  GsfPtr<GsfInfile> compound(gsf_infile_msole_new(file.get(), nullptr));
  if (!compound) return {};
  GsfPtr<GsfInput> stream(gsf_infile_child_by_name(compound.get(), std::string(name).c_str()));
  if (!stream) return {};
  Bytes head(std::min<std::size_t>(n, static_cast<std::size_t>(gsf_input_size(stream.get()))));
  if (!head.empty() && !gsf_input_read(stream.get(), head.size(), head.data())) return {};
  return head;
}

CompoundFile CompoundFile::read(std::span<const std::uint8_t> bytes, std::string_view unread) {
  if (!looksLikeOne(bytes)) throw FormatError("not a compound file");
  initGsf();
  GsfPtr<GsfInput> input(gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
  GError* error = nullptr;
  GsfPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
  if (!ole) throw FormatError("the compound file does not parse: " + takeMessage(error, "unknown error"));
  if (error) g_error_free(error);
  CompoundFile file;
  gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.get()), file.root.classId.data());
  std::size_t budget = bytes.size();
  readChildren(ole.get(), file.root, budget, 0, unread);
  return file;
}

Bytes CompoundFile::write() const {
  initGsf();
  GsfPtr<GsfOutput> sink(gsf_output_memory_new());
  {
    GsfPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
    if (!ole) throw FormatError("a compound file cannot be made");
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()), root.classId.data());
    writeChildren(ole.get(), root, {});
    if (!gsf_output_close(GSF_OUTPUT(ole.get()))) throw FormatError("the compound file cannot be completed");
  }
  const gsf_off_t size = gsf_output_size(sink.get());
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  if (size < 0 || (size > 0 && !data)) throw FormatError("the compound file was not written");
  return Bytes(data, data + size);
}

void CompoundFile::write(int fd, std::string_view name, const StreamSource& source) const {
  initGsf();
  const int own = ::dup(fd);
  FILE* file = own >= 0 ? ::fdopen(own, "wb") : nullptr;
  if (!file) {
    const std::string why = std::strerror(errno);
    if (own >= 0) ::close(own);
    throw std::runtime_error(why);
  }
  // The sink closes `file` when it goes.
  GsfPtr<GsfOutput> sink(gsf_output_stdio_new_FILE("", file, FALSE));
  if (!sink) {
    std::fclose(file);
    throw std::runtime_error("the file cannot be written");
  }
  const auto failure = [&](const char* fallback) {
    const GError* e = gsf_output_error(sink.get());
    return std::runtime_error(e && e->message ? e->message : fallback);
  };
  {
    GsfPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink.get()));
    if (!ole) throw FormatError("a compound file cannot be made");
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()), root.classId.data());
    const Replaced replaced{name, &source};
    writeChildren(ole.get(), root, replaced);
    if (!gsf_output_close(GSF_OUTPUT(ole.get()))) throw failure("the compound file cannot be completed");
  }
  // Closing the compound file closes (and flushes) its sink.
  if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get())) throw failure("the file cannot be written");
  if (gsf_output_error(sink.get())) throw failure("the file cannot be written");
}

const Bytes* CompoundFile::stream(std::string_view name) const {
  const CompoundEntry* e = findStream(root, name);
  return e ? &e->data : nullptr;
}

Bytes* CompoundFile::stream(std::string_view name) {
  return const_cast<Bytes*>(std::as_const(*this).stream(name));
}

}  // namespace velumar::xls
