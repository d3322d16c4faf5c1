// Runs the gather job off the user-interface thread, so that the windows
// stay painted and the window manager's pings are answered while it works,
// and still no command, drop, close or key of the program's windows runs
// before it has finished.
#pragma once

#include <functional>

namespace velumar::ui {

// Runs `job` on a thread of its own and returns when it has finished,
// rethrowing what it threw. Meanwhile this thread serves paints, timers,
// the window system and calls that the job makes on it (runOnUiThread);
// user input to the program's windows is dropped and close requests are
// refused, except in a modal window that the job opens (its messages).
void runAsBackgroundJob(const std::function<void()>& job);

// Runs the call on the user-interface thread and returns once it has run
// (the job's host calls, see UiThreadHost).
void runOnUiThread(const std::function<void()>& call);

}  // namespace velumar::ui
