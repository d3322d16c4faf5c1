#include "signal_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "job_ending.h"

namespace velumar::files {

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
      endJobsForExit();
      ::_exit(128 + signo);
    }).detach();
  });
}

}  // namespace velumar::files
