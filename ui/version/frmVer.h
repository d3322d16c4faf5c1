// The version window: the program's name, version and icon.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class frmVer : public QWidget {
  Q_OBJECT

 public:
  // Opens the one version window over `mainWindow`'s top-left corner, or,
  // when it is open already, brings it to the front unchanged.
  static void open(QWidget* mainWindow);
  // Closes the version window if it is open; never opens it.
  static void closeIfOpen();
  // The open version window, or nullptr.
  static frmVer* instance();

 private:
  explicit frmVer(QWidget* mainWindow);
};
