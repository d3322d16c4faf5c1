#include "job_ending.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "console_text.h"
#include "gather_messages.h"
#include "job_files.h"
#include "signal_cleanup.h"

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

}  // namespace

void endJobsForExit() {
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
    writeText(StandardStream::Error, text);
  }
}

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

}  // namespace velumar::files
