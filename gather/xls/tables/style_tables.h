// The workbook's formatting tables (fonts, number formats, XFs and their
// Excel 2007 extensions, styles, palette) and the merge of one workbook's
// formats into another's, as a sheet copy renumbers its cells' formats.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "biff_records.h"

namespace velumar::xls {

class StyleTables {
 public:
  // Finds the formatting block in the globals' records (from the first FONT
  // to the last formatting record in front of the sheets' BOUNDSHEETs, the
  // shared strings and the links), and a PALETTE wherever it stands (Apache
  // POI writes it straight behind BOF).
  // Throws FormatError when it does not parse.
  static StyleTables read(const Records& globals);

  // [begin, end) of the block in the records it was read from, for the
  // caller to replace.
  std::size_t begin() const { return begin_; }
  std::size_t end() const { return end_; }
  bool changed() const;  // anything added since read
  // The whole block: the records as read, with what was added behind the
  // records of its kind and the XFCRC and PALETTE brought up to date.
  Records write() const;
  // Where the globals hold the PALETTE when it stands outside the block,
  // and that record as it is to be written (the block then holds none).
  std::optional<std::size_t> paletteOutside() const { return paletteOutside_; }
  bool paletteChanged() const { return paletteChanged_; }
  Record paletteRecord() const;

  std::size_t fontCount() const { return fonts_.size(); }  // FONT records
  std::size_t xfCount() const { return xfs_.size(); }
  const Bytes& font(std::uint16_t index) const;  // FormatError for 4 and beyond the table
  const Bytes& xf(std::uint16_t index) const;
  // The number format string stored for an id, when there is one.
  std::optional<std::u16string> formatText(std::uint16_t id) const;
  // The colour (0xRRGGBB) a palette index 0-63 shows.
  std::uint32_t rgb(std::uint16_t icv) const;
  // A colour index the workbook uses outside its FONT and XF records (tab
  // colours, charts ...), which a merge must then not redefine.
  void keepColour(std::uint16_t icv);

 private:
  friend class StyleMerger;
  struct Format {
    std::uint16_t id;
    Bytes data;
    std::u16string text;
  };
  struct Style {
    Bytes data;
    std::optional<Bytes> ext;  // STYLEEXT
    std::uint16_t xf;
    bool builtIn;
    std::uint8_t builtInId, level;
    std::u16string name;
  };

  const Format* findFormat(std::uint16_t id) const;
  const Style* styleOf(std::uint16_t xf) const;
  const Style* builtInStyle(std::uint8_t id, std::uint8_t level) const;
  const Style* userStyle(const std::u16string& name) const;
  std::uint16_t addFont(const Bytes& data, std::uint16_t preferred);
  std::uint16_t addUserFormat(const Format& source);
  std::uint16_t addXf(const Bytes& data, const std::optional<Bytes>& ext, std::uint16_t preferred, bool shared);
  std::uint16_t addStyle(const Style& source, const Bytes& xfData, const std::optional<Bytes>& ext);
  std::uint16_t placeColour(std::uint32_t rgb);
  void markUsed(std::uint16_t icv);
  void readPalette(const Bytes& data);
  void indexFormat(std::size_t position);
  void indexStyle(std::size_t position);
  Records xfCrcRecord() const;

  Records block_;
  std::size_t begin_ = 0, end_ = 0;
  std::vector<Bytes> fonts_;
  std::vector<Format> formats_;
  std::vector<Bytes> xfs_;
  std::map<std::uint16_t, Bytes> xfExts_;  // XFEXT data by XF index
  std::vector<Style> styles_;
  std::array<std::uint32_t, 56> palette_{};
  bool hasPalette_ = false, paletteChanged_ = false;
  std::optional<std::size_t> paletteOutside_;
  bool crcStale_ = false;  // an XFCRC that did not match its XFs when read
  bool extensionsOutside_ = false;  // XFCRC or XFEXT behind the block
  std::size_t readFonts_ = 0, readFormats_ = 0, readXfs_ = 0, readStyles_ = 0;
  std::bitset<64> colourTaken_;
  std::unordered_map<std::string, std::uint16_t> fontIndex_, xfIndex_;
  // The first entry of each key, as a walk through the tables finds it, so
  // that a merge stays fast however many entries a file holds.
  std::unordered_map<std::uint16_t, std::size_t> formatById_;
  std::unordered_map<std::u16string, std::uint16_t> userFormatByText_;
  std::uint16_t highestUserFormat_ = 0;
  std::unordered_map<std::uint16_t, std::size_t> styleByXf_;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::size_t> builtInStyles_;  // (id, level of outline styles)
  std::unordered_map<std::u16string, std::size_t> userStyles_;                 // by folded name
};

// Maps one source workbook's formats into a target's as the copies ask for
// them, adding to the target what it lacks; identical entries are shared, and
// an index whose entry is the same in both stays. Throws LimitError past the
// format's limits (4,050 XFs, 510 FONT records, user formats 164-382),
// FormatError for an index the source does not have.
class StyleMerger {
 public:
  StyleMerger(StyleTables& target, const StyleTables& source) : target_(target), source_(source) {}
  std::uint16_t xf(std::uint16_t sourceXf);            // a cell XF: with its font, format, colours and parent style
  std::uint16_t font(std::uint16_t sourceFont);        // rich-text runs, chart fonts
  std::uint16_t format(std::uint16_t sourceFormatId);  // number format ids (charts)
  std::uint16_t colour(std::uint16_t sourceIcv);       // 8-63 through the palettes, others unchanged

 private:
  std::uint16_t styleXf(std::uint16_t sourceXf);
  Bytes renumberedXf(std::uint16_t sourceXf);
  std::optional<Bytes> renumberedExt(std::uint16_t sourceXf);

  StyleTables& target_;
  const StyleTables& source_;
  std::unordered_map<std::uint16_t, std::uint16_t> xfs_, styles_, fonts_, formats_, colours_;
};

// The CRC Excel keeps of the XF records' data in XFCRC.
std::uint32_t xfChecksum(const std::vector<Bytes>& xfs);

}  // namespace velumar::xls
