// The version window on Windows: opened from the main window's menu over
// its top-left corner, with the executable's name, the version and the
// icon; one window only, off the task bar, closed by OK, its close box or
// the main window's quit.
#include "velumar_version.h"
#include "wide_paths.h"
#include "window_fixture.h"

namespace velumar::testing {
namespace {

// This program's file name without folder and extension.
std::string ownName() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return windows::utf8Of(name.substr(0, name.rfind(L'.')));
}

TEST_F(Win32WindowTest, TheVersionWindowOpensOverTheMainWindowWithTheNameTheVersionAndTheIcon) {
  RECT main{};
  GetWindowRect(w->hwnd(), &main);
  menu(frmMain::mnuVersion);
  frmVer* v = frmVer::instance();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(textOf(v->hwnd()), "Corvanth");
  EXPECT_TRUE(IsWindowVisible(v->hwnd()));
  RECT outer{}, client{};
  GetWindowRect(v->hwnd(), &outer);
  GetClientRect(v->hwnd(), &client);
  EXPECT_EQ(outer.left, main.left);
  EXPECT_EQ(outer.top, main.top);
  EXPECT_EQ(client.right, 277);
  EXPECT_EQ(client.bottom, 140);
  const LONG style = GetWindowLongW(v->hwnd(), GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_TRUE(style & WS_SYSMENU) << "the close box";
  // Off the task bar: owned by a window never shown, not by the main window.
  HWND owner = GetWindow(v->hwnd(), GW_OWNER);
  EXPECT_NE(owner, w->hwnd());
  EXPECT_FALSE(owner && IsWindowVisible(owner));
  EXPECT_FALSE(GetWindowLongW(v->hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW);

  EXPECT_EQ(v->lblTitle->text(), ownName());
  EXPECT_EQ(v->lblVer->text(), "Ver." + std::to_string(version::kMajor) + "." + std::to_string(version::kMinor) +
                                   std::to_string(version::kRevision));
  EXPECT_EQ(v->lblVer->text(), "Ver.1.00");
  EXPECT_EQ(v->lblName->text(), "このソフトは無料です");
  EXPECT_EQ(v->Label1->text(), "転載自由・無保証");
  const win32::Place title = placeIn(v->hwnd(), v->lblTitle->hwnd());
  const win32::Place version = placeIn(v->hwnd(), v->lblVer->hwnd());
  EXPECT_EQ(title.left, 56);
  EXPECT_EQ(title.top, 8);
  EXPECT_EQ(version.top, 48);
  EXPECT_EQ(version.left + version.width, title.left + title.width) << "the right edges line up";
  EXPECT_GT(title.width, 14) << "sized to the name";
  EXPECT_TRUE(GetWindowLongW(v->lblTitle->hwnd(), GWL_STYLE) & WS_BORDER);
  EXPECT_TRUE(GetWindowLongW(v->lblVer->hwnd(), GWL_STYLE) & SS_RIGHT);
  EXPECT_EQ(placeIn(v->hwnd(), v->cmdOK->hwnd()).left, 96);
  EXPECT_EQ(placeIn(v->hwnd(), v->cmdOK->hwnd()).top, 112);
  const win32::Place icon = placeIn(v->hwnd(), v->imgIcon->hwnd());
  EXPECT_EQ(icon.left, 8);
  EXPECT_EQ(icon.top, 8);
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(v->imgIcon->icon(), reinterpret_cast<HICON>(SendMessageW(w->hwnd(), WM_GETICON, ICON_BIG, 0)));
  LOGFONTW font{};
  GetObjectW(v->lblTitle->font(), sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -29) << "21.75 points";
  EXPECT_EQ(font.lfWeight, FW_BOLD);
  EXPECT_EQ(GetFocus(), v->cmdOK->hwnd());
}

TEST_F(Win32WindowTest, OpeningAgainBringsTheSameWindowBackUnmovedAndOnlyOkOrCloseCloseIt) {
  menu(frmMain::mnuVersion);
  frmVer* v = frmVer::instance();
  ASSERT_NE(v, nullptr);
  HWND first = v->hwnd();
  SetWindowPos(first, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetForegroundWindow(w->hwnd());
  pump();
  menu(frmMain::mnuVersion);
  ASSERT_EQ(frmVer::instance(), v);
  EXPECT_EQ(v->hwnd(), first) << "never a second window";
  RECT at{};
  GetWindowRect(first, &at);
  EXPECT_EQ(at.left, 300);
  EXPECT_EQ(at.top, 200);

  // Escape does not close it; OK does.
  v->cmdOK->focus();
  key(VK_ESCAPE);
  EXPECT_EQ(frmVer::instance(), v);
  key(VK_RETURN);
  EXPECT_EQ(frmVer::instance(), nullptr) << "Enter presses the focused OK";
  EXPECT_TRUE(w->isOpen());

  // Opened again after a close: over the main window's place of now.
  SetWindowPos(w->hwnd(), nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  menu(frmMain::mnuVersion);
  ASSERT_NE(frmVer::instance(), nullptr);
  RECT main{}, version{};
  GetWindowRect(w->hwnd(), &main);
  GetWindowRect(frmVer::instance()->hwnd(), &version);
  EXPECT_EQ(version.left, main.left);
  EXPECT_EQ(version.top, main.top);
  SendMessageW(frmVer::instance()->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  pump();
  EXPECT_EQ(frmVer::instance(), nullptr) << "the close box closes it";
}

TEST_F(Win32WindowTest, QuitClosesBothWindowsWhileTheCloseBoxLeavesTheVersionWindowOpen) {
  menu(frmMain::mnuVersion);
  ASSERT_NE(frmVer::instance(), nullptr);
  menu(frmMain::mnuQuit);
  EXPECT_FALSE(w->isOpen());
  EXPECT_EQ(frmVer::instance(), nullptr);
  EXPECT_TRUE(lastClosed) << "the program ends";

  // A new main window, its close box, the version window open.
  lastClosed = false;
  open(ui::windowEngines(velumar::office::officeStarter()));
  menu(frmMain::mnuVersion);
  ASSERT_NE(frmVer::instance(), nullptr);
  SendMessageW(w->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  pump();
  EXPECT_FALSE(w->isOpen());
  ASSERT_NE(frmVer::instance(), nullptr) << "the version window stays";
  EXPECT_FALSE(lastClosed);
  frmVer::instance()->cmdOK->focus();
  key(VK_SPACE);
  EXPECT_EQ(frmVer::instance(), nullptr);
  EXPECT_TRUE(lastClosed) << "its close ends the program";

  // Quit with the version window never opened opens none.
  lastClosed = false;
  open(ui::windowEngines(velumar::office::officeStarter()));
  menu(frmMain::mnuQuit);
  EXPECT_EQ(frmVer::instance(), nullptr);
  EXPECT_TRUE(lastClosed);
}

}  // namespace
}  // namespace velumar::testing
