// A CSV file's sheet made again from the file each time it is written,
// never held: what the first pass learnt of it, and the numbers a copy
// gives it. Internal to the CSV workbook's files.
#pragma once

#include <memory>
#include <string>

#include "csv_sheet_writer.h"
#include "sheet_maker.h"

namespace velumar::xls::csv_sheet {

class CsvSheetMaker final : public SheetMaker {
 public:
  CsvSheetMaker(std::shared_ptr<csv::CsvBytes> bytes, std::string shownPath, csv::TextEncoding encoding, int year,
                std::uint16_t fontHeight, std::shared_ptr<const SheetLayout> layout,
                std::shared_ptr<const SheetNumbers> numbers = {});
  std::uint64_t size() const override { return layout_->size; }
  void make(const Put& put) const override;
  std::shared_ptr<const SheetMaker> copied(const CopyMaps& maps) const override;

 private:
  std::shared_ptr<csv::CsvBytes> bytes_;
  std::string shownPath_;
  csv::TextEncoding encoding_;
  int year_;
  std::uint16_t fontHeight_;
  std::shared_ptr<const SheetLayout> layout_;
  std::shared_ptr<const SheetNumbers> numbers_;

  [[noreturn]] void changed() const;
};

}  // namespace velumar::xls::csv_sheet
