#include "office_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>

#include "counted_bridge.h"

extern char** environ;

namespace velumar::office {

using sheets::EngineError;
using sheets::Failure;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kQuitWait = 5s;       // for the office to end after terminate()
constexpr auto kKillWait = 2s;       // for a killed office to be gone
constexpr auto kConnectRetry = 10ms;  // between attempts to reach a starting office
constexpr int kRestartStatus = 81;    // the office asks to be started again

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::read(fd, raw.data() + got, bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < bytes) return {};
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : raw) {
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  return hex;
}

// What the profile is seeded with depends on the installed office; read once.
struct OfficeFacts {
  std::string buildId;  // e.g. "40(Build:2)"
  std::string version;  // e.g. "7.4"
};

const OfficeFacts& officeFacts() {
  static OfficeFacts facts;
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string program = kOfficeProgramDir;
    std::istringstream versionrc(readFile(program + "/versionrc"));
    for (std::string line; std::getline(versionrc, line);)
      if (line.rfind("buildid=", 0) == 0) facts.buildId = line.substr(8);
    // The product version is only in the configuration data.
    const std::string xcd = readFile(program + "/../share/registry/main.xcd");
    const std::string key = "<prop oor:name=\"ooSetupVersion\">";
    const auto at = xcd.find(key);
    if (at != std::string::npos) {
      const auto open = xcd.find("<value>", at);
      const auto close = xcd.find("</value>", at);
      if (open != std::string::npos && close != std::string::npos && open < close && open - at < 80)
        facts.version = xcd.substr(open + 7, close - open - 7);
    }
  });
  return facts;
}

std::string xcuProp(const std::string& path, const std::string& name, const std::string& value) {
  return "<item oor:path=\"" + path + "\"><prop oor:name=\"" + name + "\" oor:op=\"fuse\"><value>" + value +
         "</value></prop></item>\n";
}

// Settings that make a fresh profile start like a used one and keep the
// office from writing anything beside the documents.
std::string registryModifications(const OfficeFacts& facts) {
  std::string items;
  const std::string common = "/org.openoffice.Office.Common";
  // The first start of a profile copies preset user data and runs the
  // installation steps; the first start of a version runs graphics render
  // tests (about 0.9 s). Mark both as done.
  items += xcuProp("/org.openoffice.Setup/Office", "ooSetupInstCompleted", "true");
  if (!facts.buildId.empty())
    items += xcuProp("/org.openoffice.Setup/Office", "LastCompatibilityCheckID", facts.buildId);
  if (!facts.version.empty()) items += xcuProp("/org.openoffice.Setup/Product", "ooSetupLastVersion", facts.version);
  items += xcuProp(common + "/Misc", "FirstRun", "false");
  items += xcuProp(common + "/Misc", "ShowTipOfTheDay", "false");
  items += xcuProp(common + "/Misc", "UseOpenCL", "false");
  // No lock files beside the documents: none of ours may look like a
  // foreign lock, and a killed office must leave nothing behind.
  items += xcuProp(common + "/Misc", "UseLocking", "false");
  items += xcuProp(common + "/Misc", "UseDocumentSystemFileLocking", "false");
  items += xcuProp(common + "/Misc", "UseDocumentOOoLockFile", "false");
  // No autosave, backup copies or recovery data.
  items += xcuProp(common + "/Save/Document", "AutoSave", "false");
  items += xcuProp(common + "/Save/Document", "CreateBackup", "false");
  items += xcuProp(common + "/Save/Document", "WarnAlienFormat", "false");
  items += xcuProp("/org.openoffice.Office.Recovery/RecoveryInfo", "Enabled", "false");
  items += xcuProp("/org.openoffice.Office.Recovery/AutoSave", "Enabled", "false");
  // No macro of a document ever runs.
  items += xcuProp(common + "/Security/Scripting", "MacroSecurityLevel", "3");
  items += xcuProp(common + "/Security/Scripting", "DisableMacrosExecution", "true");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n" +
         items + "</oor:items>\n";
}

// A fresh profile folder (mode 0700) in the temporary folder, seeded so that
// the office does not restart itself on first use (exit code 81).
std::string makeProfile(const std::string& prefix) {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  std::string pattern = (temp / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return {};
  const std::string dir = pattern;
  const OfficeFacts& facts = officeFacts();
  bool ok = ::mkdir((dir + "/user").c_str(), 0700) == 0 && ::mkdir((dir + "/user/extensions").c_str(), 0700) == 0 &&
            ::mkdir((dir + "/tmp").c_str(), 0700) == 0 &&
            writeFile(dir + "/user/registrymodifications.xcu", registryModifications(facts));
  // The extension cache matches this build: no cleaning, no restart.
  if (ok && !facts.buildId.empty()) ok = writeFile(dir + "/user/extensions/buildid", facts.buildId);
  if (!ok) {
    fs::remove_all(dir, ec);
    return {};
  }
  return dir;
}

std::string processGroupOf(const std::string& statText) {
  // pid (comm) state ppid pgrp ...; comm may hold spaces and parentheses.
  const auto close = statText.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(statText.substr(close + 1));
  std::string state, ppid, pgrp;
  rest >> state >> ppid >> pgrp;
  return pgrp;
}

// The processor time a process has used so far, in clock ticks; -1 when it
// cannot be read.
long long cpuTicks(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  std::istringstream rest(stat.substr(close + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i) rest >> skipped;
  long long user = 0, system = 0;
  rest >> user >> system;
  return rest ? user + system : -1;
}

// Whether a process of the group is still running (not just a zombie).
bool groupRunning(pid_t group) {
  const std::string wanted = std::to_string(group);
  bool found = false;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = readFile("/proc/" + pid + "/stat");
      if (processGroupOf(stat) != wanted) continue;
      const auto close = stat.rfind(')');
      const char state = close + 2 < stat.size() ? stat[close + 2] : 'X';
      if (state != 'Z' && state != 'X') {
        found = true;
        break;
      }
    }
    ::closedir(proc);
  }
  return found;
}

// The paths of the Unix sockets held open by the processes of a group: the
// office's pipes, to be removed in case it cannot remove them itself.
std::vector<std::string> socketsOfGroup(pid_t group) {
  std::set<std::string> inodes;
  const std::string wanted = std::to_string(group);
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (processGroupOf(readFile("/proc/" + pid + "/stat")) != wanted) continue;
      const std::string fdDir = "/proc/" + pid + "/fd";
      if (DIR* fds = ::opendir(fdDir.c_str())) {
        while (dirent* fd = ::readdir(fds)) {
          char target[128];
          const ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
          if (n <= 0) continue;
          const std::string link(target, static_cast<size_t>(n));
          if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
        }
        ::closedir(fds);
      }
    }
    ::closedir(proc);
  }
  std::vector<std::string> paths;
  std::istringstream table(readFile("/proc/net/unix"));
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, path;
    fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (!path.empty() && path[0] == '/' && inodes.count(inode) &&
        fs::path(path).filename().string().rfind("OSL_PIPE_", 0) == 0)
      paths.push_back(path);
  }
  return paths;
}

}  // namespace

OfficeProcess::OfficeProcess(const OfficeOptions& options) {
  const std::string pipeName = randomHex(16);
  if (pipeName.empty()) throw EngineError(Failure::EngineUnavailable, {}, "no random source");
  // Its pipe, known before it exists, so that a start that fails half-way
  // leaves none behind either.
  sockets_.push_back("/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName);
  profileDir_ = makeProfile(options.profilePrefix);
  if (profileDir_.empty()) throw EngineError(Failure::EngineUnavailable, {}, "cannot make the office profile");
  try {
    spawn(pipeName);
    connect(pipeName, options.startTimeout);
    watchdog_ = std::thread([this, timeout = options.stuckTimeout] { watch(timeout); });
  } catch (...) {
    end();
    throw;
  }
}

OfficeProcess::~OfficeProcess() { end(); }

void OfficeProcess::spawn(const std::string& pipeName) {
  // The office itself rather than its launcher, so that it can be tied to
  // this process: if Velumar dies, its office dies with it.
  const std::string program = std::string(kOfficeProgramDir) + "/soffice.bin";
  const std::string profileUrl = toUtf8(fileUrl(profileDir_));
  std::vector<std::string> args = {
      program,       "--headless",   "--invisible",
      "--norestore", "--nologo",     "--nodefault",
      "--nolockcheck", "--accept=pipe,name=" + pipeName + ";urp;",
      "-env:UserInstallation=" + profileUrl,
  };
  // The office's own temporary files go into the profile folder and vanish
  // with it, also when the office has to be killed.
  std::vector<std::string> env;
  std::map<std::string, std::string> locale;  // LC_ALL, LC_CTYPE, LANG as inherited
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "TMPDIR") continue;
    if (name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG") locale[name] = entry.substr(name.size() + 1);
    env.push_back(entry);
  }
  env.push_back("TMPDIR=" + profileDir_ + "/tmp");
  // The office converts file names by its character type locale: without
  // UTF-8 there it cannot reach a file of a Japanese name.
  const auto utf8 = [](std::string v) {
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  };
  const std::string ctype = !locale["LC_ALL"].empty()     ? locale["LC_ALL"]
                            : !locale["LC_CTYPE"].empty() ? locale["LC_CTYPE"]
                                                          : locale["LANG"];
  if (!utf8(ctype)) {
    const std::string replaced = locale["LC_ALL"].empty() ? "LC_CTYPE" : "LC_ALL";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(replaced + "=", 0) == 0; });
    env.push_back(replaced + "=C.UTF-8");
  }

  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  long maxFd = ::sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw EngineError(Failure::EngineUnavailable, {}, "fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Its own process group, so
    // that it can be ended as a whole; umask 077 so that its pipe socket is
    // reachable only by this user; no terminal, none of our descriptors.
    ::setpgid(0, 0);
    ::umask(077);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
      for (int fd = 3; fd < maxFd; ++fd) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here: whichever runs first
  pid_ = pid;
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
      reaped_ = false;
      restarted = true;
      spawn(pipeName);
      continue;
    }
    try {
      context_ = connectToOffice(pipeName);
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
}

bool OfficeProcess::running() const {
  if (pid_ <= 0 || reaped_) return false;
  siginfo_t info{};
  // WNOWAIT: an ended leader stays a zombie, so its group id cannot be
  // reused before killAndReap() is done with it.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

OfficeProcess::Call::Call(OfficeProcess& office) : office_(office) {
  std::lock_guard lock(office_.watchMutex_);
  ++office_.calls_;
  ++office_.callsStarted_;
  office_.watchWake_.notify_one();
}

OfficeProcess::Call::~Call() {
  std::lock_guard lock(office_.watchMutex_);
  --office_.calls_;
}

void OfficeProcess::watch(std::chrono::milliseconds stuckTimeout) {
  const auto interval = std::clamp<std::chrono::milliseconds>(stuckTimeout / 4, 10ms, 250ms);
  std::unique_lock lock(watchMutex_);
  unsigned long seenCall = 0;
  long long seenTicks = -1;
  auto quietSince = Clock::now();
  while (!watchEnded_) {
    if (calls_ == 0) {
      watchWake_.wait(lock, [this] { return watchEnded_ || calls_ > 0; });
      continue;
    }
    const long long ticks = cpuTicks(pid_);
    const auto now = Clock::now();
    if (callsStarted_ != seenCall || ticks != seenTicks) {
      seenCall = callsStarted_;
      seenTicks = ticks;
      quietSince = now;
    } else if (now - quietSince >= stuckTimeout) {
      // The blocked call returns as soon as the connection is gone. The
      // group cannot be another's yet: end() reaps its leader only after
      // this thread has stopped.
      ::kill(-pid_, SIGKILL);
      return;
    }
    watchWake_.wait_for(lock, interval);
  }
}

void OfficeProcess::stopWatching() {
  {
    std::lock_guard lock(watchMutex_);
    watchEnded_ = true;
  }
  watchWake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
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
  // Whatever is left of the group, e.g. an office whose launcher has ended.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // The others are not our children; they are gone once the signal has
  // taken effect, which is a matter of moments.
  const auto deadline = Clock::now() + kKillWait;
  while (groupRunning(pid_) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

void OfficeProcess::removeFiles() {
  std::error_code ec;
  for (const auto& socket : sockets_) {
    struct stat st {};
    if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
  }
  if (!profileDir_.empty()) fs::remove_all(profileDir_, ec);
}

}  // namespace velumar::office
