#include "live_offices.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "proc_readers.h"
#include "signal_cleanup.h"

namespace velumar::office {

namespace {

// Returns how many were running.
int endAllForExit() {
  liveOfficesMutex().lock();  // for good: the process is about to exit
  int running = 0;
  for (auto& [office, live] : liveOffices()) {
    if (live.pid > 0) {
      ++running;
      ::kill(-live.pid, SIGKILL);
      int status = 0;
      while (::waitpid(live.pid, &status, 0) < 0 && errno == EINTR) {
      }
      awaitGroupGone(live.pid, kKillWait);
      live.pid = -1;
    }
    // Its profile goes with the jobs' files (files::removeJobFilesForExit).
    removeSockets(live.sockets);
    live.sockets.clear();
  }
  return running;
}

}  // namespace

std::mutex& liveOfficesMutex() {
  static std::mutex m;
  return m;
}

std::map<const OfficeProcess*, LiveOffice>& liveOffices() {
  static std::map<const OfficeProcess*, LiveOffice> offices;
  return offices;
}

void endLiveOfficesOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] { files::onSignalEnd([] { endAllForExit(); }); });
}

void removeSockets(const std::vector<std::string>& sockets) {
  for (const auto& socket : sockets) {
    struct stat st {};
    if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
  }
}

}  // namespace velumar::office
