// The main window on Qt: the source list, the target, the two option
// groups and the execute command that runs the gather job. What each
// command does is the window's rules (MainWindowRules), shared with the
// Windows window; this class draws the controls and offers them to the
// rules.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

#include "common_dialog.h"
#include "gather_host.h"
#include "main_window_rules.h"
#include "modGather.h"
#include "spreadsheet.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

class frmMain : public QMainWindow, public velumar::GatherHost {
  Q_OBJECT

 public:
  // `engines` run each job.
  explicit frmMain(modGather::Engines engines);
  ~frmMain() override;

  // The at most 32,767 entries of the source list.
  static constexpr int kMaxSources = velumar::ui::MainWindowRules::kMaxSources;

  // Controls, by their names in the form.
  QGroupBox* fraSource = nullptr;
  QListWidget* lstFiles = nullptr;
  QPushButton* cmdUpMove = nullptr;
  QPushButton* cmdDownMove = nullptr;
  QPushButton* cmdAddList = nullptr;
  QPushButton* cmdRemoveList = nullptr;
  QPushButton* cmdClearList = nullptr;
  velumar::ui::CommonDialog cdSource;
  QGroupBox* fraTarget = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* txtOutput = nullptr;
  QPushButton* cmdRefer = nullptr;
  velumar::ui::CommonDialog cdTarget;
  QGroupBox* fraPos = nullptr;
  std::array<QRadioButton*, 2> optPosition{};
  QGroupBox* fraName = nullptr;
  std::array<QRadioButton*, 2> optName{};
  QPushButton* cmdExecute = nullptr;
  QProgressBar* pbar = nullptr;

  QMenu* mnuFile = nullptr;
  QAction* mnuQuit = nullptr;
  QMenu* mnuList = nullptr;
  QAction* mnuAddList = nullptr;
  QAction* mnuRemoveList = nullptr;
  QAction* mnuClearList = nullptr;
  QAction* sepa = nullptr;
  QAction* mnuSetTarget = nullptr;
  QMenu* mnuHelp = nullptr;
  QAction* mnuVersion = nullptr;

  // The exact value last set on the bar (the bar itself shows whole steps).
  float progressValue() const { return rules_->progressValue(); }

  // The message boxes as built for display, for a look at their settings.
  static std::unique_ptr<QMessageBox> makeQuestion(const QString& text, const QString& title, QWidget* parent);
  static std::unique_ptr<QMessageBox> makeMessage(QMessageBox::Icon icon, const QString& text, const QString& title,
                                                  QWidget* parent);

  // velumar::GatherHost: the rules' host of the window's jobs.
  std::int16_t sourceCount() const override;
  std::string sourceAt(std::int16_t index) const override;
  std::string targetPath() const override;
  void setProgress(float value) override;
  void setBusyPointer(bool busy) override;
  void showInformation(const std::string& text, const std::string& title) override;
  void showError(const std::string& text, const std::string& title) override;

 signals:
  // The source list or the target changed (several changes in one go come
  // as one): the program may want to know what the next job will need.
  void filesChanged();

 public slots:
  void cmdAddList_Click();
  void cmdRemoveList_Click();
  void cmdClearList_Click();
  void cmdUpMove_Click();
  void cmdDownMove_Click();
  void lstFiles_OLEDragDrop(const QStringList& paths);
  void cmdRefer_Click();
  void cmdExecute_Click();
  void optPosition_Validate(int Index);
  void optName_Validate(int Index);
  void mnuVersion_Click();
  void mnuQuit_Click();

 protected:
  // The modal parts, kept apart so that a test can answer them.
  // The chosen paths, or nothing when the user cancels.
  virtual std::optional<QStringList> runOpenDialog(const velumar::ui::CommonDialog& dialog);
  virtual QMessageBox::StandardButton askQuestion(const QString& text, const QString& title);
  virtual void showMessage(QMessageBox::Icon icon, const QString& text, const QString& title);

  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class View;

  void buildControls();
  void buildMenus();

  std::unique_ptr<View> view_;
  std::unique_ptr<velumar::ui::MainWindowRules> rules_;
  QTimer* filesChangedSoon_ = nullptr;
};
