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

std::vector<std::function<bool()>>& hooks() {
  static std::vector<std::function<bool()>> all;
  return all;
}

std::atomic<int> jobsInWork{0};

}  // namespace

void endJobsForExit() {
  // Held until the exit: no job makes, renames or removes a file after this,
  // and no engine adds a hook.
  holdJobFilesForExit();
  hooksMutex().lock();
  bool ended = false;
  for (const auto& endForExit : hooks()) ended = endForExit() || ended;
  const JobFilesAtExit files = removeJobFilesForExit();
  if (jobInWork() && (ended || files.filesMade || files.targetReplaced)) {
    std::string text = messages::kErrorTitle + ": " + messages::interrupted(files.targetReplaced) + "\n";
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    writeText(StandardStream::Error, text);
  }
}

void onSignalEnd(std::function<bool()> endForExit) {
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
