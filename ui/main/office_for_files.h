// The window's office started ahead, only while the files chosen hold one
// that only the office reads: starting an office is most of such a job's
// time, and a job of the files the program reads itself needs none.
#pragma once

#include <QObject>
#include <map>
#include <string>

class frmMain;
namespace velumar::office {
class OfficeOnDemand;
}

namespace velumar::ui {

class OfficeForChosenFiles : public QObject {
 public:
  // Follows the window's source list and target until the window goes.
  OfficeForChosenFiles(frmMain& window, office::OfficeOnDemand& offices);

 private:
  void filesChanged();
  bool forTheOffice(const std::string& path);

  frmMain& window_;
  office::OfficeOnDemand& offices_;
  std::map<std::string, bool> looked_;  // by path: each file is looked at once
};

}  // namespace velumar::ui
