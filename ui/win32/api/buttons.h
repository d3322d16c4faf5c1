// The button kinds of the windows: the command button, the option button
// of a group and the frame that holds a group.
#pragma once

#include <functional>
#include <string>

#include "control.h"

namespace velumar::win32 {

// A push button that is never a default button, yet while it holds the
// focus it is drawn as one and takes Enter, as a focused command button
// does. Its access key (Alt and the letter after "&") presses it as a
// mouse click does: the focus first, then the click.
class CommandButton : public Control {
 public:
  CommandButton(HWND parent, const std::string& caption, const Place& place, int id, bool tabStop = true);
  std::function<void()> clicked;
  void notified(WORD code) override;
  bool isTabStop() const;

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// An option button: the first of its group starts the group. Only the
// selected button of a group is a tab stop, so that Tab enters the group
// there; the arrow keys move within it.
class OptionButton : public Control {
 public:
  OptionButton(HWND parent, const std::string& caption, const Place& place, int id, bool firstOfGroup);
  bool isSelected() const;
  void select();
  // The focus leaves the button for `to` (a window of any program, or none).
  std::function<void(HWND to)> focusLeaves;
  void notified(WORD code) override;

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The selected button of the group becomes its one tab stop.
  void moveTabStopOfGroup();
};

// A frame with its caption: only drawn, never focused.
class Frame : public Control {
 public:
  Frame(HWND parent, const std::string& caption, const Place& place, int id);
};

}  // namespace velumar::win32
