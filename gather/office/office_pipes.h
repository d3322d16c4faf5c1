// Where a private office's pipes go. The office puts its Unix sockets (the
// one it accepts the job on, and the one that keeps a second office off its
// profile) in /tmp, or /var/tmp, whenever it may write there, whatever
// TMPDIR says; only where it may write in neither does it take the folder
// that OSL_SOCKET_PATH names. A small library loaded into the office ahead
// of its own (office_pipes_preload.cpp) answers that check of its with no,
// and its pipes go into a folder of its profile, gone with it. Where that
// library is not to be found, they stay in the system's temporary folder,
// recorded for removal. Internal to the office engine.
#pragma once

#include <string>
#include <vector>

namespace velumar::office {

class PipePlace {
 public:
  // For an office on the profile folder, which must exist; makes the folder
  // for its pipes there.
  explicit PipePlace(const std::string& profileDir);

  // Whether the office's pipes go into the profile.
  bool own() const { return !preload_.empty(); }
  // The office's options and environment for them.
  std::vector<std::string> officeArguments() const;
  // Its LD_PRELOAD, ahead of `inherited` (empty: none was set).
  std::string officePreload(const std::string& inherited) const;
  // Where a pipe of the office's name for it may be, in the order it is
  // looked for.
  std::vector<std::string> pathsOf(const std::string& pipeName) const;

  // In the office's process between fork and exec, async-signal-safe: its
  // working folder, which the pipes' folder's name is relative to. Ends the
  // process where it cannot be entered.
  void enterInChild() const;

 private:
  std::string folder_;   // of the pipes, in the profile
  std::string preload_;  // the library's path, empty when not found
};

}  // namespace velumar::office
