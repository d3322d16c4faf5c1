// When the version window comes back by itself. It has no task-bar button:
// minimised while no other window of the program is open, nothing could
// bring it back, and the program would go on with nothing on the screen.
// So then it is shown again, for the user to close: the program ends when
// its last window closes.
#pragma once

namespace velumar::ui {

inline bool versionWindowComesBack(bool minimised, bool otherWindowOpen) { return minimised && !otherWindowOpen; }

}  // namespace velumar::ui
