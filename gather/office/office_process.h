// One private office process: its own profile in a fresh folder, its own
// unguessable pipe, started for one job and ended with it. Internal to the
// office engine and its test kit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "office_application.h"
#include "office_pipes.h"
#include "private_folder.h"
#include "uno_runtime.h"

namespace velumar::office {

class OfficeProcess {
 public:
  // Starts the office and connects to it; throws
  // EngineError(EngineUnavailable), leaving nothing behind.
  explicit OfficeProcess(const OfficeOptions& options);
  // Ends the office if end() was not called.
  ~OfficeProcess();
  OfficeProcess(const OfficeProcess&) = delete;
  OfficeProcess& operator=(const OfficeProcess&) = delete;

  const css::uno::Reference<css::frame::XDesktop2>& desktop() const { return desktop_; }
  const css::uno::Reference<css::uno::XComponentContext>& context() const { return context_; }

  // Whether the office process is still there (it may have crashed or been
  // killed).
  bool running() const;

  // Asks the office to quit, waits a few seconds, then kills whatever is left
  // of its process group; reaps it, removes the profile folder and the pipe
  // sockets. Safe to call more than once; never throws.
  void end();

  // Marks a remote call in progress. While one is, a watchdog ends an
  // office that uses no processor time for OfficeOptions::stuckTimeout:
  // one that is stuck rather than busy. The call then fails as it would if
  // the office had died.
  class Call {
   public:
    explicit Call(OfficeProcess& office);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    OfficeProcess& office_;
  };

  const std::string& profileDir() const { return profileDir_; }
  // The same folder, to reach what the office wrote there.
  const files::PrivateFolder& profile() const { return *profile_; }
  // From starting the process to the first successful connection.
  std::chrono::milliseconds startDuration() const { return startDuration_; }

 private:
  void spawn(const std::string& pipeName);
  void connect(const std::string& pipeName, std::chrono::milliseconds timeout);
  void killAndReap();
  void removeFiles();
  void watch(std::chrono::milliseconds stuckTimeout);
  void stopWatching();
  void publish();  // what the registry of live offices knows of this office

  std::unique_ptr<files::PrivateFolder> profile_;
  std::string profileDir_;
  std::unique_ptr<PipePlace> pipes_;
  std::vector<std::string> pipePaths_;  // where the pipe the job connects to may be
  std::vector<std::string> sockets_;    // pipe sockets of the office, to remove
  pid_t pid_ = -1;                    // the process group's leader
  bool reaped_ = false;
  bool ended_ = false;
  std::chrono::milliseconds startDuration_{0};
  css::uno::Reference<css::uno::XComponentContext> context_;
  css::uno::Reference<css::frame::XDesktop2> desktop_;

  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  int calls_ = 0;                  // remote calls in progress
  unsigned long callsStarted_ = 0;  // tells one call from the next
  bool watchEnded_ = false;
  std::thread watchdog_;
};

// The application of a job on an office started for it.
std::unique_ptr<sheets::Application> applicationOn(std::unique_ptr<OfficeProcess> office);

}  // namespace velumar::office
