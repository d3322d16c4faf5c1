// Labels that size themselves to their caption, with or without a single
// border, and an image box that shows an icon at its own size.
#pragma once

#include <string>

#include "control.h"

namespace velumar::win32 {

class Label : public Control {
 public:
  enum class Align { Left, Right };
  Label(HWND parent, const std::string& caption, const Place& place, int id, bool bordered = false,
        Align align = Align::Left);
  // The new caption; the label's width and height follow it and its font,
  // its left and top stay.
  void setCaption(const std::string& caption);
  // Sizes the label to its caption as it stands, in its font.
  void fitToCaption();
};

class ImageBox : public Control {
 public:
  ImageBox(HWND parent, const Place& place, int id);
  void setIcon(HICON icon);
  HICON icon() const;
};

}  // namespace velumar::win32
