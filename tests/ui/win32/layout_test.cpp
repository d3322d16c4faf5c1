// The main window as the user first sees it: its frame, client area, the
// controls' places, captions and fonts, the menus, the tab order and the
// access keys.
#include "window_fixture.h"

#include <commctrl.h>

#include "tool_tip.h"
#include "wide_paths.h"

namespace velumar::win32 {
std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "(" << p.left << ", " << p.top << ") " << p.width << " x " << p.height;
}
}  // namespace velumar::win32

namespace velumar::testing {
namespace {

TEST_F(Win32WindowTest, TheWindowHasAFixedSingleBorderAndItsClientAreaBelowTheMenuBar) {
  EXPECT_EQ(textOf(w->hwnd()), "Velumar");
  const LONG style = GetWindowLongW(w->hwnd(), GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0) << "no sizing, no minimise or maximise box";
  EXPECT_TRUE(GetWindowLongW(w->hwnd(), GWL_EXSTYLE) & WS_EX_APPWINDOW) << "a task-bar button";
  EXPECT_EQ(GetWindow(w->hwnd(), GW_OWNER), nullptr);
  HMENU system = GetSystemMenu(w->hwnd(), FALSE);
  for (UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE})
    EXPECT_EQ(GetMenuState(system, command, MF_BYCOMMAND), static_cast<UINT>(-1)) << std::hex << command;
  EXPECT_NE(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));

  RECT client{};
  GetClientRect(w->hwnd(), &client);
  EXPECT_EQ(client.right, 466);
  EXPECT_EQ(client.bottom, 357);
  MENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(GetMenuBarInfo(w->hwnd(), OBJID_MENU, 0, &bar));
  POINT origin{0, 0};
  ClientToScreen(w->hwnd(), &origin);
  // Below the menu bar (whose rectangle takes the line under it too).
  EXPECT_GT(bar.rcBar.bottom - bar.rcBar.top, 1);
  EXPECT_GT(origin.y, bar.rcBar.top);
  EXPECT_GE(origin.y, bar.rcBar.bottom - 1);

  // The program's icon: one image of 32 x 32 pixels, 8 bits a pixel.
  auto icon = reinterpret_cast<HICON>(SendMessageW(w->hwnd(), WM_GETICON, ICON_BIG, 0));
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 32);
  EXPECT_EQ(colour.bmHeight, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

TEST_F(Win32WindowTest, ControlsSitAtTheirPlacesInTheClientAreaWithTheirCaptions) {
  struct Case {
    const char* name;
    const win32::Control* control;
    win32::Place place;
    const char* caption;
  };
  const Case cases[] = {
      {"fraSource", w->fraSource.get(), {8, 0, 449, 161}, "ソースファイル"},
      {"lstFiles", w->lstFiles.get(), {16, 16, 401, 112}, ""},
      {"cmdUpMove", w->cmdUpMove.get(), {424, 24, 25, 41}, "↑"},
      {"cmdDownMove", w->cmdDownMove.get(), {424, 80, 25, 41}, "↓"},
      {"cmdAddList", w->cmdAddList.get(), {144, 128, 81, 25}, "追加(&A)"},
      {"cmdRemoveList", w->cmdRemoveList.get(), {240, 128, 81, 25}, "削除(&D)"},
      {"cmdClearList", w->cmdClearList.get(), {336, 128, 81, 25}, "クリア(&C)"},
      {"fraTarget", w->fraTarget.get(), {8, 168, 449, 137}, "ターゲットファイル"},
      {"txtOutput", w->txtOutput.get(), {64, 184, 313, 25}, ""},
      {"cmdRefer", w->cmdRefer.get(), {384, 184, 65, 25}, "参照(&R)"},
      {"fraPos", w->fraPos.get(), {32, 216, 385, 41}, "シートの追加位置"},
      {"optPosition(0)", w->optPosition[0].get(), {104, 232, 81, 17}, "最前へ"},
      {"optPosition(1)", w->optPosition[1].get(), {240, 232, 81, 17}, "末尾へ"},
      {"fraName", w->fraName.get(), {32, 256, 385, 41}, "コピー後のシート名"},
      {"optName(0)", w->optName[0].get(), {104, 272, 113, 17}, "ソースのシート名"},
      {"optName(1)", w->optName[1].get(), {240, 272, 113, 17}, "ソースのブック名"},
      {"cmdExecute", w->cmdExecute.get(), {152, 312, 153, 25}, "処理実行(&S)"},
      {"pbar", w->pbar.get(), {0, 340, 466, 17}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placeOf(*c.control), c.place);
    EXPECT_EQ(c.control->text(), c.caption);
    EXPECT_TRUE(IsWindowVisible(c.control->hwnd()));
  }
  // The label sizes itself to its caption from its place.
  const win32::Place label = placeOf(*w->Label1);
  EXPECT_EQ(w->Label1->text(), "集合先");
  EXPECT_EQ(label.left, 16);
  EXPECT_EQ(label.top, 184);
  EXPECT_GT(label.width, 0);
  EXPECT_LE(label.left + label.width, 64) << "it ends before the text box it labels";
}

TEST_F(Win32WindowTest, ControlsHaveTheWindowsFaceInTheirSizes) {
  struct Case {
    const char* name;
    const win32::Control* control;
    LONG height;  // pixels at 96 dpi: the point size * 96 / 72
    LONG weight;
  };
  const Case cases[] = {
      {"cmdUpMove", w->cmdUpMove.get(), -16, FW_BOLD},     {"cmdDownMove", w->cmdDownMove.get(), -16, FW_BOLD},
      {"Label1", w->Label1.get(), -15, FW_NORMAL},         {"cmdExecute", w->cmdExecute.get(), -15, FW_BOLD},
      {"cmdAddList", w->cmdAddList.get(), -12, FW_NORMAL}, {"lstFiles", w->lstFiles.get(), -12, FW_NORMAL},
      {"txtOutput", w->txtOutput.get(), -12, FW_NORMAL},   {"fraPos", w->fraPos.get(), -12, FW_NORMAL},
      {"optName(1)", w->optName[1].get(), -12, FW_NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LOGFONTW font{};
    ASSERT_TRUE(GetObjectW(c.control->font(), sizeof font, &font));
    EXPECT_STREQ(font.lfFaceName, L"ＭＳ Ｐゴシック");
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(font.lfHeight, c.height);
    EXPECT_EQ(font.lfWeight, c.weight);
    EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
  }
}

TEST_F(Win32WindowTest, AtStartEverythingIsEmptyTheFirstOptionsSelectedAndTheAddButtonFocused) {
  EXPECT_EQ(w->lstFiles->count(), 0);
  EXPECT_EQ(w->txtOutput->text(), "");
  EXPECT_TRUE(w->optPosition[0]->isSelected() && !w->optPosition[1]->isSelected());
  EXPECT_TRUE(w->optName[0]->isSelected() && !w->optName[1]->isSelected());
  EXPECT_EQ(w->pbar->shownValue(), 0);
  EXPECT_EQ(SendMessageW(w->pbar->hwnd(), PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(w->pbar->hwnd(), PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(GetFocus(), w->cmdAddList->hwnd());
  EXPECT_EQ(modGather::PositionMode, 0);
  EXPECT_EQ(modGather::NamingMode, 0);

  const LONG list = GetWindowLongW(w->lstFiles->hwnd(), GWL_STYLE);
  EXPECT_FALSE(list & (LBS_SORT | LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) << "single selection, unsorted";
  EXPECT_TRUE(GetWindowLongW(w->lstFiles->hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
  EXPECT_EQ(win32::ToolTip::textFor(w->lstFilesTip->hwnd(), w->lstFiles->hwnd()), "ファイルをドロップで追加できます");
  EXPECT_TRUE(GetWindowLongW(w->txtOutput->hwnd(), GWL_STYLE) & ES_READONLY) << "locked";
  EXPECT_EQ(SendMessageW(w->hwnd(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(GetDC(w->txtOutput->hwnd())),
                         reinterpret_cast<LPARAM>(w->txtOutput->hwnd())),
            reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)))
      << "white, whatever the system's colours";
}

TEST_F(Win32WindowTest, TheMenusAndTheirItems) {
  HMENU bar = GetMenu(w->hwnd());
  const auto caption = [](HMENU menu, UINT position) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
    return windows::utf8Of(text);
  };
  ASSERT_EQ(GetMenuItemCount(bar), 3);
  EXPECT_EQ(caption(bar, 0), "ﾌｧｲﾙ(&F)");
  EXPECT_EQ(caption(bar, 1), "ﾘｽﾄ(&L)");
  EXPECT_EQ(caption(bar, 2), "ﾍﾙﾌﾟ(&H)");
  HMENU file = GetSubMenu(bar, 0), list = GetSubMenu(bar, 1), help = GetSubMenu(bar, 2);
  EXPECT_EQ(caption(file, 0), "終了(&Q)");
  ASSERT_EQ(GetMenuItemCount(list), 5);
  EXPECT_EQ(caption(list, 0), "ソースの追加(&a)");
  EXPECT_EQ(caption(list, 1), "ソースの削除(&d)");
  EXPECT_EQ(caption(list, 2), "ソースのクリア(&c)");
  EXPECT_TRUE(GetMenuState(list, 3, MF_BYPOSITION) & MF_SEPARATOR) << "sepa";
  EXPECT_EQ(caption(list, 4), "ターゲットの設定(&t)");
  EXPECT_EQ(caption(help, 0), "ﾊﾞｰｼﾞｮﾝ情報(&V)");
  for (HMENU menu : {file, list, help})
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
      if (state & MF_SEPARATOR) continue;
      EXPECT_FALSE(state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) << i;
    }
}

TEST_F(Win32WindowTest, TabVisitsTheStopsInTabIndexOrderAndEntersAGroupAtItsSelectedButton) {
  const std::vector<HWND> forward = {w->cmdRemoveList->hwnd(), w->cmdClearList->hwnd(), w->cmdRefer->hwnd(),
                                     w->cmdExecute->hwnd(),    w->txtOutput->hwnd(),    w->optPosition[0]->hwnd(),
                                     w->optName[0]->hwnd(),    w->lstFiles->hwnd(),     w->cmdAddList->hwnd()};
  std::vector<HWND> seen;
  for (size_t i = 0; i < forward.size(); ++i) {
    key(VK_TAB);
    seen.push_back(GetFocus());
  }
  EXPECT_EQ(seen, forward);

  seen.clear();
  for (size_t i = 0; i < forward.size(); ++i) {
    key(VK_TAB, true);
    seen.push_back(GetFocus());
  }
  std::vector<HWND> backward(forward.rbegin() + 1, forward.rend());
  backward.push_back(w->cmdAddList->hwnd());
  EXPECT_EQ(seen, backward) << "Shift+Tab goes the other way";

  // The arrow keys move within a group and select; Tab then enters the
  // group at the button selected.
  w->optPosition[0]->focus();
  key(VK_DOWN);
  EXPECT_EQ(GetFocus(), w->optPosition[1]->hwnd());
  EXPECT_TRUE(w->optPosition[1]->isSelected() && !w->optPosition[0]->isSelected());
  w->txtOutput->focus();
  key(VK_TAB);
  EXPECT_EQ(GetFocus(), w->optPosition[1]->hwnd());

  // A click on an arrow button focuses it; Tab goes on from its place.
  click(w->cmdUpMove->hwnd());
  EXPECT_EQ(GetFocus(), w->cmdUpMove->hwnd());
  key(VK_TAB);
  EXPECT_EQ(GetFocus(), w->txtOutput->hwnd());
}

TEST_F(Win32WindowTest, AccessKeysFocusTheirButtonAndPressItWhileEnterPressesOnlyAFocusedButton) {
  // Alt+R from the list: the target dialog, cancelled.
  w->lstFiles->focus();
  NextModal dialog(uiThread, [](HWND found) { press(found, IDCANCEL); });
  altKey(L'r');
  EXPECT_TRUE(dialog.came());
  EXPECT_EQ(GetFocus(), w->cmdRefer->hwnd());

  // Alt+S presses the execute button from any control: the empty list's error.
  w->optName[0]->focus();
  const SeenBox error = answerBox([&] { altKey(L'S'); }, IDOK);
  EXPECT_EQ(error.title, "エラー");
  EXPECT_EQ(GetFocus(), w->cmdExecute->hwnd());

  // A letter without Alt on a button is no access key; nor does Enter on
  // the list or Escape press a button.
  {
    NextModal unexpected(
        uiThread, [](HWND found) { press(found, IDOK); }, 1500);
    w->cmdRemoveList->focus();
    PostMessageW(GetFocus(), WM_CHAR, L's', 1);
    pump();
    w->lstFiles->focus();
    key(VK_RETURN);
    key(VK_ESCAPE);
    EXPECT_FALSE(unexpected.came()) << "a box came up";
  }
  EXPECT_TRUE(w->isOpen());
  EXPECT_EQ(GetFocus(), w->lstFiles->hwnd());

  // Enter on the focused button presses it.
  w->cmdClearList->focus();
  const SeenBox question = answerBox([&] { key(VK_RETURN); }, IDNO);
  EXPECT_EQ(question.title, "リストのクリア");
}

}  // namespace
}  // namespace velumar::testing
