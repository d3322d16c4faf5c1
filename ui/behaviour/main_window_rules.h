// What the main window does on each command, whatever draws it: the source
// list's commands, the target choice, the option groups' modes, the checks
// before a job, the job itself and the version window and quit commands.
// The platform's window calls these from its handlers and offers its
// controls through MainWindowView.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gather_host.h"
#include "main_window_view.h"
#include "modGather.h"
#include "spreadsheet.h"

namespace velumar::ui {

class MainWindowRules {
 public:
  // The list's count is a 16-bit number: at most 32,767 entries.
  static constexpr int kMaxSources = 32767;

  // `engines` run the window's jobs.
  MainWindowRules(MainWindowView& view, modGather::Engines engines);

  // The source list (cmdAddList, cmdRemoveList, cmdClearList, cmdUpMove,
  // cmdDownMove and their menu items, a drop on lstFiles).
  void addSources();
  void removeSelectedSource();
  void clearSources();
  void moveSelectedUp();
  void moveSelectedDown();
  void dropFiles(const std::vector<std::string>& paths);
  // Whether a drop is taken now.
  bool takesDrops() const { return !running_; }
  // Whether the ending is one of the four of a source a drop takes.
  static bool isSourceEnding(const std::string& path);

  // The target (cmdRefer, mnuSetTarget).
  void chooseTarget();
  // The focus leaves the option button of that Index for another control
  // of the main window (the optPosition and optName Validate).
  void takePositionMode(int index);
  void takeNamingMode(int index);
  // cmdExecute: the bar emptied, the checks, then the job.
  void execute();

  // mnuVersion and mnuQuit.
  void showVersionWindow();
  void quit();
  // A close of the main window is refused while a command runs: the job
  // still works on the window.
  bool mayClose() const { return !running_; }
  bool running() const { return running_; }

  // What the job reads of the window and shows on it.
  GatherHost& host() { return host_; }
  const GatherHost& host() const { return host_; }
  // The exact value last set on the bar (the bar shows whole steps).
  float progressValue() const { return host_.progress; }

 private:
  class ViewHost : public GatherHost {
   public:
    explicit ViewHost(MainWindowView& view) : view_(view) {}
    std::int16_t sourceCount() const override;
    std::string sourceAt(std::int16_t index) const override;
    std::string targetPath() const override;
    void setProgress(float value) override;
    void setBusyPointer(bool busy) override;
    void showInformation(const std::string& text, const std::string& title) override;
    void showError(const std::string& text, const std::string& title) override;
    // No logCause: the window has said it all in its message, and writes
    // nothing on a terminal it may have been started from.

    float progress = 0.0f;

   private:
    MainWindowView& view_;
    long shownStep_ = -1;  // the step the bar shows; none yet
  };

  void append(const std::vector<std::string>& paths);

  MainWindowView& view_;
  modGather::Engines engines_;
  ViewHost host_;
  // A command is running: its dialog or message box is open, or the job
  // runs. No other command starts meanwhile.
  bool running_ = false;
};

}  // namespace velumar::ui
