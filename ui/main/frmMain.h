// The main window: the source list, the target, the two option groups and
// the execute command that runs the gather job.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "common_dialog.h"
#include "gather_host.h"
#include "modGather.h"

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
  static constexpr int kMaxSources = 32767;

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
  float progressValue() const { return progress_; }

  // The message boxes as built for display, for a look at their settings.
  static std::unique_ptr<QMessageBox> makeQuestion(const QString& text, const QString& title, QWidget* parent);
  static std::unique_ptr<QMessageBox> makeMessage(QMessageBox::Icon icon, const QString& text, const QString& title,
                                                  QWidget* parent);

  // velumar::GatherHost
  std::int16_t sourceCount() const override;
  std::string sourceAt(std::int16_t index) const override;
  std::string targetPath() const override;
  void setProgress(float value) override;
  void setBusyPointer(bool busy) override;
  void showInformation(const std::string& text, const std::string& title) override;
  void showError(const std::string& text, const std::string& title) override;
  // No logCause: the window has said it all in its message, and writes
  // nothing on the terminal it may have been started from.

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
  // The chosen path, or nothing when the user cancels.
  virtual std::optional<QString> runOpenDialog(const velumar::ui::CommonDialog& dialog);
  virtual QMessageBox::StandardButton askQuestion(const QString& text, const QString& title);
  virtual void showMessage(QMessageBox::Icon icon, const QString& text, const QString& title);

  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void buildMenus();
  // Shows the dialog; a confirmed choice becomes its remembered path.
  bool showOpen(velumar::ui::CommonDialog& dialog);
  void appendSource(const QString& path);
  int selectedIndex(bool last) const;

  modGather::Engines engines_;
  QTimer* filesChangedSoon_ = nullptr;
  float progress_ = 0.0f;
  // A command is running: its dialog or message box is open, or the job
  // runs. No other command starts meanwhile.
  bool running_ = false;
};
