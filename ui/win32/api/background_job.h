// Runs the gather job off the user-interface thread, so that the windows
// stay painted and the system's and the window manager's messages are
// answered while it works, and still no command, drop, close or key of the
// program's windows runs before it has finished.
#pragma once

#include <functional>

#include "ui_thread_host.h"

namespace velumar::win32 {

// Runs `job` on a thread of its own and returns when it has finished,
// rethrowing what it threw. The job gets the way to run a call on this
// thread (for its host). Meanwhile this thread serves paints, the system
// and the job's calls; the user's input to the program's windows is
// dropped, except in a modal box that the job opens (its messages), and a
// window may still be moved by its title bar.
void runAsBackgroundJob(const std::function<void(const ui::OnUiThread&)>& job);

}  // namespace velumar::win32
