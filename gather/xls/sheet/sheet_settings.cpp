// Records of a sheet's own settings that name the workbook's palette or
// fonts: its window, its tab, its custom views, its phonetic text.
#include "record_renumbering.h"

namespace velumar::xls::renumber {

// WINDOW2's gridline colour (icvHdr), where the record is long enough to
// hold it: a chart sheet's WINDOW2 stops before it.
void window2(const CopyMaps& maps, Span d) {
  if (d.size() >= 8) colourAt(maps, d, 6);
}

// SHEETEXT: the tab colour, and with the optional part a second copy of it
// and a CFColor.
void sheetExt(const CopyMaps& maps, Span d) {
  colourBits(maps, d, 16, 4, 0);
  if (u32(d, 12) >= 0x28 && d.size() >= 40) {
    colourBits(maps, d, 20, 4, 0);
    cfColour(maps, d, 24);
  }
}

// USERSVIEWBEGIN: a custom view's gridline colour (icvHdr) behind its GUID,
// tab id and zoom.
void userSViewBegin(const CopyMaps& maps, Span d) {
  if (d.size() >= 26) colourAt(maps, d, 24);
}

// PHONETICINFO: the font of the sheet's phonetic text, then its ranges.
void phoneticInfo(const CopyMaps& maps, Span d) { fontAt(maps, d, 0); }

}  // namespace velumar::xls::renumber
