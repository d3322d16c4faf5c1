// The execute command on the Windows window: the checks before a job, a
// job on a thread of its own while the window is painted and drops the
// user's input, and a job of real files through the window's own commands.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gather_messages.h"
#include "memory_spreadsheet.h"
#include "observed_application.h"
#include "wide_paths.h"
#include "window_fixture.h"

namespace velumar::testing {
namespace {

struct JobWindowTest : Win32WindowTest {
  MemoryEngine engine;
  // Runs on the job's thread before each source.
  std::function<void()> onJobThread = [] {};
  void SetUp() override {
    auto inner = engine.starter();
    open({{[this, inner]() -> std::unique_ptr<sheets::Application> {
             EXPECT_NE(GetCurrentThreadId(), uiThread) << "the application starts off the user-interface thread";
             return std::make_unique<ObservedApp>(inner(), [this] { onJobThread(); });
           },
           messages::kOfficeName}});
  }
  void prepareJob(const std::vector<std::string>& sources) {
    engine.addFile("/out/t.xls", {"t1", "t2"});
    for (const std::string& source : sources) engine.addFile(source, {source.substr(4, 1) + "1"});
    setEntries(sources);
    w->txtOutput->setText("/out/t.xls");
  }
};

TEST_F(JobWindowTest, TheBarIsEmptiedFirstThenTheListAndTheTargetAreChecked) {
  prepareJob({"/in/A.xls"});
  const SeenBox done = answerBox([&] { click(w->cmdExecute->hwnd()); }, IDOK);
  ASSERT_EQ(done.title, "処理の終了");
  EXPECT_EQ(w->pbar->shownValue(), 100);

  struct Case {
    const char* name;
    std::vector<std::string> list;
    const char* target;
    std::string expected;
  };
  for (const Case& c :
       {Case{"neither", {}, "", messages::noSources()}, Case{"no list", {}, "/out/t.xls", messages::noSources()},
        Case{"no target", {"/in/A.xls"}, "", messages::noTarget()}}) {
    SCOPED_TRACE(c.name);
    setEntries(c.list);
    w->txtOutput->setText(c.target);
    const SeenBox error = answerBox([&] { click(w->cmdExecute->hwnd()); }, IDOK);
    EXPECT_EQ(error.title, "エラー");
    EXPECT_EQ(error.text, c.expected);
    EXPECT_EQ(error.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(error.icon, LoadIconW(nullptr, IDI_HAND)) << "the critical icon";
    EXPECT_EQ(w->pbar->shownValue(), 0);
    EXPECT_EQ(w->progressValue(), 0.0f);
  }
  EXPECT_EQ(engine.starts, 1);
}

TEST_F(JobWindowTest, TheModesAreTakenWhenTheFocusLeavesAnOptionButtonForAnotherControl) {
  prepareJob({"/in/A.xls", "/in/B.xls"});
  click(w->optPosition[1]->hwnd());
  EXPECT_TRUE(w->optPosition[1]->isSelected());
  EXPECT_EQ(modGather::PositionMode, 0) << "a click alone writes no mode";
  // Into the naming group by Tab, to its other button by an arrow key,
  // then Alt+S: the focus leaves each button before the job starts.
  key(VK_TAB);
  EXPECT_EQ(GetFocus(), w->optName[0]->hwnd());
  EXPECT_EQ(modGather::PositionMode, 1);
  key(VK_DOWN);
  EXPECT_EQ(modGather::NamingMode, 0) << "the button the focus left";
  const SeenBox done = answerBox([&] { altKey(L's'); }, IDOK);
  EXPECT_EQ(done.title, "処理の終了");
  EXPECT_EQ(modGather::NamingMode, 1);
  EXPECT_EQ(engine.sheetNames("/out/t.xls"), (std::vector<std::string>{"t1", "t2", "A.xls", "B.xls"}));

  // Focus that goes to another window and back does not count.
  w->optPosition[1]->focus();
  key(VK_LEFT);  // to optPosition(0), which is selected: the mode of the button left
  EXPECT_TRUE(w->optPosition[0]->isSelected());
  EXPECT_EQ(modGather::PositionMode, 1);
  menu(frmMain::mnuVersion);
  ASSERT_NE(frmVer::instance(), nullptr);
  EXPECT_EQ(GetFocus(), frmVer::instance()->cmdOK->hwnd()) << "the version window took the focus";
  frmVer::closeIfOpen();
  pump();
  SetForegroundWindow(w->hwnd());
  pump();
  EXPECT_EQ(GetFocus(), w->optPosition[0]->hwnd()) << "back where it was";
  EXPECT_EQ(modGather::PositionMode, 1);
  w->lstFiles->focus();
  EXPECT_EQ(modGather::PositionMode, 0);
}

TEST_F(JobWindowTest, DuringTheJobTheWindowIsPaintedUnderTheHourglassAndTheUsersInputIsDropped) {
  prepareJob({"/in/A.xls", "/in/B.xls", "/in/C.xls"});
  w->lstFiles->select(1);
  std::vector<int> shown;
  bool busy = false, answered = false, painted = false;
  bool first = true;
  onJobThread = [&] {
    shown.push_back(w->pbar->shownValue());
    if (!first) return;
    first = false;
    busy = w->pointerIsBusy();
    // What the user does meanwhile: clicks, an access key, a drop, Tab, a
    // close of the window.
    HWND clear = w->cmdClearList->hwnd();
    PostMessageW(clear, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(clear, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    PostMessageW(w->cmdExecute->hwnd(), WM_SYSCHAR, L's', 1 | (1u << 29));
    PostMessageW(w->lstFiles->hwnd(), WM_KEYDOWN, VK_UP, 1);
    PostMessageW(w->lstFiles->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf({L"C:\\d\\dropped.xls"})), 0);
    PostMessageW(w->hwnd(), WM_CLOSE, 0, 0);
    // The window answers and paints anew while the job waits here.
    DWORD_PTR result = 0;
    answered = SendMessageTimeoutW(w->hwnd(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
    InvalidateRect(w->lstFiles->hwnd(), nullptr, TRUE);
    for (int i = 0; i < 500 && !painted; ++i) {
      painted = !GetUpdateRect(w->lstFiles->hwnd(), nullptr, FALSE);
      Sleep(10);
    }
  };
  SeenBox done;
  bool busyAtTheMessage = true;
  NextModal completion(uiThread, [&](HWND box) {
    done = readBox(box);
    busyAtTheMessage = w->pointerIsBusy();
    press(box, IDOK);
  });
  click(w->cmdExecute->hwnd());
  ASSERT_TRUE(completion.came());

  EXPECT_TRUE(busy) << "the hourglass";
  EXPECT_TRUE(answered && painted);
  EXPECT_EQ(shown, (std::vector<int>{0, 33, 67}));
  EXPECT_EQ(done.title, "処理の終了");
  EXPECT_EQ(done.text, messages::completion("/out/t.xls"));
  EXPECT_EQ(done.icon, LoadIconW(nullptr, IDI_ASTERISK)) << "the information icon";
  EXPECT_FALSE(busyAtTheMessage) << "the completion message under the default pointer";
  EXPECT_EQ(w->progressValue(), 100.0f);
  EXPECT_EQ(engine.starts, 1) << "Alt+S did not run a second job";
  EXPECT_TRUE(w->isOpen()) << "the close was refused";
  EXPECT_EQ(entries(), (std::vector<std::string>{"/in/A.xls", "/in/B.xls", "/in/C.xls"}));
  EXPECT_EQ(w->lstFiles->selected(), 1);
  EXPECT_EQ(engine.sheetNames("/out/t.xls"), (std::vector<std::string>{"C1", "B1", "A1", "t1", "t2"}));

  // Between commands the window takes the user's input again.
  const SeenBox question = answerBox([&] { click(w->cmdClearList->hwnd()); }, IDYES);
  EXPECT_EQ(question.title, "リストのクリア");
  EXPECT_TRUE(entries().empty());
}

// The folder of real files that the suite's runner made (sources and a
// target), or empty.
std::filesystem::path jobFolder() {
  const wchar_t* folder = _wgetenv(L"VELUMAR_WINDOW_JOB_FOLDER");
  return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Win32WindowTest, AJobOfRealFilesThroughTheWindowsOwnCommands) {
  const std::filesystem::path folder = jobFolder();
  if (folder.empty()) GTEST_SKIP() << "VELUMAR_WINDOW_JOB_FOLDER names no folder of files to gather";
  const std::string target = windows::utf8Of((folder / L"target.xls").wstring());
  const std::string before = contentOf(folder / L"target.xls");

  for (const wchar_t* name : {L"第1期.xls", L"rows.csv"}) {
    NextModal add(uiThread, [&](HWND dialog) { typeAndOpen(dialog, (folder / name).wstring()); });
    click(w->cmdAddList->hwnd());
    ASSERT_TRUE(add.came());
  }
  NextModal choose(uiThread, [&](HWND dialog) { typeAndOpen(dialog, windows::wideOf(target)); });
  menu(frmMain::mnuSetTarget);
  ASSERT_TRUE(choose.came());
  click(w->optPosition[1]->hwnd());
  click(w->optName[1]->hwnd());

  const SeenBox end = answerBox([&] { click(w->cmdExecute->hwnd()); }, IDOK);
#if VELUMAR_NATIVE_ENGINE
  // The runner reads the target back.
  EXPECT_EQ(end.title, "処理の終了");
  EXPECT_EQ(end.text, messages::completion(target));
  EXPECT_EQ(w->pbar->shownValue(), 100);
  EXPECT_NE(contentOf(folder / L"target.xls"), before);
#else
  // A build without the program's own engine: every job needs the office,
  // which Windows does not have; the target stays as it was.
  EXPECT_EQ(end.title, "エラー");
  EXPECT_EQ(end.text,
            messages::failure(sheets::Failure::EngineMissing, messages::Role::Engine, {}, messages::kOfficeName));
  EXPECT_EQ(contentOf(folder / L"target.xls"), before);
#endif
  EXPECT_FALSE(w->pointerIsBusy());
}

}  // namespace
}  // namespace velumar::testing
