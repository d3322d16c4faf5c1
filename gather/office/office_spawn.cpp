// Starting the office process itself: its own process group, tied to this
// process, with none of our descriptors and signals, its temporary files,
// settings and pipes in its profile, a UTF-8 locale for its file names.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "live_offices.h"
#include "office_process.h"

extern char** environ;

namespace velumar::office {

using sheets::EngineError;
using sheets::Failure;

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
      // The installation's cache of shared extensions is written on a
      // start as well, and is every user's: made by one user with this
      // umask, it keeps every other user's office from starting.
      "-env:UNO_SHARED_PACKAGES_CACHE=" + toUtf8(fileUrl(profileDir_ + "/shared")),
  };
  for (auto& a : pipes_->officeArguments()) args.push_back(std::move(a));
  // The office's own temporary files go into the profile folder and vanish
  // with it, also when the office has to be killed.
  std::vector<std::string> env;
  std::map<std::string, std::string> locale;  // LC_ALL, LC_CTYPE, LANG as inherited
  std::string preload;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "TMPDIR" || name == "XDG_CACHE_HOME" || name == "XDG_CONFIG_HOME" || name == "XDG_RUNTIME_DIR")
      continue;
    if (name == "LD_PRELOAD") {
      preload = entry.substr(name.size() + 1);
      continue;
    }
    if (name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG") locale[name] = entry.substr(name.size() + 1);
    env.push_back(entry);
  }
  env.push_back("TMPDIR=" + profileDir_ + "/tmp");
  // Nor does it write into the user's own caches, settings and runtime
  // files (dconf, fontconfig and the like follow these).
  env.push_back("XDG_CACHE_HOME=" + profileDir_ + "/cache");
  env.push_back("XDG_CONFIG_HOME=" + profileDir_ + "/config");
  env.push_back("XDG_RUNTIME_DIR=" + profileDir_ + "/runtime");
  if (const std::string all = pipes_->officePreload(preload); !all.empty()) env.push_back("LD_PRELOAD=" + all);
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
  const PipePlace& pipes = *pipes_;
  // Under the registry's lock, so that an exit on a signal knows of the
  // process as soon as it exists.
  std::unique_lock live(liveOfficesMutex());
  const pid_t pid = ::fork();
  if (pid < 0) throw EngineError(Failure::EngineUnavailable, {}, "fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here on. Its own process group, so
    // that it can be ended as a whole; umask 077 so that its pipe socket is
    // reachable only by this user; no terminal, none of our descriptors;
    // the signals this process blocks or ignores are the office's again.
    ::setpgid(0, 0);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::umask(077);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    pipes.enterInChild();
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
  reaped_ = false;
  liveOffices()[this].pid = pid;
}

}  // namespace velumar::office
