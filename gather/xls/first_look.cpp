#include "first_look.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "biff_ids.h"
#include "compound_file.h"
#include "owned_fd.h"
#include "paths.h"

namespace velumar::xls {

bool surelyForTheOffice(const std::string& path) {
  if (!files::hasExtension(path, "xls")) return false;
  // Only a regular file: a pipe would keep the window waiting.
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(std::u8string(path.begin(), path.end())), error))
    return false;
  const files::OwnedFd fd = files::openForReading(path);
  if (fd.get() < 0) return false;
  std::uint8_t head[8];
  const ssize_t n = ::read(fd.get(), head, sizeof head);
  if (n < 0) return false;
  if (!CompoundFile::looksLikeOne({head, static_cast<std::size_t>(n)})) return true;
  // Excel 5.0/95 names its stream "Book"; a BIFF8 BOF says Excel 97-2003.
  const Bytes bof = CompoundFile::streamStart(path, "Workbook", 6);
  return bof.size() < 6 || (bof[0] | bof[1] << 8) != rid::kBof || (bof[4] | bof[5] << 8) != bof::kBiff8;
}

}  // namespace velumar::xls
