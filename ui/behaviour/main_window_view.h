// What a platform's main window offers the window's rules: its controls'
// state, its modal boxes and dialogs, and a way to run the job while it
// stays painted. The Qt window and the Windows window each implement it;
// only how they draw and read their controls differs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gather_host.h"

namespace velumar::ui {

enum class MessageIcon { Information, Critical };
enum class OpenDialog { Source, Target };

class MainWindowView {
 public:
  virtual ~MainWindowView() = default;

  // The list box lstFiles; its item texts are full paths (UTF-8).
  virtual int itemCount() const = 0;
  virtual std::string itemText(int index) const = 0;
  virtual void setItemText(int index, const std::string& text) = 0;
  virtual void appendItems(const std::vector<std::string>& texts) = 0;
  virtual void removeItem(int index) = 0;
  virtual void clearItems() = 0;
  // The one selected entry, or -1; selecting -1 leaves none selected.
  virtual int selectedItem() const = 0;
  virtual void selectItem(int index) = 0;

  // The locked text box txtOutput.
  virtual std::string targetText() const = 0;
  virtual void setTargetText(const std::string& text) = 0;

  // The progress bar pbar, 0 to 100, painted at once.
  virtual void showProgress(float value) = 0;
  // The hourglass over the window and its controls, or the default pointer.
  virtual void showBusyPointer(bool busy) = 0;

  // Modal boxes over the window: a question with Yes (the default) and No,
  // true for Yes; a message with one OK button. Lines join with "\r\n".
  virtual bool askYesNo(const std::string& text, const std::string& title) = 0;
  virtual void showMessage(MessageIcon icon, const std::string& text, const std::string& title) = 0;
  // The file-open dialog: the chosen full paths, or nothing when the user
  // cancels. The dialog remembers the last path confirmed in it.
  virtual std::optional<std::vector<std::string>> runOpenDialog(OpenDialog dialog) = 0;

  // Runs `job` off the user-interface thread and returns when it has
  // finished; meanwhile the windows are painted and answer the system, the
  // user's input to them is dropped, and `host`'s calls from the job run on
  // the user-interface thread.
  virtual void runInBackground(GatherHost& host, const std::function<void(GatherHost&)>& job) = 0;

  // The version window: opened or brought to the front; closed if open.
  virtual void openVersionWindow() = 0;
  virtual void closeVersionWindow() = 0;
  // Closes the main window, its list and target with it.
  virtual void closeMainWindow() = 0;
};

}  // namespace velumar::ui
