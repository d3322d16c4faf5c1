#include "frmVer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "command_button.h"
#include "program_icon.h"
#include "window_manager_hints.h"
#include "ui_fonts.h"
#include "velumar_version.h"
#include "version_window_rules.h"

namespace {

frmVer* openWindow = nullptr;

// Whether a window of the program other than `version` is open, shown or
// minimised: one the user can reach, by the task bar if by nothing else.
bool otherWindowOpen(const QWidget* version) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != version && window->windowType() == Qt::Window && window->isVisible()) return true;
  }
  return false;
}

QLabel* makeLabel(QWidget* parent, const char* name, QRect place, const QFont& font,
                  bool bordered, Qt::Alignment alignment) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(place);
  label->setFont(font);
  label->setAlignment(alignment | Qt::AlignTop);
  label->setFrameStyle(bordered ? (QFrame::Box | QFrame::Plain) : QFrame::NoFrame);
  label->setLineWidth(1);
  // A bordered caption keeps a pixel clear inside its border.
  label->setMargin(bordered ? 1 : 0);
  label->setIndent(0);  // Qt would add half an x beside a framed caption
  label->setWordWrap(false);
  return label;
}

// A self-sizing label: its size follows the caption, its left and top stay.
void setCaption(QLabel* label, const QString& caption) {
  label->setText(caption);
  label->adjustSize();
}

}  // namespace

frmVer::frmVer(QWidget* mainWindow)
    // A plain top-level window with no owner, so that either window may lie
    // in front of the other; with only the title and close hints it shows
    // the close box alone.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("frmVer"));
  setWindowTitle(QStringLiteral("Corvanth"));
  setWindowIcon(velumar::resources::programIcon());
  setFixedSize(277, 140);
  setAttribute(Qt::WA_DeleteOnClose);

  using velumar::ui::msPGothic;
  imgIcon = new QLabel(this);
  imgIcon->setObjectName(QStringLiteral("imgIcon"));
  imgIcon->setGeometry(8, 8, 32, 32);
  imgIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  imgIcon->setScaledContents(false);

  lblTitle = makeLabel(this, "lblTitle", {56, 8, 14, 33}, msPGothic(21.75, true), true, Qt::AlignLeft);
  lblVer = makeLabel(this, "lblVer", {262, 48, 10, 20}, msPGothic(12, true), true, Qt::AlignRight);
  lblName = makeLabel(this, "lblName", {104, 72, 167, 15}, msPGothic(11.25, false), false, Qt::AlignLeft);
  Label1 = makeLabel(this, "Label1", {144, 88, 123, 15}, msPGothic(11.25, false), false, Qt::AlignLeft);
  setCaption(lblName, QString::fromUtf8(velumar::ui::kFirstNoticeLine));
  setCaption(Label1, QString::fromUtf8(velumar::ui::kSecondNoticeLine));

  cmdOK = new velumar::ui::CommandButton(QStringLiteral("OK"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setGeometry(96, 112, 89, 25);
  cmdOK->setFont(msPGothic(11.25, false));
  connect(cmdOK, &QPushButton::clicked, this, &QWidget::close);
  // The only control that takes the focus.
  cmdOK->setFocus();

  load(mainWindow);
  velumar::ui::keepOffTaskBar(this);
  velumar::ui::askForFixedFrame(this);
  // The main window's close may leave this one as the last.
  mainWindow->installEventFilter(this);
}

frmVer::~frmVer() {
  if (openWindow == this) openWindow = nullptr;
}

void frmVer::load(QWidget* mainWindow) {
  move(mainWindow->frameGeometry().topLeft());
  imgIcon->setPixmap(mainWindow->windowIcon().pixmap(QSize(32, 32)));
  setCaption(lblTitle, QString::fromStdString(
                           velumar::ui::programNameOf(QCoreApplication::applicationFilePath().toStdString())));
  setCaption(lblVer, versionCaption(velumar::version::kMajor, velumar::version::kMinor,
                                    velumar::version::kRevision));
  // Both labels have sized themselves: line up their right edges.
  lblVer->move(velumar::ui::versionLabelLeft(lblTitle->x(), lblTitle->width(), lblVer->width()), lblVer->y());
}

QString frmVer::versionCaption(int major, int minor, int revision) {
  return QString::fromStdString(velumar::ui::versionCaption(major, minor, revision));
}

void frmVer::open(QWidget* mainWindow) {
  if (!openWindow) {
    openWindow = new frmVer(mainWindow);
    openWindow->show();
  }
  // Opened by the user, so it takes the focus: keys such as Alt+F4 are
  // meant for it, not for the main window.
  openWindow->bringToFront();
}

void frmVer::bringToFront() {
  // Minimised, it has no task-bar button to come back by.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void frmVer::keepWithinReachSoon() {
  // Once the window system and the window being closed are done.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (openWindow == this && velumar::ui::versionWindowComesBack(isMinimized(), otherWindowOpen(this)))
          bringToFront();
      },
      Qt::QueuedConnection);
}

void frmVer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) keepWithinReachSoon();
}

bool frmVer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close || event->type() == QEvent::Hide) keepWithinReachSoon();
  return QWidget::eventFilter(watched, event);
}

void frmVer::closeIfOpen() {
  if (openWindow) openWindow->close();
}

frmVer* frmVer::instance() { return openWindow; }

void frmVer::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closed means gone, even before the deferred delete runs.
  if (event->isAccepted() && openWindow == this) openWindow = nullptr;
}
