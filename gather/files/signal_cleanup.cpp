#include "signal_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gather_messages.h"
#include "job_files.h"
#include "owned_fd.h"

namespace velumar::files {

namespace {

std::mutex& hooksMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> all;
  return all;
}

std::atomic<int> jobsInWork{0};

[[noreturn]] void endEverything(int signo) {
  // Held until the exit: no job makes, renames or removes a file after this,
  // and no engine adds a hook.
  holdJobFilesForExit();
  hooksMutex().lock();
  for (const auto& endForExit : hooks()) endForExit();
  const JobFilesAtExit files = removeJobFilesForExit();
  // Whatever the job had come to: nothing of it is left but a saved target.
  if (jobInWork()) {
    std::string text = messages::kErrorTitle + ": " + messages::interrupted(files.targetReplaced) + "\n";
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    (void)writeAll(STDERR_FILENO, text);
  }
  ::_exit(128 + signo);
}

}  // namespace

void onSignalEnd(std::function<void()> endForExit) {
  std::lock_guard lock(hooksMutex());
  hooks().push_back(std::move(endForExit));
}

JobInWork::JobInWork() {
  startJobFiles();
  ++jobsInWork;
}

JobInWork::~JobInWork() { --jobsInWork; }

bool jobInWork() { return jobsInWork > 0; }

void endJobsOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);  // a closed output is reported by write(), and the job goes on
    sigset_t ending;
    ::sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&ending, s);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::thread([ending] {
      int signo = 0;
      while (::sigwait(&ending, &signo) != 0) {
      }
      endEverything(signo);
    }).detach();
  });
}

}  // namespace velumar::files
