#include "office_process.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <rtl/digest.h>

#include "counted_bridge.h"
#include "job_files.h"
#include "live_offices.h"
#include "office_profile.h"
#include "owned_fd.h"
#include "proc_readers.h"

namespace velumar::office {

using sheets::EngineError;
using sheets::Failure;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kQuitWait = 5s;        // for the office to end after terminate()
constexpr auto kConnectRetry = 10ms;  // between attempts to reach a starting office
constexpr int kRestartStatus = 81;    // the office asks to be started again
// Less free space than this in the temporary folder explains a failed start.
constexpr unsigned long long kStartSpace = 16ull << 20;

bool lowOnSpace(const std::string& folder) {
  struct statvfs fs {};
  return ::statvfs(folder.c_str(), &fs) == 0 &&
         static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kStartSpace;
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  const files::OwnedFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::read(fd.get(), raw.data() + got, bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < bytes) return {};
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  return hex;
}

// The office names its single-instance pipe by the MD5 digest of its
// profile's URL in UTF-16, each byte in hex without a leading zero.
std::string profileDigest(const OUString& url) {
  sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
  if (rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength() * sizeof(sal_Unicode)), digest,
                     sizeof digest) != rtl_Digest_E_None)
    return {};
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (sal_uInt8 byte : digest) {
    if (byte >> 4) hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

}  // namespace

OfficeProcess::OfficeProcess(const OfficeOptions& options) {
  const std::string pipeName = randomHex(16);
  if (pipeName.empty()) throw EngineError(Failure::EngineUnavailable, {}, "no random source");
  // An exit on a signal ends every office of this process.
  endLiveOfficesOnSignals();
  {
    std::lock_guard lock(liveOfficesMutex());
    profile_ = std::make_unique<files::PrivateFolder>(options.profilePrefix);
    if (!seedProfile(*profile_)) {
      const bool full = errno == ENOSPC || errno == EDQUOT;
      throw EngineError(full ? Failure::NoTempSpace : Failure::EngineUnavailable, {},
                        std::string("cannot make the office profile: ") + std::strerror(errno));
    }
    profileDir_ = profile_->path();
    pipes_ = std::make_unique<PipePlace>(profileDir_);
    // Its pipes, known before they exist, so that a start that fails
    // half-way leaves none behind either: the one of the job, and its own
    // for a second start on its profile, named after the profile.
    pipePaths_ = pipes_->pathsOf(pipeName);
    sockets_ = pipePaths_;
    if (const std::string digest = profileDigest(fileUrl(profileDir_)); !digest.empty())
      for (const auto& path : pipes_->pathsOf("SingleOfficeIPC_" + digest)) sockets_.push_back(path);
    liveOffices()[this] = {-1, sockets_};
  }
  files::recordSockets(profileDir_, sockets_);
  try {
    spawn(pipeName);
    connect(pipeName, options.startTimeout);
    watchdog_ = std::thread([this, timeout = options.stuckTimeout] { watch(timeout); });
  } catch (const EngineError& e) {
    // An office that cannot write its profile ends while starting.
    const bool full = e.failure() == Failure::EngineUnavailable && lowOnSpace(profileDir_);
    end();
    if (full) throw EngineError(Failure::NoTempSpace, {}, e.what());
    throw;
  } catch (...) {
    end();
    throw;
  }
}

OfficeProcess::~OfficeProcess() { end(); }

void OfficeProcess::publish() {
  std::lock_guard lock(liveOfficesMutex());
  auto& live = liveOffices()[this];
  live.pid = reaped_ ? -1 : pid_;
  live.sockets = sockets_;
}

void OfficeProcess::connect(const std::string& pipeName, std::chrono::milliseconds timeout) {
  const auto started = Clock::now();
  const auto deadline = started + timeout;
  bool restarted = false;
  for (;;) {
    if (!running()) {
      // On a profile it has not seen, the office sets it up, exits with 81
      // and expects to be started again (its launcher would do that).
      siginfo_t info{};
      const bool setUp = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_code == CLD_EXITED && info.si_status == kRestartStatus;
      if (!setUp || restarted) throw EngineError(Failure::EngineUnavailable, {}, "the office ended while starting");
      killAndReap();
      restarted = true;
      spawn(pipeName);
      continue;
    }
    try {
      context_ = connectToOffice(pipePaths_);
      break;
    } catch (const css::connection::NoConnectException&) {
      // not listening yet
    } catch (const css::uno::Exception& e) {
      throw EngineError(Failure::EngineUnavailable, {}, toUtf8(e.Message));
    }
    if (Clock::now() >= deadline) throw EngineError(Failure::EngineUnavailable, {}, "the office did not answer");
    std::this_thread::sleep_for(kConnectRetry);
  }
  startDuration_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  try {
    desktop_ = css::frame::Desktop::create(context_);
  } catch (const css::uno::Exception& e) {
    throw EngineError(Failure::EngineUnavailable, {}, toUtf8(e.Message));
  }
  // Both of its pipes exist by now.
  const auto held = socketsOfGroup(pid_);
  sockets_.insert(sockets_.end(), held.begin(), held.end());
  publish();
  files::recordSockets(profileDir_, held);
}

bool OfficeProcess::running() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  // WNOWAIT: an ended leader stays a zombie, so its group id cannot be
  // reused before killAndReap() is done with it.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

void OfficeProcess::end() {
  if (ended_) return;
  ended_ = true;
  stopWatching();
  if (desktop_.is() && running()) {
    // terminate() is a remote call that a hung office might never answer:
    // make it on a thread of its own and stop waiting after a while.
    auto desktop = desktop_;
    auto refused = std::make_shared<std::atomic<bool>>(false);
    std::thread quitter([desktop, refused] {
      try {
        if (!desktop->terminate()) *refused = true;
      } catch (...) {
        // the office ended during the call: the connection went with it
      }
    });
    const auto deadline = Clock::now() + kQuitWait;
    while (running() && !*refused && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    killAndReap();  // kill also unblocks the call, which then throws
    quitter.join();
  } else {
    killAndReap();
  }
  desktop_.clear();
  context_.clear();
  removeFiles();
}

void OfficeProcess::killAndReap() {
  if (pid_ <= 0 || reaped_) return;
  {
    // Not at once with an exit on a signal, which kills and reaps too.
    std::lock_guard live(liveOfficesMutex());
    // Whatever is left of the group, e.g. an office whose launcher has ended.
    if (liveOffices()[this].pid > 0) ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    liveOffices()[this].pid = -1;
  }
  // The others are not our children.
  awaitGroupGone(pid_, kKillWait);
}

void OfficeProcess::removeFiles() {
  removeSockets(sockets_);
  profile_.reset();
  std::lock_guard live(liveOfficesMutex());
  liveOffices().erase(this);
}

}  // namespace velumar::office
