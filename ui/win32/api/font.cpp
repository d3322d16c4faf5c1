#include "font.h"

#include <cmath>

namespace velumar::win32 {

Font::Font(double points, bool bold) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  LOGFONTW face{};
  // A negative height is the character height, as a point size gives it.
  face.lfHeight = -static_cast<LONG>(std::lround(points * dpi / 72.0));
  face.lfWeight = bold ? FW_BOLD : FW_NORMAL;  // 700 and 400
  face.lfCharSet = SHIFTJIS_CHARSET;
  face.lfOutPrecision = OUT_DEFAULT_PRECIS;
  face.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  face.lfQuality = DEFAULT_QUALITY;
  face.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  wcsncpy(face.lfFaceName, kWindowsFace, LF_FACESIZE - 1);
  font_ = CreateFontIndirectW(&face);
}

Font::~Font() { DeleteObject(font_); }

SIZE textExtent(HFONT font, const std::wstring& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

}  // namespace velumar::win32
