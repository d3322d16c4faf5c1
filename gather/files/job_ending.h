// What every system's ending of a process does once it is decided
// (signal_cleanup.cpp, windows/signal_cleanup.cpp): whatever the engines
// run is ended, every file the jobs made goes, and the interruption of a
// job in work is reported.
#pragma once

namespace velumar::files {

// Runs the hooks of onSignalEnd, removes the jobs' files and writes the
// interruption message on standard error where a job was interrupted. Takes
// the registries for good: call it only right before the process exits.
void endJobsForExit();

}  // namespace velumar::files
