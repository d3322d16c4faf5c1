// Keeps a top-level window off the desktop's task bar without making it a
// tool window: on X11 a tool window is treated as a transient of the whole
// program and floats above its other windows.
#pragma once

class QWidget;

namespace velumar::ui {

// Marks `window` as one with no task-bar button. Call before it first
// shows; on platforms without such a mark it does nothing.
void keepOffTaskBar(QWidget* window);

}  // namespace velumar::ui
