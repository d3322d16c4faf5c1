// A GDI font of the windows' face, "ＭＳ Ｐゴシック" in the Shift-JIS
// character set, in points at the screen's resolution; and the text width
// of a string in a font.
#pragma once

#include <windows.h>

#include <string>

namespace velumar::win32 {

class Font {
 public:
  Font(double points, bool bold);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  HFONT handle() const { return font_; }

 private:
  HFONT font_;
};

// The face of every font the windows set.
inline constexpr wchar_t kWindowsFace[] = L"ＭＳ Ｐゴシック";
// The windows' default font, for controls that set none of their own.
inline constexpr double kWindowDefaultPoints = 9;

// The extent of `text` drawn in `font`, in pixels.
SIZE textExtent(HFONT font, const std::wstring& text);

}  // namespace velumar::win32
