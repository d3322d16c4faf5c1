// A GatherHost that plays the main window for tests: a fixed list and
// target, and a record of everything the job showed.
#pragma once

#include <string>
#include <vector>

#include "gather_host.h"

namespace velumar::testing {

struct ShownMessage {
  std::string kind;  // "information" or "error"
  std::string text;
  std::string title;
  bool busyWhenShown;
};

class RecordingHost : public GatherHost {
 public:
  std::vector<std::string> sources;
  std::string target;

  std::vector<float> progress;       // every value set, in order
  std::vector<bool> pointer;         // every pointer change (true: hourglass)
  std::vector<ShownMessage> messages;
  std::vector<std::string> restarts;  // the engine of each run after the first
  mutable std::vector<int> taken;     // the index of every entry the job took, in order


  std::int16_t sourceCount() const override { return static_cast<std::int16_t>(sources.size()); }
  std::string sourceAt(std::int16_t i) const override {
    taken.push_back(i);
    return sources.at(static_cast<size_t>(i));
  }
  std::string targetPath() const override { return target; }
  void setProgress(float value) override { progress.push_back(value); }
  void setBusyPointer(bool busy) override { pointer.push_back(busy); }
  void startsAgainOn(const std::string& engine, const std::string&) override { restarts.push_back(engine); }
  void showInformation(const std::string& text, const std::string& title) override {
    messages.push_back({"information", text, title, busy()});
  }
  void showError(const std::string& text, const std::string& title) override {
    messages.push_back({"error", text, title, busy()});
  }
  bool busy() const { return !pointer.empty() && pointer.back(); }
};

}  // namespace velumar::testing
