// Velumar: gathers the sheets of several spreadsheet files into one workbook.
#include <QApplication>

#include "frmMain.h"
#include "office_for_files.h"
#include "office_loader.h"
#include "signal_cleanup.h"
#include "ui_fonts.h"
#include "ui_translations.h"
#include "window_engines.h"

int main(int argc, char** argv) {
  velumar::files::endJobsOnSignals();  // first: before any thread
  QApplication app(argc, argv);
  velumar::ui::registerFontSubstitutes();
  velumar::ui::useWindowFontInDialogs();
  velumar::ui::installQtTranslations();
  // The program copies Excel 97-2003 workbooks and CSV files itself; an
  // office is started ahead only while the files chosen need one.
  velumar::office::OfficeOnDemand offices;
  auto* main = new frmMain(velumar::ui::windowEngines(offices.starter()));
  new velumar::ui::OfficeForChosenFiles(*main, offices);
  main->setAttribute(Qt::WA_DeleteOnClose);
  main->show();
  // The program ends when its last window closes (the version window may
  // outlive the main window).
  return app.exec();
}
