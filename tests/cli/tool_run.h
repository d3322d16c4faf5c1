// A program run through the shell as a user runs it, its standard output and
// error kept, or started in the background: what the command-line tests
// share.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "office_testkit.h"

namespace velumar::testing {

struct Result {
  int status;
  std::string out, err;
};

// `arg` for the shell, as one word.
inline std::string quoted(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `command` through sh with nothing on standard input.
inline Result runShell(const std::string& command) {
  testkit::TempFolder io;
  const std::string line =
      command + " >" + quoted(io / "out") + " 2>" + quoted(io / "err") + " </dev/null";
  const int raw = std::system(line.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testkit::readBytes(io / "out"), testkit::readBytes(io / "err")};
}

// A message's lines as the tool prints them (its CR LF as LF).
inline std::string terminal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) ++i;
    out += text[i] == '\r' ? '\n' : text[i];
  }
  return out;
}

// The tool started in the background, with a temporary folder of its own
// (where its office's profile goes), its output in files or, with
// `closedOutput`, in a pipe that nobody reads.
class Running {
 public:
  // `changes` sets ("NAME=value") or unsets ("NAME") variables of its own.
  Running(const std::vector<std::string>& args, const std::string& tempDir, bool closedOutput = false,
          const std::vector<std::string>& changes = {}) {
    int pipeEnds[2] = {-1, -1};
    if (closedOutput && ::pipe(pipeEnds) != 0) throw std::runtime_error("no pipe");
    const std::string errPath = io_ / "err";
    // Made before the fork: the child of a process with threads may only
    // make calls that allocate nothing and take no lock until it execs.
    std::vector<std::string> environment{"TMPDIR=" + tempDir};
    const auto changed = [&](std::string_view entry) {
      const auto name = entry.substr(0, entry.find('='));
      if (name == "TMPDIR") return true;
      for (const auto& c : changes)
        if (std::string_view(c).substr(0, c.find('=')) == name) return true;
      return false;
    };
    for (const auto& c : changes)
      if (c.find('=') != std::string::npos) environment.push_back(c);
    for (char** e = environ; *e; ++e)
      if (!changed(*e)) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(VELUMAR_GATHER_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = closedOutput ? pipeEnds[1] : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (closedOutput) {
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
    }
  }
  ~Running() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    done_ = true;
    return status;
  }
  std::string err() const { return testkit::exists(io_ / "err") ? testkit::readBytes(io_ / "err") : ""; }

 private:
  testkit::TempFolder io_;
  pid_t pid_ = -1;
  bool done_ = false;
};

// Waits for what a job's office does, which takes as long as it takes on a
// loaded machine; gives up only after minutes.
inline bool waitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velumar::testing
