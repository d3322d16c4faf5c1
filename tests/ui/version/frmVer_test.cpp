// The version window on real widgets: its layout, the load step, opening
// it twice, the keys that close it or not, and how the program ends with it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <cstdlib>
#include <map>
#include <vector>

#include "frmMain.h"
#include "frmVer.h"
#include "ui_fonts.h"

namespace {

// Runs deferred deletes, so closed windows are really gone.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

template <typename T>
T* child(QWidget* window, const char* name) {
  auto* found = window->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

int countVersionWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<frmVer*>(w) && w->isVisible()) ++n;
  return n;
}

class VersionWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { velumar::ui::registerFontSubstitutes(); }

  void SetUp() override { showMain(); }
  // The main window as the program starts it.
  void showMain() {
    main = new frmMain(modGather::Engines{});
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->move(123, 77);
    main->show();
  }
  void quit() { main->mnuQuit->trigger(); }
  void TearDown() override {
    frmVer::closeIfOpen();
    delete main.data();
    flushDeletes();
    EXPECT_EQ(frmVer::instance(), nullptr);
    EXPECT_EQ(countVersionWindows(), 0);
  }

  // The help menu's version item.
  frmVer* openVersion() {
    main->mnuVersion->trigger();
    frmVer* ver = frmVer::instance();
    EXPECT_NE(ver, nullptr);
    return ver;
  }

  QPointer<frmMain> main;
};

TEST_F(VersionWindow, WindowIsAFixedOwnerlessWindowWithCloseBoxOnly) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  EXPECT_TRUE(ver->isVisible());
  EXPECT_EQ(ver->windowTitle(), QStringLiteral("Corvanth"));
  EXPECT_EQ(ver->size(), QSize(277, 140));
  EXPECT_EQ(ver->minimumSize(), QSize(277, 140));
  EXPECT_EQ(ver->maximumSize(), QSize(277, 140));
  // A plain window with no owner and not on top, so that either window may
  // lie in front of the other (a tool window would float above the main
  // window); not modal. Its task-bar mark is seen under X (desktop tests).
  EXPECT_EQ(ver->windowType(), Qt::Window);
  EXPECT_FALSE(ver->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(ver->parentWidget(), nullptr);
  EXPECT_EQ(ver->windowHandle()->transientParent(), nullptr);
  EXPECT_EQ(ver->windowModality(), Qt::NonModal);
  const Qt::WindowFlags flags = ver->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(ver->windowIcon().isNull());
  // The main window stays usable.
  EXPECT_TRUE(main->isEnabled());
  EXPECT_FALSE(QApplication::activeModalWidget());
}

TEST_F(VersionWindow, ControlsSitAtTheirPlacesWithTheirFontsAndBorders) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  struct Label {
    const char* name;
    QPoint place;
    qreal points;
    bool bold;
    bool bordered;
  };
  const Label labels[] = {
      {"lblTitle", {56, 8}, 21.75, true, true},
      {"lblName", {104, 72}, 11.25, false, false},
      {"Label1", {144, 88}, 11.25, false, false},
  };
  for (const Label& l : labels) {
    SCOPED_TRACE(l.name);
    auto* label = child<QLabel>(ver, l.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), l.place);
    EXPECT_FALSE(label->text().isEmpty());
    // Sized to its caption.
    EXPECT_EQ(label->size(), label->sizeHint());
    EXPECT_EQ(label->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    EXPECT_DOUBLE_EQ(label->font().pointSizeF(), l.points);
    EXPECT_EQ(label->font().weight(), l.bold ? QFont::Bold : QFont::Normal);
    EXPECT_FALSE(label->font().italic() || label->font().underline() || label->font().strikeOut());
    EXPECT_EQ(label->frameShape(), l.bordered ? QFrame::Box : QFrame::NoFrame);
    if (l.bordered) {
      EXPECT_EQ(label->lineWidth(), 1);
    }
    EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
  }
  // The notice lines fit in the window.
  for (const char* name : {"lblName", "Label1"})
    EXPECT_LE(child<QLabel>(ver, name)->geometry().right(), 276) << name;

  auto* lblVer = child<QLabel>(ver, "lblVer");
  EXPECT_EQ(lblVer->frameShape(), QFrame::Box);
  EXPECT_DOUBLE_EQ(lblVer->font().pointSizeF(), 12);
  EXPECT_EQ(lblVer->font().weight(), QFont::Bold);
  EXPECT_TRUE(lblVer->alignment() & Qt::AlignRight);

  auto* cmdOK = child<QPushButton>(ver, "cmdOK");
  EXPECT_EQ(cmdOK->geometry(), QRect(96, 112, 89, 25));
  EXPECT_EQ(cmdOK->text(), QStringLiteral("OK"));
  EXPECT_DOUBLE_EQ(cmdOK->font().pointSizeF(), 11.25);
  EXPECT_EQ(cmdOK->font().weight(), QFont::Normal);
  EXPECT_FALSE(cmdOK->isDefault());
  EXPECT_FALSE(cmdOK->autoDefault());

  // cmdOK is the one control that takes the focus, and it holds it.
  for (QWidget* w : ver->findChildren<QWidget*>())
    if (w != cmdOK) {
      EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
    }
  EXPECT_NE(cmdOK->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(ver->focusWidget(), cmdOK);
  ver->activateWindow();
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), cmdOK);
}

// Whether every pixel of the ring `inset` pixels inside the image's edge
// lies nearer to `background` than to `ink` (a glyph's soft edge may tint it).
bool ringIsClear(const QImage& image, int inset, QRgb background, QRgb ink) {
  const int limit = std::abs(qGray(ink) - qGray(background)) / 2;
  const auto clear = [&](int x, int y) { return std::abs(qGray(image.pixel(x, y)) - qGray(background)) < limit; };
  const QRect ring = image.rect().adjusted(inset, inset, -inset, -inset);
  for (int x = ring.left(); x <= ring.right(); ++x)
    if (!clear(x, ring.top()) || !clear(x, ring.bottom())) return false;
  for (int y = ring.top(); y <= ring.bottom(); ++y)
    if (!clear(ring.left(), y) || !clear(ring.right(), y)) return false;
  return true;
}

TEST_F(VersionWindow, BoxedCaptionsKeepClearOfTheirBorders) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  for (const char* name : {"lblTitle", "lblVer"}) {
    SCOPED_TRACE(name);
    auto* label = child<QLabel>(ver, name);
    EXPECT_GE(label->margin(), 1);
    EXPECT_LE(label->margin(), 2);
    QImage shot(label->size(), QImage::Format_RGB32);
    const QRgb background = label->palette().color(QPalette::Window).rgb();
    shot.fill(background);
    label->render(&shot);
    // The border, then the pixels inside it: no glyph reaches them.
    ASSERT_EQ(label->frameWidth(), 1);
    const QRgb ink = label->palette().color(QPalette::WindowText).rgb();
    EXPECT_EQ(shot.pixel(0, 0), ink);
    EXPECT_TRUE(ringIsClear(shot, 1, background, ink)) << "a glyph touches the border";
  }
}

// Notes the state a button is drawn with.
class DrawnButtonState : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_PushButton) {
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
        state = button->state;
        features = button->features;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  mutable State state;
  mutable QStyleOptionButton::ButtonFeatures features;
};

TEST_F(VersionWindow, OkShowsItsFocusAsAFocusedDefaultButton) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  ver->activateWindow();
  QCoreApplication::processEvents();
  auto* cmdOK = child<QPushButton>(ver, "cmdOK");
  ASSERT_TRUE(cmdOK->hasFocus());
  // Focused by the program, not by the keyboard, the style still frames it.
  EXPECT_FALSE(ver->testAttribute(Qt::WA_KeyboardFocusChange));
  DrawnButtonState style;
  cmdOK->setStyle(&style);
  const QImage focused = cmdOK->grab().toImage();
  EXPECT_TRUE(style.state & QStyle::State_HasFocus);
  EXPECT_TRUE(style.state & QStyle::State_KeyboardFocusChange);
  EXPECT_TRUE(style.features & QStyleOptionButton::DefaultButton);
  EXPECT_FALSE(cmdOK->isDefault());

  // Without the focus, a plain button again.
  main->activateWindow();
  QCoreApplication::processEvents();
  ASSERT_FALSE(cmdOK->hasFocus());
  const QImage plain = cmdOK->grab().toImage();
  EXPECT_FALSE(style.state & QStyle::State_HasFocus);
  EXPECT_FALSE(style.features & QStyleOptionButton::DefaultButton);
  EXPECT_TRUE(focused != plain) << "the focus shows";
  cmdOK->setStyle(nullptr);
}

TEST_F(VersionWindow, OpensActiveAndOkTakesEnterAndSpace) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    main->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_EQ(QGuiApplication::focusWindow(), main->windowHandle());
    QPointer<frmVer> ver = openVersion();
    ASSERT_FALSE(ver.isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), ver->windowHandle()) << "it takes the focus when it opens";
    auto* cmdOK = child<QPushButton>(ver, "cmdOK");
    ASSERT_EQ(QApplication::focusWidget(), cmdOK);
    QTest::keyClick(cmdOK, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(frmVer::instance(), nullptr);
    flushDeletes();
    EXPECT_TRUE(ver.isNull());
    EXPECT_TRUE(main->isVisible());
  }
}

TEST_F(VersionWindow, LoadStepPlacesTheWindowAndFillsItsLabels) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  // Over the main window's outer top-left corner (the frame included).
  EXPECT_EQ(ver->frameGeometry().topLeft(), main->frameGeometry().topLeft());
  EXPECT_EQ(ver->size(), QSize(277, 140));

  auto* imgIcon = child<QLabel>(ver, "imgIcon");
  EXPECT_EQ(imgIcon->geometry(), QRect(8, 8, 32, 32));
  EXPECT_FALSE(imgIcon->hasScaledContents());
  const QPixmap shown = imgIcon->pixmap();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.deviceIndependentSize(), QSizeF(32, 32));
  EXPECT_EQ(shown.toImage(), main->windowIcon().pixmap(QSize(32, 32)).toImage());

  auto* lblTitle = child<QLabel>(ver, "lblTitle");
  auto* lblVer = child<QLabel>(ver, "lblVer");
  EXPECT_EQ(lblTitle->text(), QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
  EXPECT_EQ(lblVer->text(), QStringLiteral("Ver.1.00"));
  EXPECT_EQ(lblTitle->size(), lblTitle->sizeHint());
  EXPECT_EQ(lblVer->size(), lblVer->sizeHint());
  EXPECT_EQ(lblTitle->pos(), QPoint(56, 8));
  EXPECT_EQ(lblVer->y(), 48);
  EXPECT_EQ(lblVer->geometry().right(), lblTitle->geometry().right());
}

TEST(VersionCaption, MinorAndRevisionRunTogether) {
  EXPECT_EQ(frmVer::versionCaption(1, 0, 0), QStringLiteral("Ver.1.00"));
  EXPECT_EQ(frmVer::versionCaption(1, 2, 15), QStringLiteral("Ver.1.215"));
  EXPECT_EQ(frmVer::versionCaption(10, 0, 3), QStringLiteral("Ver.10.03"));
}

TEST_F(VersionWindow, OpeningAgainBringsTheSameWindowToTheFrontUnchanged) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  ver->move(300, 260);
  const QString title = child<QLabel>(ver, "lblTitle")->text();
  const QRect versionPlace = child<QLabel>(ver, "lblVer")->geometry();
  main->move(10, 10);
  main->activateWindow();
  QCoreApplication::processEvents();
  ASSERT_EQ(QGuiApplication::focusWindow(), main->windowHandle());

  main->mnuVersion->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(frmVer::instance(), ver);
  EXPECT_EQ(countVersionWindows(), 1);
  EXPECT_EQ(QGuiApplication::focusWindow(), ver->windowHandle());
  EXPECT_EQ(ver->frameGeometry().topLeft(), QPoint(300, 260));
  EXPECT_EQ(child<QLabel>(ver, "lblTitle")->text(), title);
  EXPECT_EQ(child<QLabel>(ver, "lblVer")->geometry(), versionPlace);
}

TEST_F(VersionWindow, ReopeningAfterOkFollowsTheMainWindow) {
  QPointer<frmVer> first = openVersion();
  QTest::mouseClick(child<QPushButton>(first, "cmdOK"), Qt::LeftButton);
  EXPECT_EQ(frmVer::instance(), nullptr);
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(main->isVisible());

  main->move(200, 150);
  frmVer* second = openVersion();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->frameGeometry().topLeft(), main->frameGeometry().topLeft());
  EXPECT_EQ(countVersionWindows(), 1);
}

TEST_F(VersionWindow, EscapeDoesNotCloseItTheCloseBoxDoes) {
  QPointer<frmVer> ver = openVersion();
  ASSERT_FALSE(ver.isNull());
  ver->activateWindow();
  QCoreApplication::processEvents();
  QTest::keyClick(child<QPushButton>(ver, "cmdOK"), Qt::Key_Escape);
  QTest::keyClick(ver, Qt::Key_Escape);
  flushDeletes();
  ASSERT_FALSE(ver.isNull());
  EXPECT_TRUE(ver->isVisible());
  EXPECT_EQ(frmVer::instance(), ver);

  // The close box and Alt+F4 both reach the window as the platform's close
  // request.
  ver->windowHandle()->close();
  EXPECT_EQ(frmVer::instance(), nullptr);
  flushDeletes();
  EXPECT_TRUE(ver.isNull());
  EXPECT_TRUE(main->isVisible());
}

// Whether the program ends is what QApplication::exec does: each step runs
// as one queued call in the running loop; afterwards the loop is given a
// long run of further turns to end by itself.
struct Outcome {
  size_t stepsRun = 0;
  bool ended = true;
};

Outcome runProgram(const std::vector<std::function<void()>>& steps) {
  Outcome run;
  QObject guard;  // drops what is still queued once the run is over
  int turns = 0;
  std::function<void()> next = [&] {
    if (run.stepsRun < steps.size()) {
      steps[run.stepsRun++]();
    } else if (++turns > 100) {
      run.ended = false;
      QCoreApplication::exit(0);  // leaves the windows as they are, unlike quit()
      return;
    }
    QMetaObject::invokeMethod(&guard, next, Qt::QueuedConnection);
  };
  QMetaObject::invokeMethod(&guard, next, Qt::QueuedConnection);
  QApplication::exec();
  flushDeletes();
  return run;
}

class ProgramEnd : public VersionWindow {
 protected:
  void closeBox(QWidget* window) { window->windowHandle()->close(); }
};

TEST_F(ProgramEnd, CloseBoxOfMainLeavesVersionOpenUntilItCloses) {
  const Outcome run = runProgram({
      [&] { openVersion(); },
      [&] { closeBox(main); },
      [&] {
        EXPECT_TRUE(main.isNull());
        ASSERT_NE(frmVer::instance(), nullptr);
        EXPECT_TRUE(frmVer::instance()->isVisible());
      },
      [&] { closeBox(frmVer::instance()); },
  });
  EXPECT_EQ(run.stepsRun, 4u);
  EXPECT_TRUE(run.ended);
}

TEST_F(ProgramEnd, OkOfVersionAfterMainClosedEndsTheProgram) {
  const Outcome run = runProgram({
      [&] { openVersion(); },
      [&] { closeBox(main); },
      [&] { child<QPushButton>(frmVer::instance(), "cmdOK")->click(); },
  });
  EXPECT_EQ(run.stepsRun, 3u);
  EXPECT_TRUE(run.ended);
}

TEST_F(ProgramEnd, QuitClosesBothWindowsAndEnds) {
  for (bool minimised : {false, true}) {
    SCOPED_TRACE(minimised ? "version window minimised" : "version window shown");
    if (!main) showMain();
    QPointer<frmVer> ver;
    const Outcome run = runProgram({
        [&] { ver = openVersion(); },
        [&] {
          if (minimised) ver->showMinimized();
        },
        [&] { quit(); },
    });
    EXPECT_EQ(run.stepsRun, 3u);
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(main.isNull());
    EXPECT_TRUE(ver.isNull());
  }
}

TEST_F(ProgramEnd, WithoutVersionWindowQuitAndCloseBoxEnd) {
  for (bool byQuit : {true, false}) {
    SCOPED_TRACE(byQuit ? "quit" : "close box");
    if (!main) showMain();
    const Outcome run = runProgram({[&] { byQuit ? quit() : closeBox(main); }});
    EXPECT_EQ(run.stepsRun, 1u);
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(main.isNull());
    EXPECT_EQ(frmVer::instance(), nullptr);
    EXPECT_EQ(countVersionWindows(), 0);
  }
}

TEST_F(ProgramEnd, ClosingVersionWhileMainIsOpenKeepsTheProgramRunning) {
  const Outcome run = runProgram({
      [&] { openVersion(); },
      [&] { closeBox(frmVer::instance()); },
      [&] { openVersion(); },
      [&] { child<QPushButton>(frmVer::instance(), "cmdOK")->click(); },
  });
  EXPECT_EQ(run.stepsRun, 4u);
  EXPECT_FALSE(run.ended);
  ASSERT_FALSE(main.isNull());
  EXPECT_TRUE(main->isVisible());
}

// Minimised, the version window has no task-bar button to come back by:
// the menu item brings it back, and it is never left minimised as the last
// window of the program.
TEST_F(ProgramEnd, AMinimisedVersionWindowIsNeverLeftOutOfReach) {
  const auto shownAndActive = [] {
    frmVer* ver = frmVer::instance();
    ASSERT_NE(ver, nullptr);
    EXPECT_TRUE(ver->isVisible());
    EXPECT_FALSE(ver->isMinimized());
    EXPECT_EQ(QGuiApplication::focusWindow(), ver->windowHandle());
  };
  const Outcome run = runProgram({
      [&] { openVersion(); },
      [&] { frmVer::instance()->showMinimized(); },
      [&] { EXPECT_TRUE(frmVer::instance()->isMinimized()) << "the main window is there to bring it back"; },
      [&] { main->mnuVersion->trigger(); },
      shownAndActive,
      [&] { frmVer::instance()->showMinimized(); },
      [&] { closeBox(main); },
      shownAndActive,
      // Alone, it does not stay minimised either.
      [&] { frmVer::instance()->showMinimized(); },
      shownAndActive,
      [&] { closeBox(frmVer::instance()); },
  });
  EXPECT_EQ(run.stepsRun, 11u);
  EXPECT_TRUE(run.ended);
}

// The name label for the real executable's file name: copies of a small
// program that opens the window, run under the names to test.
std::map<QString, QString> runProbeAs(const QString& fileName, const QTemporaryDir& dir) {
  const QString path = dir.filePath(fileName);
  EXPECT_TRUE(QFile::copy(QStringLiteral(VELUMAR_NAME_PROBE), path));
  QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
  QProcess probe;
  probe.start(path, {});
  EXPECT_TRUE(probe.waitForFinished(60000));
  EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
  std::map<QString, QString> values;
  for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n')) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq > 0) values[line.left(eq)] = line.mid(eq + 1);
  }
  return values;
}

QRect parseRect(const QString& text) {
  const QStringList p = text.split(u',');
  if (p.size() != 4) return {};
  return {p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()};
}

TEST(VersionWindowName, ShowsTheExecutableNameWithoutFolderOrExtension) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tooLong = QStringLiteral("VelumarWithAnExecutableNameFarTooLongForTheWindow");
  struct Case {
    QString file;
    QString shown;
    bool overflows;
  };
  const Case cases[] = {
      {QStringLiteral("Velumar"), QStringLiteral("Velumar"), false},
      {QStringLiteral("other"), QStringLiteral("other"), false},
      {QStringLiteral("other.exe"), QStringLiteral("other"), false},
      {tooLong, tooLong, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    auto shown = runProbeAs(c.file, dir);
    EXPECT_EQ(shown["title"], c.shown);
    EXPECT_EQ(shown["version"], QStringLiteral("Ver.1.00"));
    const QRect title = parseRect(shown["titleRect"]);
    const QRect version = parseRect(shown["versionRect"]);
    const QRect window = parseRect(shown["window"]);
    EXPECT_EQ(title.topLeft(), QPoint(56, 8));
    EXPECT_EQ(version.y(), 48);
    EXPECT_EQ(version.right(), title.right());
    // A long name runs past the right edge; the window keeps its size.
    EXPECT_EQ(window.size(), QSize(277, 140));
    EXPECT_EQ(title.right() >= window.width(), c.overflows) << title.right();
    EXPECT_EQ(version.right() >= window.width(), c.overflows);
  }
}

}  // namespace
