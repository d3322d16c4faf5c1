// Both windows on an X server under a real window manager: what they ask
// of it for their frames, the version window's task-bar mark, its owner
// and stacking, the focus when it opens and its way back from minimised,
// read from the window properties that the window manager and a task bar
// read. With VELUMAR_SCREENSHOTS set to a folder, the tests leave there
// pictures of the screen to be looked at by eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frmMain.h"
#include "frmVer.h"
#include "gather_messages.h"
#include "ui_fonts.h"
#include "ui_translations.h"

namespace {

xcb_connection_t* connection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

xcb_atom_t atom(const char* name) {
  auto cookie = xcb_intern_atom(connection(), 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection(), cookie, nullptr);
  const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

// A property made of 32-bit values: atoms or window ids.
std::vector<uint32_t> property(xcb_window_t window, const char* name, xcb_atom_t type) {
  auto cookie = xcb_get_property(connection(), 0, window, atom(name), type, 0, 1024);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection(), cookie, nullptr);
  std::vector<uint32_t> values;
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

xcb_window_t idOf(QWidget* window) { return static_cast<xcb_window_t>(window->winId()); }

bool hasState(QWidget* window, const char* state) {
  const auto states = property(idOf(window), "_NET_WM_STATE", XCB_ATOM_ATOM);
  return std::find(states.begin(), states.end(), atom(state)) != states.end();
}

xcb_window_t activeWindow() {
  const auto active = property(root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
  return active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active.front();
}

// Bottom to top, as the window manager stacks its windows.
std::vector<uint32_t> stacking() { return property(root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW); }

bool isAbove(QWidget* upper, QWidget* lower) {
  const auto order = stacking();
  const auto up = std::find(order.begin(), order.end(), idOf(upper));
  const auto low = std::find(order.begin(), order.end(), idOf(lower));
  return up != order.end() && low != order.end() && up > low;
}

bool isMinimised(QWidget* window) { return hasState(window, "_NET_WM_STATE_HIDDEN"); }

// Asks the window manager to minimise the window, as a task bar does; its
// own minimise button does the same inside it.
void minimiseThroughTheWindowManager(QWidget* window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = idOf(window);
  event.type = atom("WM_CHANGE_STATE");
  event.data.data32[0] = 3;  // IconicState
  xcb_send_event(connection(), 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection());
}

// Whether a window was ever minimised, as Qt heard from the window manager.
struct StateChanges : QObject {
  bool minimised = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange && static_cast<QWidget*>(watched)->isMinimized()) minimised = true;
    return false;
  }
};

// The screen as it is now, into the folder VELUMAR_SCREENSHOTS names.
void screenshot(const char* name) {
  const QString folder = qEnvironmentVariable("VELUMAR_SCREENSHOTS");
  if (folder.isEmpty()) return;
  QTest::qWait(300);  // painted, and framed by the window manager
  QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + QLatin1String(name) + ".png");
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    main = new frmMain(modGather::Engines{});
    main->setAttribute(Qt::WA_DeleteOnClose);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == idOf(main); }, 5000));
  }
  void TearDown() override {
    frmVer::closeIfOpen();
    delete main.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  frmVer* openVersion() {
    main->mnuVersion->trigger();
    frmVer* ver = frmVer::instance();
    EXPECT_NE(ver, nullptr);
    if (ver) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(ver));
    }
    return ver;
  }

  QPointer<frmMain> main;
};

TEST_F(Desktop, TheVersionWindowHasNoTaskBarButtonNoOwnerAndDoesNotStayOnTop) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return hasState(ver, "_NET_WM_STATE_SKIP_TASKBAR"); }, 5000));
  EXPECT_FALSE(hasState(ver, "_NET_WM_STATE_ABOVE"));
  EXPECT_FALSE(hasState(ver, "_NET_WM_STATE_STAYS_ON_TOP"));
  EXPECT_TRUE(property(idOf(ver), "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW).empty()) << "no owner";
  EXPECT_EQ(property(idOf(ver), "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM),
            std::vector<uint32_t>{atom("_NET_WM_WINDOW_TYPE_NORMAL")});
  EXPECT_FALSE(hasState(main, "_NET_WM_STATE_SKIP_TASKBAR")) << "the main window keeps its button";
}

TEST_F(Desktop, TheVersionWindowOpensActiveWithTheFocusOnOk) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == idOf(ver); }, 5000))
      << "so that Alt+F4 closes it, not the main window";
  EXPECT_EQ(QApplication::focusWidget(), ver->findChild<QPushButton*>(QStringLiteral("cmdOK")));
  EXPECT_TRUE(isAbove(ver, main));
}

TEST_F(Desktop, EitherWindowMayLieInFrontOfTheOther) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return isAbove(ver, main); }, 5000));

  // The main window comes to the front as when it is clicked, and covers
  // the version window.
  main->raise();
  main->activateWindow();
  EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == idOf(main) && isAbove(main, ver); }, 5000));

  // The menu item brings the version window back to the front.
  main->mnuVersion->trigger();
  EXPECT_EQ(frmVer::instance(), ver);
  EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == idOf(ver) && isAbove(ver, main); }, 5000));
}

TEST_F(Desktop, TheMenuItemBringsBackAMinimisedVersionWindow) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  minimiseThroughTheWindowManager(ver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return isMinimised(ver) && ver->isMinimized(); }, 5000));
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return activeWindow() == idOf(main); }, 5000));

  main->mnuVersion->trigger();
  EXPECT_EQ(frmVer::instance(), ver);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return !isMinimised(ver) && activeWindow() == idOf(ver) && isAbove(ver, main); }, 5000));
  EXPECT_FALSE(ver->isMinimized());
  screenshot("version-window-back-from-minimised");
}

TEST_F(Desktop, AMinimisedVersionWindowComesBackAsTheLastWindow) {
  QPointer<frmVer> ver = openVersion();
  ASSERT_FALSE(ver.isNull());
  minimiseThroughTheWindowManager(ver);
  ASSERT_TRUE(QTest::qWaitFor([&] { return isMinimised(ver) && ver->isMinimized(); }, 5000));

  // The main window's close box: the version window stays, on the screen.
  main->windowHandle()->close();
  EXPECT_TRUE(main.isNull() || !main->isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !isMinimised(ver) && activeWindow() == idOf(ver); }, 5000));
  screenshot("version-window-left-alone");

  // Alone, it does not go out of reach either.
  StateChanges changes;
  ver->installEventFilter(&changes);
  minimiseThroughTheWindowManager(ver);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return changes.minimised && !isMinimised(ver) && !ver->isMinimized() && activeWindow() == idOf(ver); },
      5000));

  // Its close is the program's end: no window of it is left.
  ver->windowHandle()->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* window : QApplication::topLevelWidgets())
    EXPECT_FALSE(window->isVisible()) << window->metaObject()->className();
}

// What a frame may offer: WM_NORMAL_HINTS, the Motif hints, and what the
// window manager makes of them. Openbox keeps its minimise button on every
// normal window whatever the window asks (it reads no minimise or maximise
// from the Motif hints), and keeps the maximise button in place beside it
// though it does nothing; window managers that read the hints show the
// close box alone.
TEST_F(Desktop, BothFramesOfferMovingAndClosingButNoResizingOrMaximising) {
  frmVer* ver = openVersion();
  ASSERT_NE(ver, nullptr);
  for (QWidget* window : std::initializer_list<QWidget*>{main, ver}) {
    SCOPED_TRACE(window->metaObject()->className());
    const auto size = property(idOf(window), "WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"));
    ASSERT_GE(size.size(), 9u);
    constexpr uint32_t kMinSize = 16, kMaxSize = 32;
    EXPECT_EQ(size[0] & (kMinSize | kMaxSize), kMinSize | kMaxSize);
    const QSize native = window->windowHandle()->size();
    EXPECT_EQ(QSize(int(size[5]), int(size[6])), native) << "minimum";
    EXPECT_EQ(QSize(int(size[7]), int(size[8])), native) << "maximum";

    const auto motif = property(idOf(window), "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"));
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[0] & 3u, 3u) << "functions and decorations given";
    EXPECT_EQ(motif[1], 4u | 32u) << "move and close";
    EXPECT_EQ(motif[2], 2u | 8u | 16u) << "border, title and its menu";

    const auto allowed = property(idOf(window), "_NET_WM_ALLOWED_ACTIONS", XCB_ATOM_ATOM);
    const auto offers = [&](const char* action) {
      return std::find(allowed.begin(), allowed.end(), atom(action)) != allowed.end();
    };
    EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
    EXPECT_TRUE(offers("_NET_WM_ACTION_MOVE"));
    for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
      EXPECT_FALSE(offers(action)) << action;
  }
  screenshot("title-bars");
}

// For a look by eye: the longest message of the job, and both file dialogs.
TEST_F(Desktop, MessageBoxAndFileDialogsAsShown) {
  if (qEnvironmentVariable("VELUMAR_SCREENSHOTS").isEmpty()) GTEST_SKIP() << "no folder for screenshots";
  const std::string source = "/home/山田/ドキュメント/2024年度/売上集計（東日本）.xls";
  const std::pair<const char*, std::string> messages[] = {
      {"message-box", velumar::messages::failure(velumar::sheets::Failure::EngineMissing,
                                                 velumar::messages::Role::Source, source,
                                                 velumar::messages::kOfficeName)},
      {"message-box-longest", velumar::messages::savedButNotEnded(source, velumar::messages::kOfficeName)},
  };
  for (const auto& [name, text] : messages) {
    auto box = frmMain::makeMessage(QMessageBox::Critical, QString::fromStdString(text), "エラー", main);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    screenshot(name);
  }

  for (velumar::ui::CommonDialog* settings : {&main->cdSource, &main->cdTarget}) {
    QFileDialog dialog(main);
    settings->configure(dialog);
    dialog.setDirectory(QStringLiteral("/usr/share/doc"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    screenshot(settings == &main->cdSource ? "source-dialog" : "target-dialog");
  }
  // The names the file name field offers as it is typed into.
  QFileDialog dialog(main);
  main->cdSource.configure(dialog);
  dialog.setDirectory(QStringLiteral("/usr/share/doc"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  QTest::keyClicks(name, "b");
  EXPECT_TRUE(QTest::qWaitFor([&] { return name->completer() && name->completer()->popup()->isVisible(); }, 5000));
  screenshot("completion-list");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb")) {
    std::fprintf(stderr, "needs an X server: run it through run_on_desktop.sh\n");
    return 77;
  }
  QApplication app(argc, argv);
  velumar::ui::registerFontSubstitutes();
  velumar::ui::useWindowFontInDialogs();
  velumar::ui::installQtTranslations();
  // The window manager announces itself on the root window before it has
  // quite settled: a first window waits until it is managed and shown.
  const bool managing = QTest::qWaitFor(
      [] {
        if (property(root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).empty()) return false;
        QWidget probe;
        probe.resize(50, 50);
        probe.show();
        return QTest::qWaitFor([&] { return !property(idOf(&probe), "WM_STATE", atom("WM_STATE")).empty(); }, 2000) &&
               QTest::qWaitForWindowExposed(&probe, 2000);
      },
      20000);
  if (!managing) {
    std::fprintf(stderr, "no window manager came up\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
