// The compound file's layout as [MS-CFB] sets it: the header's fields, the
// special sector numbers, the directory entry's fields, and the order of
// names in a storage. Shared by the container's reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velumar::xls::cfb {

// Sector numbers that are no sector.
inline constexpr std::uint32_t kMaxSector = 0xFFFFFFFA;  // the first number above the last sector
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
// No directory entry (a missing sibling or child).
inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kHeaderDifatEntries = 109;
inline constexpr std::size_t kEntrySize = 128;
inline constexpr std::size_t kMaxNameUnits = 31;  // UTF-16 units, without the terminating zero
// Streams below this size live in the mini stream (the one value [MS-CFB] allows).
inline constexpr std::uint32_t kMiniStreamCutoff = 4096;

// The header's fields, by offset.
namespace header {
inline constexpr std::size_t kSignature = 0, kMinorVersion = 24, kMajorVersion = 26, kByteOrder = 28,
                             kSectorShift = 30, kMiniSectorShift = 32, kDirectorySectors = 40, kFatSectors = 44,
                             kFirstDirectorySector = 48, kMiniStreamCutoff = 56, kFirstMiniFatSector = 60,
                             kMiniFatSectors = 64, kFirstDifatSector = 68, kDifatSectors = 72, kDifat = 76;
}

// A directory entry's fields, by offset within its 128 bytes.
namespace entry {
inline constexpr std::size_t kName = 0, kNameLength = 64, kType = 66, kColour = 67, kLeft = 68, kRight = 72,
                             kChild = 76, kClassId = 80, kStartSector = 116, kSize = 120;
}
enum class EntryType : std::uint8_t { Unused = 0, Storage = 1, Stream = 2, Root = 5 };
enum class Colour : std::uint8_t { Red = 0, Black = 1 };

inline constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The order of siblings in a storage's tree: the shorter name first, names
// of one length by their UTF-16 units in upper case. Negative, zero or
// positive as `a` comes before, with or after `b`.
int compareNames(std::u16string_view a, std::u16string_view b);

}  // namespace velumar::xls::cfb
