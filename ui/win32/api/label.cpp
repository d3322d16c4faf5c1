#include "label.h"

#include "font.h"
#include "wide_paths.h"

namespace velumar::win32 {

Label::Label(HWND parent, const std::string& caption, const Place& place, int id, bool bordered, Align align) {
  // SS_NOPREFIX: an "&" in a caption (an executable's name) is shown as it is.
  create(parent, L"STATIC", caption,
         (align == Align::Right ? SS_RIGHT : SS_LEFT) | SS_NOPREFIX | (bordered ? WS_BORDER : 0), 0, place, id);
}

void Label::setCaption(const std::string& caption) {
  setText(caption);
  fitToCaption();
}

void Label::fitToCaption() {
  const SIZE text = textExtent(font(), windows::wideOf(this->text()));
  // The border lies around the text.
  RECT outer{0, 0, text.cx, text.cy};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(hwnd(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd(), GWL_EXSTYLE)));
  const Place at = place();
  setPlace({at.left, at.top, outer.right - outer.left, outer.bottom - outer.top});
}

ImageBox::ImageBox(HWND parent, const Place& place, int id) {
  // At the icon's own size, not stretched to the box.
  create(parent, L"STATIC", "", SS_ICON | SS_REALSIZEIMAGE, 0, place, id);
}

void ImageBox::setIcon(HICON icon) {
  const Place at = place();
  SendMessageW(hwnd(), STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  setPlace(at);  // a static control sizes itself to the icon
}

HICON ImageBox::icon() const { return reinterpret_cast<HICON>(SendMessageW(hwnd(), STM_GETICON, 0, 0)); }

}  // namespace velumar::win32
