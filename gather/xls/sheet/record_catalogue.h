// Every record [MS-XLS] gives a worksheet's substream and a chart's (a
// chart sheet's, or a chart's embedded in a worksheet), with what it holds
// that points outside itself, and how a copy of its sheet into another
// workbook treats it. A dialog sheet's records are a subset of a
// worksheet's. The sheet's copy dispatches over this catalogue, and so does
// the question whether a sheet can be copied at all.
#pragma once

#include <cstdint>
#include <span>

namespace velumar::xls {

struct CopyMaps;

// What a record holds that points outside it: indices into the workbook's
// tables, and what stays right in a copy as it is.
namespace holds {
inline constexpr std::uint16_t kNothing = 0;
inline constexpr std::uint16_t kXf = 1 << 0;            // cell, row and column formats
inline constexpr std::uint16_t kFont = 1 << 1;          // fonts
inline constexpr std::uint16_t kFormat = 1 << 2;        // number formats
inline constexpr std::uint16_t kString = 1 << 3;        // shared strings
inline constexpr std::uint16_t kColour = 1 << 4;        // palette entries
inline constexpr std::uint16_t kFormula = 1 << 5;       // names, EXTERNSHEET entries and external names, in tokens
inline constexpr std::uint16_t kShapes = 1 << 6;        // the drawing group's drawing and shape ids, pictures
inline constexpr std::uint16_t kSheet = 1 << 7;         // another sheet of the workbook, by tab id or place
inline constexpr std::uint16_t kPivotCache = 1 << 8;    // the workbook's pivot caches
inline constexpr std::uint16_t kStyles = 1 << 9;        // the workbook's DXF records and table styles
inline constexpr std::uint16_t kCells = 1 << 10;        // cells of its own sheet: right in the copy as they are
inline constexpr std::uint16_t kObjects = 1 << 11;      // ids of its own sheet's objects: kept by the copy
inline constexpr std::uint16_t kPositions = 1 << 12;    // positions in the stream, which the copy and writer fix
// The workbook tables a copy into another workbook must renumber.
inline constexpr std::uint16_t kTables = kXf | kFont | kFormat | kString | kColour | kFormula | kShapes | kSheet |
                                         kPivotCache | kStyles;
}  // namespace holds

// The substreams a record kind stands in.
enum class Where : std::uint8_t { kSheet = 1, kChart = 2, kBoth = 3 };

// How a sheet's copy treats a record.
enum class Copy : std::uint8_t {
  kAsIs,        // the same bytes: what it holds is right in the copy as it is (or `note` says why it is left)
  kRenumbered,  // `renumber` on its data
  kJoined,      // `renumber` on its data joined with the CONTINUE records behind it
  kSubstream,   // BOF and EOF: the substream's frame
  kContinued,   // CONTINUE: taken with the record it continues (a drawing's goes to the drawing)
  kDrawing,     // MSODRAWING: the substream's drawing, renumbered whole at its EOF
  kObject,      // OBJ: `renumber` on its data, between the drawing's records
  kTextObject,  // TXO: its text and runs in the CONTINUE records behind it, between the drawing's records
  kSelection,   // MSODRAWINGSELECTION: shape ids of the drawing, renumbered with it
  kRefused,     // not copied faithfully: `note` says what it belongs to
};

using Renumber = void (*)(const CopyMaps&, std::span<std::uint8_t>);

struct RecordKind {
  std::uint16_t id;
  const char* name;  // [MS-XLS]'s
  Where where;
  std::uint16_t holds;  // holds:: bits
  Copy copy;
  Renumber renumber = nullptr;
  const char* note = nullptr;
};

// The kind of record `id` in a worksheet's substream or a chart's, or
// nullptr where the catalogue does not know it there.
const RecordKind* recordKind(std::uint16_t id, bool inChart);
// The whole catalogue.
std::span<const RecordKind> recordCatalogue();

}  // namespace velumar::xls
