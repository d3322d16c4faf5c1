#include "first_look.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include <algorithm>

#include "biff_ids.h"
#include "owned_fd.h"
#include "paths.h"

namespace velumar::xls {

namespace {

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

constexpr std::uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The BOF of the Workbook stream says Excel 97-2003 (BIFF8).
bool biff8Workbook(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    for (const char* domain : {"libgsf", "libgsf:msole"})
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
                        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
  std::unique_ptr<GsfInput, Unref> file(gsf_input_stdio_new(path.c_str(), nullptr));
  if (!file) return false;
  std::unique_ptr<GsfInfile, Unref> compound(gsf_infile_msole_new(file.get(), nullptr));
  if (!compound) return false;
  std::unique_ptr<GsfInput, Unref> workbook(gsf_infile_child_by_name(compound.get(), "Workbook"));
  if (!workbook) return false;  // "Book": Excel 5.0/95
  std::uint8_t bof[6];
  if (!gsf_input_read(workbook.get(), sizeof bof, bof)) return false;
  return (bof[0] | bof[1] << 8) == rid::kBof && (bof[4] | bof[5] << 8) == 0x0600;
}

}  // namespace

bool surelyForTheOffice(const std::string& path) {
  if (!files::hasExtension(path, "xls")) return false;
  files::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return false;
  std::uint8_t head[8];
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  if (n < 0) return false;
  if (n < static_cast<ssize_t>(sizeof head) || !std::equal(head, head + 8, kCompoundSignature)) return true;
  return !biff8Workbook(path);
}

}  // namespace velumar::xls
