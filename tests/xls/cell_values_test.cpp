// The values of a sheet's cells as a reference from another workbook sees
// them: a formula's text result in a STRING record that goes on in
// CONTINUE records, each opening with a flags byte of its own.
#include "cell_values.h"

#include <gtest/gtest.h>

#include "biff_ids.h"
#include "text_codec.h"

namespace velumar::xls {
namespace {

TEST(CellValues, AFormulasLongTextReadsWholeAcrossContinueRecords) {
  Bytes formula(20, 0);  // row 0, column 0; a text result: 0x00, then 0xFFFF in the last two bytes
  put16(formula, 12, 0xFFFF);
  push16(formula, 0);  // cce
  ContinuedWriter text(rid::kString, rid::kContinue);
  const std::u16string value = std::u16string(8000, u'a') + std::u16string(3000, u'字');
  Bytes head;
  push16(head, static_cast<std::uint16_t>(value.size()));
  head.push_back(0x01);
  text.whole(head);
  Bytes stored;
  for (char16_t c : value) push16(stored, c);
  text.characters(stored, true);
  Records sheet = {{rid::kBof, Bytes(16, 0)}, {rid::kFormula, formula}};
  for (Record& r : text.take()) sheet.push_back(std::move(r));
  sheet.push_back({rid::kEof, {}});
  ASSERT_GT(sheet.size(), 5u);

  const auto strings = SharedStringTable::read({{rid::kSst, Bytes(8, 0)}}, 0, nullptr);
  const CachedValue read = CellValues::read(sheet, strings).at(0, 0);
  EXPECT_EQ(read.kind, CachedValue::Kind::Text);
  EXPECT_EQ(read.text, utf8Of(value));
}

}  // namespace
}  // namespace velumar::xls
