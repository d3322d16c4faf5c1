// A program run through the shell as a user runs it, its standard output and
// error kept: what the command-line tests share.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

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

}  // namespace velumar::testing
