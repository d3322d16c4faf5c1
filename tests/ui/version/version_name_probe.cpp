// Opens the version window over a stand-in main window and prints its
// texts and places, one "key=value" line each.
#include <QApplication>
#include <QLabel>
#include <QTextStream>

#include "frmVer.h"
#include "program_icon.h"
#include "ui_fonts.h"

namespace {
QString rect(const QRect& r) {
  return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  velumar::ui::registerFontSubstitutes();
  QWidget mainWindow;
  mainWindow.setWindowIcon(velumar::resources::programIcon());
  mainWindow.resize(466, 357);
  mainWindow.move(40, 30);
  mainWindow.show();
  frmVer::open(&mainWindow);
  frmVer* ver = frmVer::instance();
  auto* title = ver->findChild<QLabel*>(QStringLiteral("lblTitle"));
  auto* version = ver->findChild<QLabel*>(QStringLiteral("lblVer"));

  QTextStream out(stdout);
  out.setEncoding(QStringConverter::Utf8);
  out << "title=" << title->text() << '\n'
      << "version=" << version->text() << '\n'
      << "titleRect=" << rect(title->geometry()) << '\n'
      << "versionRect=" << rect(version->geometry()) << '\n'
      << "window=" << rect(ver->geometry()) << '\n';
  return 0;
}
