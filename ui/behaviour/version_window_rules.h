// What the version window shows and where, and when it comes back by
// itself, whatever draws it.
#pragma once

#include <string>

namespace velumar::ui {

// The name label's text: the executable's file name without its folder and
// without its extension ("C:\Tools\Velumar.exe" gives "Velumar").
std::string programNameOf(const std::string& executablePath);

// The two notice lines of the maker, under the name and the version.
inline constexpr char kFirstNoticeLine[] = "このソフトは無料です";
inline constexpr char kSecondNoticeLine[] = "転載自由・無保証";

// The version label's text: "Ver." then major, ".", minor and revision,
// with nothing between the last two: 1, 0, 0 give "Ver.1.00".
std::string versionCaption(int major, int minor, int revision);

// The version label's left edge once both labels have sized themselves:
// its right edge lines up with the name label's.
inline int versionLabelLeft(int titleLeft, int titleWidth, int versionWidth) {
  return titleWidth + titleLeft - versionWidth;
}

// The window has no task-bar button: minimised while no other window of
// the program is open, nothing could bring it back, and the program would
// go on with nothing on the screen. So then it is shown again, for the
// user to close: the program ends when its last window closes.
inline bool versionWindowComesBack(bool minimised, bool otherWindowOpen) { return minimised && !otherWindowOpen; }

}  // namespace velumar::ui
