// The target choice, the option groups' focus-leave rule and the execute
// command, with the gather job on the in-memory engine.
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <QUrl>
#include <QTemporaryFile>
#include <stdexcept>
#include <unistd.h>

#include "gather_messages.h"
#include "observed_application.h"
#include "signal_cleanup.h"
#include "window_fixture.h"

namespace velumar::testing {
namespace {

// --- Target ------------------------------------------------------------------

TEST_F(WindowTest, ChooseTargetSetsTheFieldAndACancelKeepsIt) {
  w->choices = {std::nullopt, QString("/out/t.xls"), std::nullopt, QString("/out/other")};
  click(w->cmdRefer);
  EXPECT_EQ(w->txtOutput->text(), "") << "cancel before any choice";
  click(w->cmdRefer);
  EXPECT_EQ(w->txtOutput->text(), "/out/t.xls");
  w->mnuSetTarget->trigger();
  EXPECT_EQ(w->txtOutput->text(), "/out/t.xls") << "cancel after a choice";
  w->mnuSetTarget->trigger();
  EXPECT_EQ(w->txtOutput->text(), "/out/other") << "taken as typed, no extension added";

  ASSERT_EQ(w->dialogs.size(), 4u);
  for (auto& use : w->dialogs) EXPECT_EQ(use.dialog, &w->cdTarget);
  EXPECT_EQ(w->dialogs[1].offered, "");
  EXPECT_EQ(w->dialogs[2].offered, "/out/t.xls");
  EXPECT_EQ(w->dialogs[3].offered, "/out/t.xls");
  EXPECT_EQ(w->cdSource.FileName, "");
  EXPECT_TRUE(w->messages.empty());
}

TEST_F(WindowTest, TheTargetFieldCannotBeEditedByTheUser) {
  w->choices = {QString("/out/t.xls")};
  click(w->cmdRefer);
  w->txtOutput->setFocus();
  QTest::keyClicks(w->txtOutput, "abc");
  key(Qt::Key_Backspace);
  EXPECT_EQ(w->txtOutput->text(), "/out/t.xls");
  EXPECT_EQ(focus(), w->txtOutput) << "it still takes the focus";
}

// --- The focus-leave rule ------------------------------------------------------

TEST_F(WindowTest, AClickedOptionCountsWhenTheMouseThenPressesExecute) {
  prepareJob();
  click(w->optPosition[1]);
  EXPECT_TRUE(w->optPosition[1]->isChecked());
  EXPECT_EQ(focus(), w->optPosition[1]);
  EXPECT_EQ(modGather::PositionMode, 0) << "a click alone writes no mode";

  click(w->cmdExecute);
  EXPECT_EQ(modGather::PositionMode, 1);
  EXPECT_TRUE(logHas("copy A1 after t2")) << "the job ran with the new mode";
}

TEST_F(WindowTest, TabArrowAndAltSRunTheJobWithTheSelectedButton) {
  prepareJob();
  w->optPosition[0]->setFocus();
  key(Qt::Key_Tab);
  ASSERT_EQ(focus(), w->optName[0]);
  key(Qt::Key_Right);
  EXPECT_EQ(focus(), w->optName[1]);
  EXPECT_TRUE(w->optName[1]->isChecked());
  EXPECT_FALSE(w->optName[0]->isChecked());
  EXPECT_EQ(modGather::NamingMode, 0);

  key(Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(modGather::NamingMode, 1);
  EXPECT_EQ(modGather::PositionMode, 0);
  EXPECT_TRUE(logHas("rename A1 -> A.xls")) << "the job ran with book names";
}

TEST_F(WindowTest, TabAndSpaceOnExecuteAlsoLeaveTheOptionFirst) {
  prepareJob();
  click(w->optPosition[1]);
  w->txtOutput->setFocus();  // leaves the option: mode 1
  w->optPosition[0]->setChecked(true);
  w->optPosition[0]->setFocus();
  // Back to execute by Shift+Tab: the option it leaves writes 0.
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(focus(), w->cmdExecute);
  EXPECT_EQ(modGather::PositionMode, 0);
  key(Qt::Key_Space);
  EXPECT_TRUE(logHas("copy A1 before t1"));
}

TEST_F(WindowTest, EachArrowMoveWritesTheIndexOfTheButtonItLeaves) {
  w->optPosition[0]->setFocus();
  struct Step {
    Qt::Key key;
    QRadioButton* focused;
    int mode;
  };
  for (const Step& s : {Step{Qt::Key_Right, w->optPosition[1], 0}, Step{Qt::Key_Left, w->optPosition[0], 1},
                        Step{Qt::Key_Down, w->optPosition[1], 0}, Step{Qt::Key_Up, w->optPosition[0], 1}}) {
    key(s.key);
    EXPECT_EQ(focus(), s.focused);
    EXPECT_TRUE(s.focused->isChecked());
    EXPECT_EQ(modGather::PositionMode, s.mode);
  }
  // Leaving the group: the mode becomes that of the selected button.
  key(Qt::Key_Tab);
  EXPECT_EQ(modGather::PositionMode, 0);
  EXPECT_EQ(modGather::NamingMode, 0) << "the other group is untouched";
}

TEST_F(WindowTest, FocusThatGoesToAnotherWindowOrAMenuAndComesBackDoesNotCount) {
  click(w->optName[1]);
  ASSERT_EQ(focus(), w->optName[1]);

  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  EXPECT_NE(focus(), w->optName[1]);
  QApplication::setActiveWindow(w.get());
  EXPECT_EQ(focus(), w->optName[1]);
  EXPECT_EQ(modGather::NamingMode, 0);

  key(Qt::Key_L, Qt::AltModifier);  // a menu opens and closes again
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);
  key(Qt::Key_Escape);
  key(Qt::Key_Escape);
  QApplication::setActiveWindow(w.get());
  EXPECT_EQ(modGather::NamingMode, 0);

  EXPECT_EQ(focus(), w->optName[1]);

  // Only a move within the window writes it.
  w->lstFiles->setFocus();
  EXPECT_EQ(modGather::NamingMode, 1);
}

TEST_F(WindowTest, AButtonFocusedButNotSelectedGivesItsOwnIndex) {
  // The mouse is pressed on the other button and let go outside it.
  QTest::mousePress(w->optPosition[1], Qt::LeftButton);
  QTest::mouseRelease(w->optPosition[1], Qt::LeftButton, Qt::NoModifier, QPoint(-40, -40));
  EXPECT_EQ(focus(), w->optPosition[1]);
  EXPECT_TRUE(w->optPosition[0]->isChecked());
  click(w->cmdRefer);
  EXPECT_EQ(modGather::PositionMode, 1);
}

// --- Execute -------------------------------------------------------------------

TEST_F(WindowTest, ExecuteEmptiesTheBarThenChecksTheListBeforeTheTarget) {
  struct Case {
    const char* name;
    QStringList list;
    QString target;
    std::string expected;
  };
  for (const Case& c : {Case{"neither", {}, "", messages::noSources()},
                        Case{"no list", {}, "/out/t.xls", messages::noSources()},
                        Case{"no target", {"/in/A.xls"}, "", messages::noTarget()}}) {
    SCOPED_TRACE(c.name);
    setEntries(c.list);
    w->txtOutput->setText(c.target);
    w->setProgress(100.0f);
    w->messages.clear();
    click(w->cmdExecute);
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w->messages[0].title, "エラー");
    EXPECT_EQ(w->messages[0].text.toStdString(), c.expected);
    EXPECT_EQ(w->pbar->value(), 0);
    EXPECT_EQ(w->progressValue(), 0.0f);
    EXPECT_EQ(engine.starts, 0);
  }
  EXPECT_EQ(messages::noSources(),
            "ソースファイルが１件も設定されていません。\r\nソースへファイルを追加し、再度実行してください。");
  EXPECT_EQ(messages::noTarget(), "ターゲットファイルが設定されていません。\r\nターゲットを設定し、再度実行してください。");
}

struct JobWindowTest : WindowTest {
  // Runs on the user-interface thread while the job waits.
  std::function<void()> duringJob = [] {};
  // Runs on the job's thread.
  std::function<void()> onJobThread = [] {};
  void SetUp() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
    auto inner = engine.starter();
    const sheets::ApplicationStarter observed = [this, inner]() -> std::unique_ptr<sheets::Application> {
      EXPECT_NE(QThread::currentThread(), qApp->thread()) << "the office starts off the user-interface thread";
      return std::make_unique<ObservedApp>(inner(), [this] {
        onJobThread();
        QMetaObject::invokeMethod(qApp, [this] { duringJob(); }, Qt::BlockingQueuedConnection);
      });
    };
    w = std::make_unique<TestWindow>(modGather::Engines{{observed}});
    w->show();
    QApplication::setActiveWindow(w.get());
    // Painting needs the window on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
};

// Counts the paints of a widget.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(JobWindowTest, TheBarAdvancesAfterEachSourceUnderTheHourglass) {
  prepareJob({"/in/A.xls", "/in/B.xls", "/in/C.xls"});
  click(w->optPosition[1]);
  click(w->optName[1]);
  std::vector<float> seen;
  std::vector<int> shown;
  std::vector<int> paintsSeen;
  PaintCounter counter;
  w->pbar->installEventFilter(&counter);
  duringJob = [&] {
    seen.push_back(w->progressValue());
    shown.push_back(w->pbar->value());
    paintsSeen.push_back(counter.paints);
    EXPECT_EQ(w->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(w->txtOutput->cursor().shape(), Qt::WaitCursor) << "over the controls too";
    EXPECT_EQ(w->lstFiles->viewport()->cursor().shape(), Qt::WaitCursor);
  };
  click(w->cmdExecute);

  EXPECT_EQ(seen, (std::vector<float>{0.0f, 33.333336f, 66.66667f}));
  EXPECT_EQ(shown, (std::vector<int>{0, 33, 67}));
  // Each value was painted at once, before the job went on.
  EXPECT_LT(paintsSeen[0], paintsSeen[1]);
  EXPECT_LT(paintsSeen[1], paintsSeen[2]);
  EXPECT_EQ(w->progressValue(), 100.0f);
  EXPECT_EQ(w->pbar->value(), 100);

  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages[0].icon, QMessageBox::Information);
  EXPECT_EQ(w->messages[0].title, "処理の終了");
  EXPECT_EQ(w->messages[0].text.toStdString(), messages::completion("/out/t.xls"));
  EXPECT_EQ(w->messages[0].pointer, Qt::ArrowCursor) << "the completion message under the default pointer";
  EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(engine.sheetNames("/out/t.xls"), (std::vector<std::string>{"t1", "t2", "A.xls", "B.xls", "C.xls"}));

  // Nothing of the inputs changed; a second press runs again on them.
  EXPECT_EQ(entries(), (QStringList{"/in/A.xls", "/in/B.xls", "/in/C.xls"}));
  EXPECT_EQ(w->txtOutput->text(), "/out/t.xls");
  EXPECT_TRUE(w->optPosition[1]->isChecked() && w->optName[1]->isChecked());
  EXPECT_EQ(modGather::PositionMode, 1);
  EXPECT_EQ(modGather::NamingMode, 1);
  seen.clear();
  click(w->cmdExecute);
  EXPECT_EQ(engine.starts, 2);
  EXPECT_EQ(seen.front(), 0.0f) << "the bar is emptied at each press";
}

// A job of many sources takes each entry of the list once and paints the
// bar once for each step it shows, not once for each source.
TEST_F(JobWindowTest, ALongJobPaintsEachStepOnce) {
  std::vector<std::string> sources;
  for (int i = 0; i < 1000; ++i) {
    sources.push_back("/in/S" + std::to_string(i) + ".xls");
    engine.addFile(sources.back(), {"s" + std::to_string(i)});
  }
  prepareJob(sources);
  PaintCounter counter;
  w->pbar->installEventFilter(&counter);
  std::set<int> shown;
  duringJob = [&] { shown.insert(w->pbar->value()); };
  click(w->cmdExecute);
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages[0].text.toStdString(), messages::completion("/out/t.xls"));
  EXPECT_EQ(shown.size(), 101u) << "every step from 0 to 100";
  EXPECT_LE(counter.paints, 101 + 5) << "a paint for each step shown (and the window's own)";
}

TEST_F(JobWindowTest, ASignalReportsAnInterruptionOnlyWhileTheJobRuns) {
  prepareJob();
  EXPECT_FALSE(files::jobInWork()) << "the window waits for its user";
  std::vector<bool> inWork;
  onJobThread = [&] { inWork.push_back(files::jobInWork()); };
  click(w->cmdExecute);
  EXPECT_EQ(inWork, std::vector<bool>{true});
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_FALSE(files::jobInWork()) << "the job has ended";
}

TEST_F(JobWindowTest, NoOtherCommandRunsDuringTheJob) {
  prepareJob({"/in/A.xls", "/in/B.xls"});
  w->lstFiles->setCurrentRow(1);
  bool tried = false;
  duringJob = [&] {
    if (tried) return;
    tried = true;
    w->answers = {QMessageBox::Yes, QMessageBox::Yes};
    w->choices = {QString("/in/X.xls"), QString("/out/x.xls")};
    for (QPushButton* b : {w->cmdAddList, w->cmdRemoveList, w->cmdClearList, w->cmdUpMove, w->cmdDownMove,
                           w->cmdRefer, w->cmdExecute})
      b->click();
    for (QAction* a : {w->mnuAddList, w->mnuRemoveList, w->mnuClearList, w->mnuSetTarget, w->mnuVersion, w->mnuQuit})
      a->trigger();
    EXPECT_FALSE(drop(w->lstFiles, filesData({"/d/dropped.xls"})).enterAccepted);
    EXPECT_FALSE(w->close());
  };
  click(w->cmdExecute);
  EXPECT_TRUE(tried);
  EXPECT_TRUE(w->questions.empty());
  EXPECT_TRUE(w->dialogs.empty());
  EXPECT_EQ(entries(), (QStringList{"/in/A.xls", "/in/B.xls"}));
  EXPECT_EQ(w->txtOutput->text(), "/out/t.xls");
  EXPECT_EQ(engine.starts, 1);
  EXPECT_TRUE(w->isVisible());
  ASSERT_EQ(w->messages.size(), 1u) << "only the completion message";

  // Between commands everything works again.
  EXPECT_TRUE(w->cmdClearList->isEnabled());
  w->answers = {QMessageBox::Yes};
  click(w->cmdClearList);
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(JobWindowTest, DuringALongJobTheWindowIsPaintedButTheUsersInputIsDropped) {
  prepareJob({"/in/A.xls", "/in/B.xls"});
  w->lstFiles->setCurrentRow(1);
  QWindow* window = w->windowHandle();
  const auto at = [this](QWidget* control) { return control->mapTo(w.get(), control->rect().center()); };
  PaintCounter listPaints;
  w->lstFiles->viewport()->installEventFilter(&listPaints);

  // The first source waits until the window has been painted anew and the
  // user's clicks, keys, drop and close request have come in, all served by
  // the user-interface thread while the job works; a job that held that
  // thread would wait here in vain.
  std::promise<void> served;
  std::future<void> servedFuture = served.get_future();
  std::atomic<bool> jobWaits{false};
  bool servedInTime = false;
  onJobThread = [&, first = true]() mutable {
    if (!first) return;
    first = false;
    jobWaits = true;
    servedInTime = servedFuture.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  DropResult dropped{};
  bool closed = true;
  int paintsBefore = -1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!jobWaits) return;
    if (paintsBefore < 0) {
      paintsBefore = listPaints.paints;
      w->lstFiles->viewport()->update();  // as when a window on top of it closes
      QTest::mouseClick(window, Qt::LeftButton, {}, at(w->cmdClearList));
      QTest::mouseClick(window, Qt::LeftButton, {}, at(w->optPosition[1]));
      QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
      QTest::keyClick(window, Qt::Key_Up);
      dropped = drop(w->lstFiles, filesData({"/d/dropped.xls"}));
      closed = window->close();
    } else if (listPaints.paints > paintsBefore) {
      poll.stop();
      served.set_value();
    }
  });
  poll.start(10);
  click(w->cmdExecute);

  EXPECT_TRUE(servedInTime);
  EXPECT_GT(listPaints.paints, paintsBefore);
  EXPECT_FALSE(dropped.enterAccepted || dropped.dropAccepted);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->questions.empty());
  EXPECT_EQ(engine.starts, 1) << "Alt+S did not run a second job";
  EXPECT_TRUE(w->optPosition[0]->isChecked());
  EXPECT_EQ(focus(), w->cmdExecute) << "not even the focus moved";
  EXPECT_EQ(entries(), (QStringList{"/in/A.xls", "/in/B.xls"}));
  EXPECT_EQ(selected(), 1);
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages[0].title, "処理の終了") << "the completion message after the job, as before";
  EXPECT_EQ(engine.sheetNames("/out/t.xls"), (std::vector<std::string>{"B1", "A1", "t1", "t2"}));

  // The same input reaches the window again once the job is over.
  QTest::mouseClick(window, Qt::LeftButton, {}, at(w->optPosition[1]));
  EXPECT_TRUE(w->optPosition[1]->isChecked());
  EXPECT_TRUE(w->close());
}

TEST_F(JobWindowTest, AFailedJobLeavesTheWindowReady) {
  prepareJob({"/in/A.xls", "/in/missing.xls"});
  engine.files.erase("/in/missing.xls");
  click(w->cmdExecute);
  ASSERT_EQ(w->messages.size(), 1u);
  EXPECT_EQ(w->messages[0].icon, QMessageBox::Critical);
  EXPECT_EQ(w->messages[0].title, "エラー");
  EXPECT_EQ(w->messages[0].pointer, Qt::ArrowCursor);
  EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(engine.running, 0);
  EXPECT_EQ(engine.sheetNames("/out/t.xls"), (std::vector<std::string>{"t1", "t2"}));
  w->answers = {QMessageBox::Yes};
  click(w->cmdClearList);
  EXPECT_TRUE(entries().isEmpty());
}

// What this process writes on its standard error while `act` runs.
std::string standardErrorOf(const std::function<void()>& act) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  std::fflush(stderr);
  const int kept = ::dup(STDERR_FILENO);
  ::dup2(file.handle(), STDERR_FILENO);
  act();
  std::fflush(stderr);
  ::dup2(kept, STDERR_FILENO);
  ::close(kept);
  file.seek(0);
  return file.readAll().toStdString();
}

TEST_F(JobWindowTest, AFailedJobSaysNothingOnTheTerminal) {
  // The engine's own words and a fault of no engine: both have a cause the
  // command-line tool would log.
  for (bool engineFailure : {true, false}) {
    SCOPED_TRACE(engineFailure ? "engine failure" : "unexpected fault");
    w->messages.clear();
    prepareJob({"/in/A.xls", "/in/B.xls"});
    engine.failOn = "bind /in/B.xls";
    if (!engineFailure) engine.throwInstead = std::make_exception_ptr(std::runtime_error("not writable"));
    EXPECT_EQ(standardErrorOf([&] { click(w->cmdExecute); }), "");
    ASSERT_EQ(w->messages.size(), 1u);
    EXPECT_EQ(w->messages[0].icon, QMessageBox::Critical);
  }
}

}  // namespace
}  // namespace velumar::testing
