#include "sheet_list.h"

#include <algorithm>
#include <stdexcept>

namespace velumar::xls {

Records WorkbookSheet::records() const {
  if (!maker) return readRecords(stream);
  Bytes made;
  maker->appendTo(made);
  return readRecords(made);
}

std::optional<std::size_t> SheetList::indexOf(SheetId id) const {
  if (id >= slotOf_.size() || slotOf_[id] == kNoSlot) return std::nullopt;
  const std::size_t s = slotOf_[id];
  return s < gapBegin_ ? s : s - gapSize();
}

std::size_t SheetList::checked(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("no sheet at that place");
  return i;
}

void SheetList::insert(std::size_t position, WorkbookSheet&& sheet) {
  if (position > size()) throw std::out_of_range("no such place for a sheet");
  moveGapTo(position);
  if (gapSize() == 0) widenGap();
  slots_[gapBegin_] = std::make_unique<WorkbookSheet>(std::move(sheet));
  placed(gapBegin_);
  ++gapBegin_;
}

void SheetList::placed(std::size_t s) {
  const SheetId id = slots_[s]->id;
  if (id >= slotOf_.size()) slotOf_.resize(std::max<std::size_t>(id + 1, 2 * slotOf_.size()), kNoSlot);
  slotOf_[id] = s;
}

// The sheets between the gap and `position` go to the gap's other side.
void SheetList::moveGapTo(std::size_t position) {
  while (gapBegin_ > position) {
    --gapBegin_;
    --gapEnd_;
    slots_[gapEnd_] = std::move(slots_[gapBegin_]);
    placed(gapEnd_);
  }
  while (gapBegin_ < position) {
    slots_[gapBegin_] = std::move(slots_[gapEnd_]);
    placed(gapBegin_);
    ++gapBegin_;
    ++gapEnd_;
  }
}

// As many empty slots again as there are sheets, so that the slots are
// renumbered only each time the list doubles.
void SheetList::widenGap() {
  const std::size_t more = std::max<std::size_t>(8, size());
  std::vector<std::unique_ptr<WorkbookSheet>> wider(slots_.size() + more);
  std::move(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(gapBegin_), wider.begin());
  std::move(slots_.begin() + static_cast<std::ptrdiff_t>(gapEnd_), slots_.end(),
            wider.begin() + static_cast<std::ptrdiff_t>(gapEnd_ + more));
  slots_ = std::move(wider);
  gapEnd_ += more;
  for (std::size_t s = gapEnd_; s < slots_.size(); ++s) placed(s);
}

}  // namespace velumar::xls
