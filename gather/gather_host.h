// What the gather job needs of the window that runs it: the source list, the
// target path, the progress bar, the mouse pointer and message boxes. The
// main window implements it; so do the command-line tool and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace velumar {

class GatherHost {
 public:
  virtual ~GatherHost() = default;

  // The source list: full paths (UTF-8), index 0 first.
  virtual std::int16_t sourceCount() const = 0;
  virtual std::string sourceAt(std::int16_t index) const = 0;
  // The target path; empty when no target is set.
  virtual std::string targetPath() const = 0;

  // The progress bar, 0 to 100. The job returns to the event loop only when
  // it ends, so a host that wants the bar seen must repaint it here.
  virtual void setProgress(float value) = 0;
  // Every source is copied and the target's save begins, which may take
  // long: a host may show it as a step of its own.
  virtual void savingTarget() {}
  // The engine that ran the job did not take it: the job starts again from
  // its first source on `engine`, under the same pointer, with the bar
  // emptied. `why` is the first engine's reason in its own words, for a log,
  // as logCause is.
  virtual void startsAgainOn(const std::string& /*engine*/, const std::string& /*why*/) {}
  // The hourglass (true) or the default pointer (false).
  virtual void setBusyPointer(bool busy) = 0;

  // Modal message boxes with one OK button; text lines joined by "\r\n".
  virtual void showInformation(const std::string& text, const std::string& title) = 0;
  virtual void showError(const std::string& text, const std::string& title) = 0;

  // Why the failure just shown happened, in the engine's or the library's
  // own words (the office's message, a system error), for a log; not for
  // the user, who has the message. Called right after the message.
  virtual void logCause(const std::string&) {}
};

}  // namespace velumar
