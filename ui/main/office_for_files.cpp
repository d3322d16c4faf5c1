#include "office_for_files.h"

#include "first_look.h"
#include "frmMain.h"
#include "office_loader.h"

namespace velumar::ui {

OfficeForChosenFiles::OfficeForChosenFiles(frmMain& window, office::OfficeOnDemand& offices)
    : QObject(&window), window_(window), offices_(offices) {
  connect(&window, &frmMain::filesChanged, this, &OfficeForChosenFiles::filesChanged);
}

bool OfficeForChosenFiles::forTheOffice(const std::string& path) {
  auto [at, added] = looked_.try_emplace(path, false);
  if (added) at->second = xls::surelyForTheOffice(path);
  return at->second;
}

void OfficeForChosenFiles::filesChanged() {
  bool needed = !window_.targetPath().empty() && forTheOffice(window_.targetPath());
  for (std::int16_t i = 0; !needed && i < window_.sourceCount(); ++i) needed = forTheOffice(window_.sourceAt(i));
  if (needed)
    offices_.prepare();
  else
    offices_.release();
}

}  // namespace velumar::ui
