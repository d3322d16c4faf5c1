// The source list's commands on the Windows window: a drop of files, the
// questions before remove and clear, the moves, and the real file-open
// dialogs of the add and the target commands.
#include "window_fixture.h"

#include <commdlg.h>

#include <filesystem>
#include <fstream>

#include "wide_paths.h"

namespace velumar::testing {
namespace {

TEST_F(Win32WindowTest, ADropTakesOnlyTheFourEndingsInTheOrderOfTheData) {
  setEntries({"C:\\in\\first.xls"}, 0);
  // The list frees the drop's memory, as the drop's receiver must.
  SendMessageW(w->lstFiles->hwnd(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(dropOf({L"C:\\d\\one.xls", L"C:\\d\\two.CSV", L"C:\\d\\three.Xls",
                                                L"C:\\d\\four.xlsx", L"C:\\d\\five.txt"})),
               0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"C:\\in\\first.xls", "C:\\d\\one.xls", "C:\\d\\two.CSV"}));
  EXPECT_EQ(w->lstFiles->selected(), 0) << "the selection does not change";

  // Japanese names, a folder named like a workbook, a path already listed.
  const std::wstring japanese = L"C:\\データ\\売上.csv";
  SendMessageW(w->lstFiles->hwnd(), WM_DROPFILES,
               reinterpret_cast<WPARAM>(dropOf({japanese, L"C:\\d\\books.XLS", L"C:\\d\\one.xls"})), 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"C:\\in\\first.xls", "C:\\d\\one.xls", "C:\\d\\two.CSV",
                                                 windows::utf8Of(japanese), "C:\\d\\books.XLS", "C:\\d\\one.xls"}));
}

TEST_F(Win32WindowTest, RemoveAndClearAskFirstWithYesTheDefaultAndOnlyYesGoesOn) {
  struct Case {
    const char* name;
    HWND button;
    int selected;
    int answer;
    std::vector<std::string> after;
  };
  const std::vector<std::string> abc = {"a", "b", "c"};
  const Case cases[] = {
      {"remove, No", w->cmdRemoveList->hwnd(), 1, IDNO, abc},
      {"remove, no selection", w->cmdRemoveList->hwnd(), -1, IDYES, abc},
      {"remove, Yes", w->cmdRemoveList->hwnd(), 1, IDYES, {"a", "c"}},
      {"clear, No", w->cmdClearList->hwnd(), 1, IDNO, abc},
      {"clear, Yes", w->cmdClearList->hwnd(), -1, IDYES, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setEntries(abc, c.selected);
    const bool remove = c.button == w->cmdRemoveList->hwnd();
    const SeenBox box = answerBox([&] { click(c.button); }, c.answer);
    EXPECT_EQ(box.title, remove ? "ファイルの削除" : "リストのクリア");
    EXPECT_EQ(box.text, remove ? "選択されているファイルを削除してもよろしいですか？"
                               : "ソースファイルのリストをクリアしてもよろしいですか？");
    EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(box.defaultButton, IDYES);
    EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_QUESTION));
    EXPECT_EQ(entries(), c.after);
    if (remove && c.answer == IDYES) {
      EXPECT_EQ(w->lstFiles->selected(), -1) << "nothing selected in its place";
    }
  }
  // The menu items run the very same commands.
  setEntries(abc, 0);
  EXPECT_EQ(answerBox([&] { menu(frmMain::mnuRemoveList); }, IDYES).title, "ファイルの削除");
  EXPECT_EQ(answerBox([&] { menu(frmMain::mnuClearList); }, IDYES).title, "リストのクリア");
  EXPECT_TRUE(entries().empty());
}

TEST_F(Win32WindowTest, MovesExchangeNeighboursAndTheSelectionFollows) {
  setEntries({"a", "b", "c", "d"}, 2);
  click(w->cmdUpMove->hwnd());
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "c", "b", "d"}));
  EXPECT_EQ(w->lstFiles->selected(), 1);
  click(w->cmdDownMove->hwnd());
  click(w->cmdDownMove->hwnd());
  click(w->cmdDownMove->hwnd());
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b", "d", "c"}));
  EXPECT_EQ(w->lstFiles->selected(), 3) << "the last stays last";
  w->lstFiles->select(-1);
  click(w->cmdUpMove->hwnd());
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b", "d", "c"}));
}

// A folder of the test's own with empty files of these names.
struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::vector<std::wstring>& names) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path = std::filesystem::path(temp) / (L"velumar-dialogs-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(path);
    for (const std::wstring& name : names) std::ofstream(path / name).put('x');
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::wstring& name) const { return windows::utf8Of((path / name).wstring()); }
};

TEST_F(Win32WindowTest, TheAddDialogTakesOneFileOfItsTypesAndRemembersIt) {
  const Folder folder({L"a.xls", L"b.csv", L"売上.xls"});
  std::vector<std::string> types;
  std::string title;
  NextModal add(uiThread, [&](HWND dialog) {
    types = fileTypes(dialog);
    title = textOf(dialog);
    typeAndOpen(dialog, (folder.path / L"b.csv").wstring());
  });
  click(w->cmdAddList->hwnd());
  ASSERT_TRUE(add.came());
  EXPECT_EQ(types, (std::vector<std::string>{"Excelﾌﾞｯｸﾌｧｲﾙ(*.xls)", "ｶﾝﾏ区切りﾃｷｽﾄ(*.csv)"}));
  EXPECT_FALSE(title.empty()) << "the system's own title for opening a file";
  EXPECT_EQ(entries(), (std::vector<std::string>{folder / L"b.csv"}));
  EXPECT_EQ(w->cdSource.fileName(), folder / L"b.csv");

  // A cancel adds nothing and keeps the remembered path.
  NextModal cancelled(uiThread, [](HWND dialog) { press(dialog, IDCANCEL); });
  menu(frmMain::mnuAddList);
  ASSERT_TRUE(cancelled.came());
  EXPECT_EQ(w->cdSource.fileName(), folder / L"b.csv");
  EXPECT_EQ(entries().size(), 1u);
  // A typed name without an extension gets "xls" (Wine's dialog looks for
  // the name as typed first, so this is read off the settings).
  EXPECT_EQ(w->cdSource.settings().defaultExt, "xls");
  EXPECT_EQ(w->cdSource.flags() & (OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY),
            static_cast<DWORD>(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY))
      << "one file per use";
  EXPECT_EQ(w->cdTarget.flags() &
                (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_OVERWRITEPROMPT | OFN_CREATEPROMPT),
            0u);
}

TEST_F(Win32WindowTest, TheTargetDialogTakesANameAsTypedAndACancelKeepsTheTarget) {
  const Folder folder({L"t.xls"});
  NextModal cancelled(uiThread, [](HWND dialog) { press(dialog, IDCANCEL); });
  click(w->cmdRefer->hwnd());
  ASSERT_TRUE(cancelled.came());
  EXPECT_EQ(w->txtOutput->text(), "") << "no target yet";

  std::vector<std::string> types;
  NextModal typed(uiThread, [&](HWND dialog) {
    types = fileTypes(dialog);
    typeAndOpen(dialog, windows::wideOf(folder / L"new book"));
  });
  menu(frmMain::mnuSetTarget);
  ASSERT_TRUE(typed.came());
  EXPECT_EQ(types, std::vector<std::string>{"Excelﾌﾞｯｸﾌｧｲﾙ(*.xls)"});
  EXPECT_EQ(w->txtOutput->text(), folder / L"new book") << "no extension added, no existing file needed";

  NextModal again(uiThread, [](HWND dialog) { press(dialog, IDCANCEL); });
  click(w->cmdRefer->hwnd());
  ASSERT_TRUE(again.came());
  EXPECT_EQ(w->txtOutput->text(), folder / L"new book");
  EXPECT_EQ(w->cdTarget.fileName(), folder / L"new book");
  EXPECT_TRUE(w->cdSource.fileName().empty()) << "each dialog remembers its own";
}

}  // namespace
}  // namespace velumar::testing
