// A host that lives on the user-interface thread, as seen by a job on
// another thread: each call runs there while the job waits for it. The
// platform says how a call reaches that thread.
#pragma once

#include <functional>

#include "gather_host.h"

namespace velumar::ui {

// Runs the call on the user-interface thread and returns once it has run
// there; on that thread itself, runs it at once.
using OnUiThread = std::function<void(const std::function<void()>&)>;

class UiThreadHost : public GatherHost {
 public:
  UiThreadHost(GatherHost& host, OnUiThread onUiThread) : host_(host), onUiThread_(std::move(onUiThread)) {}

  std::int16_t sourceCount() const override;
  std::string sourceAt(std::int16_t index) const override;
  std::string targetPath() const override;
  void setProgress(float value) override;
  void savingTarget() override;
  void setBusyPointer(bool busy) override;
  void showInformation(const std::string& text, const std::string& title) override;
  void showError(const std::string& text, const std::string& title) override;
  // A log line needs no user-interface thread: written from the job's own.
  void logCause(const std::string& cause) override { host_.logCause(cause); }

 private:
  GatherHost& host_;
  OnUiThread onUiThread_;
};

}  // namespace velumar::ui
