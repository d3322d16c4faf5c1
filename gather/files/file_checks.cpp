#include "file_checks.h"

#include <cstring>
#include <string_view>

#include "owned_fd.h"
#include "paths.h"
#include "spreadsheet.h"

namespace velumar::files {

using sheets::EngineError;
using sheets::Failure;

FileState writableTarget(const std::string& absolutePath, const std::string& shownPath) {
  const FileState state = readableFile(absolutePath);
  if (state.size == 0) throw EngineError(Failure::NotSpreadsheet, shownPath, "empty file");
  if (!replaceableInPlace(absolutePath, state)) throw EngineError(Failure::ReadOnly, shownPath, "not writable");
  return state;
}

namespace {

constexpr std::string_view kCompoundFileMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }

bool plainWorkbookStream(int fd) {
  unsigned char header[512];
  if (!readAt(fd, header, sizeof header, 0)) return false;
  if (std::memcmp(header, kCompoundFileMagic.data(), kCompoundFileMagic.size()) != 0 || u16(header + 28) != 0xFFFE)
    return false;
  const unsigned shift = u16(header + 30);
  if (shift != 9 && shift != 12) return false;
  const std::uint32_t sectorSize = 1u << shift;
  const std::uint32_t miniCutoff = u32(header + 56);
  const std::uint32_t directory = u32(header + 48);
  if (directory >= 0xFFFFFFFAu) return false;

  unsigned char entries[4096];
  if (!readAt(fd, entries, sectorSize, static_cast<std::uint64_t>(directory + 1) << shift)) return false;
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
    if (!readAt(fd, bof, sizeof bof, static_cast<std::uint64_t>(start + 1) << shift)) return false;
    // BOF, BIFF8, workbook globals
    return u16(bof) == 0x0809 && u16(bof + 2) >= 8 && u16(bof + 4) == 0x0600 && u16(bof + 6) == 0x0005;
  }
  return false;
}

}  // namespace

bool workbookContainer(const std::string& path) {
  char head[8] = {};
  const OwnedFd fd = openForReading(path);
  if (!fd) return false;
  const auto n = ::read(fd.get(), head, sizeof head);
  const std::string_view bytes(head, n > 0 ? static_cast<size_t>(n) : 0);
  return bytes == kCompoundFileMagic || bytes.substr(0, 4) == "PK\x03\x04";
}

bool plainExcelWorkbook(const std::string& path) {
  if (!hasExtension(path, "xls")) return false;
  const OwnedFd fd = openForReading(path);
  return fd && plainWorkbookStream(fd.get());
}

}  // namespace velumar::files
