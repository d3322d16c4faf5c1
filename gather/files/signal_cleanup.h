// The end of a job's process on SIGINT, SIGTERM or SIGHUP: whatever the
// engines run is ended, every file the jobs made is removed.
#pragma once

#include <functional>

namespace velumar::files {

// SIGINT, SIGTERM and SIGHUP run every hook given to onSignalEnd, remove
// every file the jobs made (job_files.h) and exit with 128 + the signal's
// number, with the interruption message on standard error while a job is
// in work (JobInWork); SIGPIPE is ignored. Call first thing in main, before
// any thread exists: the signals are blocked in the calling thread, whose
// mask every later thread inherits, and taken by a thread of their own, so
// the cleanup runs outside signal context.
void endJobsOnSignals();

// Adds what an engine ends on such a signal (its helper processes and their
// files), before the jobs' files go. The hook must not wait for a job's
// thread. Hooks are never removed: the engine keeps its own registry of
// what is live.
void onSignalEnd(std::function<void()> endForExit);

// A job in work, from its making to its end: a signal meanwhile reports the
// interruption. Without one (a window waiting for its user, with an office
// started ahead) a signal ends the process without a word.
class JobInWork {
 public:
  JobInWork();
  ~JobInWork();
  JobInWork(const JobInWork&) = delete;
  JobInWork& operator=(const JobInWork&) = delete;
};
bool jobInWork();

}  // namespace velumar::files
