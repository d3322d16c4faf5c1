// The gather job's window, played on a terminal: when standard error is
// one, a progress bar there and the save as a step of its own (nothing of
// the progress goes to a pipe or a file); the completion message on standard
// output, errors on standard error, followed by their cause when verbose.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "gather_host.h"

namespace velumar::cli {

class ConsoleHost : public GatherHost {
 public:
  ConsoleHost(std::string target, std::vector<std::string> sources, bool verbose = false);

  std::int16_t sourceCount() const override;
  std::string sourceAt(std::int16_t index) const override;
  std::string targetPath() const override { return target_; }
  void setProgress(float value) override;
  void savingTarget() override;
  // When verbose, which engine runs the job from here on and why.
  void startsAgainOn(const std::string& engine, const std::string& why) override;
  void setBusyPointer(bool) override {}
  void showInformation(const std::string& text, const std::string& title) override;
  void showError(const std::string& text, const std::string& title) override;
  void logCause(const std::string& cause) override;

 private:
  void endBar();

  std::string target_;
  std::vector<std::string> sources_;
  bool verbose_;
  bool barOnTerminal_;
  bool barShown_ = false;
};

// A message box's text as terminal lines.
std::string terminalText(const std::string& text);

}  // namespace velumar::cli
