// The main window on Windows, of Windows' own controls: the source list,
// the target, the two option groups and the execute command. What each
// command does is the window's rules (MainWindowRules), shared with the Qt
// window; this class lays out the controls and offers them to the rules.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "buttons.h"
#include "font.h"
#include "label.h"
#include "list_box.h"
#include "main_window_rules.h"
#include "main_window_view.h"
#include "open_file_dialog.h"
#include "progress_bar.h"
#include "spreadsheet.h"
#include "text_box.h"
#include "tool_tip.h"
#include "top_level_window.h"

class frmMain : public velumar::win32::TopLevelWindow, private velumar::ui::MainWindowView {
 public:
  // `office` starts the office of a job that needs one.
  explicit frmMain(modGather::Engines engines);
  ~frmMain() override;

  // The menu items' command ids.
  enum Menu : int {
    mnuQuit = 200,
    mnuAddList,
    mnuRemoveList,
    mnuClearList,
    mnuSetTarget,
    mnuVersion,
  };

  // Controls, by their names in the form.
  std::unique_ptr<velumar::win32::Frame> fraSource;
  std::unique_ptr<velumar::win32::ListBox> lstFiles;
  std::unique_ptr<velumar::win32::CommandButton> cmdUpMove;
  std::unique_ptr<velumar::win32::CommandButton> cmdDownMove;
  std::unique_ptr<velumar::win32::CommandButton> cmdAddList;
  std::unique_ptr<velumar::win32::CommandButton> cmdRemoveList;
  std::unique_ptr<velumar::win32::CommandButton> cmdClearList;
  velumar::win32::OpenFileDialog cdSource;
  std::unique_ptr<velumar::win32::Frame> fraTarget;
  std::unique_ptr<velumar::win32::Label> Label1;
  std::unique_ptr<velumar::win32::LockedTextBox> txtOutput;
  std::unique_ptr<velumar::win32::CommandButton> cmdRefer;
  velumar::win32::OpenFileDialog cdTarget;
  std::unique_ptr<velumar::win32::Frame> fraPos;
  std::array<std::unique_ptr<velumar::win32::OptionButton>, 2> optPosition;
  std::unique_ptr<velumar::win32::Frame> fraName;
  std::array<std::unique_ptr<velumar::win32::OptionButton>, 2> optName;
  std::unique_ptr<velumar::win32::CommandButton> cmdExecute;
  std::unique_ptr<velumar::win32::ProgressBar> pbar;
  std::unique_ptr<velumar::win32::ToolTip> lstFilesTip;

  void show();

  // The handlers.
  void cmdAddList_Click() { rules_.addSources(); }
  void cmdRemoveList_Click() { rules_.removeSelectedSource(); }
  void cmdClearList_Click() { rules_.clearSources(); }
  void cmdUpMove_Click() { rules_.moveSelectedUp(); }
  void cmdDownMove_Click() { rules_.moveSelectedDown(); }
  void lstFiles_OLEDragDrop(const std::vector<std::string>& paths) { rules_.dropFiles(paths); }
  void cmdRefer_Click() { rules_.chooseTarget(); }
  void cmdExecute_Click() { rules_.execute(); }
  void optPosition_Validate(int Index) { rules_.takePositionMode(Index); }
  void optName_Validate(int Index) { rules_.takeNamingMode(Index); }
  void mnuVersion_Click() { rules_.showVersionWindow(); }
  void mnuQuit_Click() { rules_.quit(); }

  // The exact value last set on the bar (the bar shows whole steps).
  float progressValue() const { return rules_.progressValue(); }
  bool pointerIsBusy() const { return busy_; }  // also from the job's thread
  bool commandRunning() const { return rules_.running(); }

 protected:
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  HWND firstFocus() const override;

 private:
  void buildControls();
  HMENU buildMenus();
  // A mode is taken when the focus leaves an option button for another
  // control of this window, not for another window or none.
  void watchFocusLeaving(velumar::win32::OptionButton& button, void (frmMain::*validate)(int), int index);

  // velumar::ui::MainWindowView
  int itemCount() const override;
  std::string itemText(int index) const override;
  void setItemText(int index, const std::string& text) override;
  void appendItems(const std::vector<std::string>& texts) override;
  void removeItem(int index) override;
  void clearItems() override;
  int selectedItem() const override;
  void selectItem(int index) override;
  std::string targetText() const override;
  void setTargetText(const std::string& text) override;
  void showProgress(float value) override;
  void showBusyPointer(bool busy) override;
  bool askYesNo(const std::string& text, const std::string& title) override;
  void showMessage(velumar::ui::MessageIcon icon, const std::string& text, const std::string& title) override;
  std::optional<std::vector<std::string>> runOpenDialog(velumar::ui::OpenDialog dialog) override;
  void runInBackground(velumar::GatherHost& host, const std::function<void(velumar::GatherHost&)>& job) override;
  void openVersionWindow() override;
  void closeVersionWindow() override;
  void closeMainWindow() override;

  velumar::win32::Font defaultFont_{velumar::win32::kWindowDefaultPoints, false};
  velumar::win32::Font arrowFont_{12, true};
  velumar::win32::Font labelFont_{11.25, false};
  velumar::win32::Font executeFont_{11.25, true};
  velumar::ui::MainWindowRules rules_;
  std::atomic<bool> busy_{false};
};
