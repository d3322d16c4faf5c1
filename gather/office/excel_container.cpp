#include "excel_container.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace velumar::office {

namespace {

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }

bool readAt(int fd, unsigned char* out, size_t size, off_t offset) {
  return ::pread(fd, out, size, offset) == static_cast<ssize_t>(size);
}

bool endsWithXls(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".xls";
}

bool inspect(int fd) {
  unsigned char header[512];
  if (!readAt(fd, header, sizeof header, 0)) return false;
  if (std::memcmp(header, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0 || u16(header + 28) != 0xFFFE) return false;
  const unsigned shift = u16(header + 30);
  if (shift != 9 && shift != 12) return false;
  const std::uint32_t sectorSize = 1u << shift;
  const std::uint32_t miniCutoff = u32(header + 56);
  const std::uint32_t directory = u32(header + 48);
  if (directory >= 0xFFFFFFFAu) return false;

  unsigned char entries[4096];
  if (!readAt(fd, entries, sectorSize, static_cast<off_t>(directory + 1) << shift)) return false;
  for (std::uint32_t at = 0; at + 128 <= sectorSize; at += 128) {
    const unsigned char* entry = entries + at;
    static const char16_t kName[] = u"Workbook";
    const std::uint16_t nameBytes = u16(entry + 64);
    if (entry[66] != 2 || nameBytes != sizeof kName) continue;
    bool same = true;
    for (size_t i = 0; i < 8; ++i)
      if (u16(entry + 2 * i) != kName[i]) same = false;
    if (!same) continue;
    const std::uint32_t start = u32(entry + 116);
    const std::uint32_t size = u32(entry + 120);
    // A small stream lives in the mini stream: not plain enough.
    if (size < miniCutoff || size < 8 || start >= 0xFFFFFFFAu) return false;
    unsigned char bof[8];
    if (!readAt(fd, bof, sizeof bof, static_cast<off_t>(start + 1) << shift)) return false;
    // BOF, BIFF8, workbook globals
    return u16(bof) == 0x0809 && u16(bof + 2) >= 8 && u16(bof + 4) == 0x0600 && u16(bof + 6) == 0x0005;
  }
  return false;
}

}  // namespace

bool plainExcelWorkbook(const std::string& path) {
  if (!endsWithXls(path)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool plain = inspect(fd);
  ::close(fd);
  return plain;
}

}  // namespace velumar::office
