// The version window: the program's name, version and icon.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class frmVer : public QWidget {
  Q_OBJECT

 public:
  // Opens the one version window over `mainWindow`'s top-left corner, or,
  // when it is open already, brings it to the front unchanged, restored if
  // it was minimised.
  static void open(QWidget* mainWindow);
  // Closes the version window if it is open; never opens it.
  static void closeIfOpen();
  // The open version window, or nullptr.
  static frmVer* instance();

  // "Ver." then major, ".", minor and revision: 1, 0, 0 give "Ver.1.00".
  static QString versionCaption(int major, int minor, int revision);

  ~frmVer() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Hears of the main window's close.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit frmVer(QWidget* mainWindow);
  // Runs once, before the window first shows.
  void load(QWidget* mainWindow);
  // Restores it from minimised, raises and activates it.
  void bringToFront();
  // Brings it back if it is minimised with no other window of the program
  // open to reach it by.
  void keepWithinReachSoon();

  QLabel* imgIcon;
  QLabel* lblTitle;
  QLabel* lblVer;
  QLabel* lblName;
  QLabel* Label1;
  QPushButton* cmdOK;
};
