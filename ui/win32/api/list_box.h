// A list box of one selected entry at most, its entries in the order they
// were added, that takes files dropped from the file manager.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "control.h"

namespace velumar::win32 {

class ListBox : public Control {
 public:
  ListBox(HWND parent, const Place& place, int id);

  int count() const;
  std::string itemText(int index) const;
  void setItemText(int index, const std::string& text);
  void append(const std::vector<std::string>& texts);
  void remove(int index);
  void clear();
  // The selected entry, or -1; -1 selects none.
  int selected() const;
  void select(int index);

  // Files dropped on the list: their full paths, in the order of the data.
  std::function<void(const std::vector<std::string>&)> dropped;

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // Wide enough to scroll to the end of the longest entry.
  void widenFor(const std::wstring& text);
  int widest_ = 0;
};

}  // namespace velumar::win32
