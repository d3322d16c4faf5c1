// What a top-level window asks of the window manager beyond what Qt's
// window flags say, on X11 where only the window's own properties say it.
#pragma once

class QWidget;

namespace velumar::ui {

// Keeps the window off the desktop's task bar without making it a tool
// window: on X11 a tool window is treated as a transient of the whole
// program and floats above its other windows. Call before it first shows;
// on platforms without such a mark it does nothing.
void keepOffTaskBar(QWidget* window);

// A window of fixed size with a title bar, its system menu and its close
// box: the window manager is asked to offer moving and closing it, and no
// resizing, minimising or maximising (Qt leaves resizing in, and its frame
// handles). Call after the window's flags are set, before it first shows.
void askForFixedFrame(QWidget* window);

}  // namespace velumar::ui
