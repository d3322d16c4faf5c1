#include "csv_sheet_maker.h"

#include <utility>

#include "csv_cells.h"
#include "spreadsheet.h"

namespace velumar::xls::csv_sheet {

CsvSheetMaker::CsvSheetMaker(std::shared_ptr<csv::CsvBytes> bytes, std::string shownPath, csv::TextEncoding encoding,
                             int year, std::uint16_t fontHeight, std::shared_ptr<const SheetLayout> layout,
                             std::shared_ptr<const SheetNumbers> numbers)
    : bytes_(std::move(bytes)),
      shownPath_(std::move(shownPath)),
      encoding_(encoding),
      year_(year),
      fontHeight_(fontHeight),
      layout_(std::move(layout)),
      numbers_(std::move(numbers)) {}

// Made to another size than counted: the file is not the one first read.
void CsvSheetMaker::changed() const {
  throw sheets::EngineError(sheets::Failure::SourceChanged, shownPath_, "it changed while read").markOfSource();
}

void CsvSheetMaker::make(const Put& put) const {
  // The file is let go again once made, whatever happens.
  struct Release {
    csv::CsvBytes& bytes;
    ~Release() { bytes.release(); }
  } release{*bytes_};
  std::uint64_t made = 0;
  SheetWriter sheet(year_, fontHeight_, *layout_, numbers_.get(), [&](std::span<const std::uint8_t> piece) {
    made += piece.size();
    if (made > layout_->size) changed();
    put(piece);
  });
  csv::forEachField(*bytes_, encoding_,
                    [&](long row, long column, std::u16string_view field) { sheet.add(row, column, field); });
  sheet.finish();
  if (made != layout_->size) changed();
}

// The copy's numbers are taken now, in the order a copy of the records
// would ask for them. Dates shifted and formulas' tokens are a copy's of
// records.
std::shared_ptr<const SheetMaker> CsvSheetMaker::copied(const CopyMaps& maps) const {
  if (numbers_ || maps.dayShift != 0 || !layout_->formulas.empty()) return nullptr;
  auto numbers = std::make_shared<SheetNumbers>();
  numbers->xfs.resize(kCellXfs + layout_->formats.size());
  for (std::size_t i = 0; i < numbers->xfs.size(); ++i) numbers->xfs[i] = static_cast<std::uint16_t>(i);
  if (maps.xf)
    for (std::uint16_t xf : layout_->xfsInOrder) numbers->xfs[xf] = maps.xf(xf);
  numbers->cellStrings = layout_->cellStrings;
  if (maps.sharedString)
    for (std::uint32_t& s : numbers->cellStrings) s = maps.sharedString(s);
  return std::make_shared<CsvSheetMaker>(bytes_, shownPath_, encoding_, year_, fontHeight_, layout_, std::move(numbers));
}

}  // namespace velumar::xls::csv_sheet
