#include "office_losses.h"

#include <string>

#include "biff_ids.h"
#include "biff_records.h"
#include "compound_file.h"
#include "spreadsheet.h"

namespace velumar::xls {

namespace {

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// The streams the office writes afresh with what they meant: the workbook
// and the document's properties.
bool keptStream(const std::string& lowerName) {
  // Split where a letter would run on in the escape.
  static const char* const kKept[] = {"workbook", "\x05summaryinformation", "\x05" "documentsummaryinformation",
                                      "\x01" "compobj", "\x01ole"};
  for (const char* kept : kKept)
    if (lowerName == kept) return true;
  return false;
}

constexpr std::uint16_t kBuiltInName = 0x0020;  // NAME's fBuiltin
// BOUNDSHEET's dt, and a substream's BOF dt.
constexpr std::uint8_t kMacroSheet = 1, kChartSheet = 2, kVbModule = 6;
constexpr std::uint16_t kMacroSubstream = 0x0040, kChartSubstream = 0x0020;
constexpr std::uint16_t kDropDown = 0x0014;  // OBJ's ftCmo ot

unsigned partsOfStream(std::span<const std::uint8_t> stream) {
  unsigned parts = 0;
  bool inGlobals = true;
  for (std::size_t at = 0; at + 4 <= stream.size();) {
    const std::uint16_t id = u16(stream, at);
    const std::size_t size = u16(stream, at + 2);
    if (size > stream.size() - at - 4) break;
    const auto data = stream.subspan(at + 4, size);
    at += 4 + size;
    if (inGlobals) {
      if (id == rid::kName && data.size() >= 2 && (u16(data, 0) & kBuiltInName)) parts |= sheets::kBuiltInNames;
      if (id == rid::kBoundSheet && data.size() >= 6) {
        if (data[5] == kMacroSheet || data[5] == kVbModule) parts |= sheets::kMacros;
        if (data[5] == kChartSheet) parts |= sheets::kDrawings;
      }
      if (id == rid::kEof) inGlobals = false;
      continue;
    }
    // Every shape, picture, chart, note and control of a sheet has its OBJ;
    // a filter's drop-down buttons are the office's to make anew.
    if (id == rid::kNote || (id == rid::kObj && !(data.size() >= 6 && u16(data, 4) == kDropDown)))
      parts |= sheets::kDrawings;
    if (id == rid::kBof && data.size() >= 4) {
      if (u16(data, 2) == kMacroSubstream) parts |= sheets::kMacros;
      if (u16(data, 2) == kChartSubstream) parts |= sheets::kDrawings;
    }
  }
  return parts;
}

}  // namespace

unsigned partsTheOfficeLoses(std::span<const std::uint8_t> file) {
  if (!CompoundFile::looksLikeOne(file)) return 0;
  const CompoundFile container = CompoundFile::read(file);
  unsigned parts = 0;
  const Bytes* stream = nullptr;
  for (const CompoundEntry& e : container.root.children) {
    const std::string name = lowerCase(e.name);
    if (e.storage && name == "_vba_project_cur")
      parts |= sheets::kMacros;
    else if (e.storage || !keptStream(name))
      parts |= sheets::kOtherStreams;
    else if (name == "workbook")
      stream = &e.data;
  }
  if (!stream) return 0;
  return parts | partsOfStream(*stream);
}

}  // namespace velumar::xls
