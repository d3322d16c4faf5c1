// Both windows on an X server under a real window manager: the version
// window's task-bar mark, its owner and stacking, and the focus when it
// opens, read from the window properties that the window manager and a
// task bar read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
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
