// The source list's commands: add, drop, remove, clear, move up and down.
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include "window_fixture.h"

namespace velumar::testing {
namespace {

TEST_F(WindowTest, AddAppendsTheChosenFileAndRemembersItsPath) {
  setEntries({"/in/first.xls"}, 0);
  w->choices = {QString("/in/a.xls"), std::nullopt, QString("/in/a.xls")};
  click(w->cmdAddList);
  click(w->cmdAddList);  // cancelled
  click(w->cmdAddList);
  EXPECT_EQ(entries(), (QStringList{"/in/first.xls", "/in/a.xls", "/in/a.xls"})) << "duplicates are kept";
  EXPECT_EQ(selected(), 0) << "the selection does not change";

  ASSERT_EQ(w->dialogs.size(), 3u);
  EXPECT_EQ(w->dialogs[0].offered, "");
  EXPECT_EQ(w->dialogs[1].offered, "/in/a.xls");
  EXPECT_EQ(w->dialogs[2].offered, "/in/a.xls") << "a cancel keeps the remembered path";
  EXPECT_EQ(w->cdTarget.FileName, "") << "the target dialog remembers its own";
  EXPECT_TRUE(w->questions.empty() && w->messages.empty());
}

TEST_F(WindowTest, AddAppendsTheChosenFileUpToTheLimit) {
  setEntries({"/in/first.xls"});
  w->choices = {QString("/in/b.csv"), QString("/in/b.csv")};
  click(w->cmdAddList);
  click(w->cmdAddList);
  EXPECT_EQ(entries(), (QStringList{"/in/first.xls", "/in/b.csv", "/in/b.csv"})) << "duplicates are allowed";

  QStringList many;
  for (int i = 0; i < frmMain::kMaxSources - 4; ++i) many << QString("/in/%1.xls").arg(i);
  w->lstFiles->addItems(many);
  w->choices = {QString("/in/x.xls"), QString("/in/y.xls")};
  click(w->cmdAddList);
  click(w->cmdAddList);
  ASSERT_EQ(w->lstFiles->count(), frmMain::kMaxSources);
  EXPECT_EQ(w->lstFiles->item(frmMain::kMaxSources - 1)->text(), "/in/x.xls") << "none beyond the last entry";
}

TEST_F(WindowTest, AddTakesALongPathWholeAndNothingElseIsTested) {
  const QString longPath = "/in/" + QString(300, QChar('x')) + ".xls";
  w->choices = {longPath, QString("/nowhere/notes.txt")};
  click(w->cmdAddList);
  click(w->cmdAddList);
  EXPECT_EQ(entries(), (QStringList{longPath, "/nowhere/notes.txt"}));
}

TEST_F(WindowTest, DropTakesOnlyTheFourEndingsInTheOrderOfTheData) {
  setEntries({"/in/first.xls"}, 0);
  const DropResult r =
      drop(w->lstFiles, filesData({"/d/one.xls", "/d/two.CSV", "/d/three.Xls", "/d/four.xlsx", "/d/five.txt"}));
  EXPECT_TRUE(r.enterAccepted && r.dropAccepted);
  EXPECT_EQ(r.action, Qt::CopyAction) << "a drop never moves the files";
  EXPECT_EQ(entries(), (QStringList{"/in/first.xls", "/d/one.xls", "/d/two.CSV"}));
  EXPECT_EQ(selected(), 0);
  EXPECT_TRUE(w->messages.empty());

  drop(w->lstFiles, filesData({"/d/b.csv", "/d/a.XLS", "/d/one.xls", "/d/x.xlS", "/d/y.cSv"}));
  EXPECT_EQ(entries(), (QStringList{"/in/first.xls", "/d/one.xls", "/d/two.CSV", "/d/b.csv", "/d/a.XLS",
                                    "/d/one.xls"}));
}

TEST_F(WindowTest, DropTakesAFolderWithSuchANameAndLeavesFilesAlone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("data.csv");
  const QString file = dir.filePath("book.xls");
  ASSERT_TRUE(QDir().mkdir(folder));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();

  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(folder + "/"), QUrl::fromLocalFile(file)});
  drop(w->lstFiles, data);
  EXPECT_EQ(entries(), (QStringList{folder, file}));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(QFileInfo(file).size(), 1);
}

TEST_F(WindowTest, DropOfSomethingElseIsRefused) {
  auto* text = new QMimeData;
  text->setText("/d/one.xls");
  EXPECT_FALSE(drop(w->lstFiles, text).enterAccepted);

  auto* web = new QMimeData;
  web->setUrls({QUrl("https://example.com/a.xls")});
  EXPECT_FALSE(drop(w->lstFiles, web).enterAccepted);

  // Only a move is offered: the list would rather take nothing.
  EXPECT_FALSE(drop(w->lstFiles, filesData({"/d/one.xls"}), Qt::MoveAction).dropAccepted);
  EXPECT_EQ(w->lstFiles->count(), 0);
}

TEST_F(WindowTest, AtTheLimitAddAndDropAppendNothingMore) {
  QStringList many;
  for (int i = 0; i < frmMain::kMaxSources - 1; ++i) many << QString("/in/%1.xls").arg(i);
  w->lstFiles->addItems(many);
  drop(w->lstFiles, filesData({"/d/last.xls", "/d/over.xls"}));
  EXPECT_EQ(w->lstFiles->count(), 32767);
  EXPECT_EQ(w->lstFiles->item(32766)->text(), "/d/last.xls");
  w->choices = {QString("/in/over.xls")};
  click(w->cmdAddList);
  EXPECT_EQ(w->lstFiles->count(), 32767);
  EXPECT_TRUE(w->messages.empty());
  EXPECT_EQ(w->sourceCount(), 32767);
}

TEST_F(WindowTest, RemoveAsksFirstAndTakesOnlyTheSelectedEntry) {
  struct Case {
    const char* name;
    QStringList before;
    int selected;
    QMessageBox::StandardButton answer;
    QStringList after;
    int selectedAfter;
  };
  const QStringList abc = {"a", "b", "c"};
  for (const Case& c : {Case{"empty list", {}, -1, QMessageBox::Yes, {}, -1},
                        Case{"no selection", abc, -1, QMessageBox::Yes, abc, -1},
                        Case{"middle, Yes", abc, 1, QMessageBox::Yes, {"a", "c"}, -1},
                        Case{"last, Yes", abc, 2, QMessageBox::Yes, {"a", "b"}, -1},
                        Case{"middle, No", abc, 1, QMessageBox::No, abc, 1}}) {
    SCOPED_TRACE(c.name);
    setEntries(c.before, c.selected);
    w->questions.clear();
    w->answers = {c.answer};
    click(w->cmdRemoveList);
    ASSERT_EQ(w->questions.size(), 1u);
    EXPECT_EQ(w->questions[0].text, "選択されているファイルを削除してもよろしいですか？");
    EXPECT_EQ(w->questions[0].title, "ファイルの削除");
    EXPECT_EQ(entries(), c.after);
    EXPECT_EQ(selected(), c.selectedAfter);
    EXPECT_TRUE(w->messages.empty());
  }
}

TEST_F(WindowTest, ClearAsksFirstAndOnlyYesClears) {
  struct Case {
    QStringList before;
    QMessageBox::StandardButton answer;
    QStringList after;
  };
  for (const Case& c : {Case{{"a", "b"}, QMessageBox::Yes, {}}, Case{{"a", "b"}, QMessageBox::No, {"a", "b"}},
                        Case{{}, QMessageBox::Yes, {}}}) {
    setEntries(c.before);
    w->questions.clear();
    w->answers = {c.answer};
    click(w->cmdClearList);
    ASSERT_EQ(w->questions.size(), 1u);
    EXPECT_EQ(w->questions[0].text, "ソースファイルのリストをクリアしてもよろしいですか？");
    EXPECT_EQ(w->questions[0].title, "リストのクリア");
    EXPECT_EQ(entries(), c.after);
  }
}

TEST_F(WindowTest, MovesExchangeNeighboursAndTheSelectionFollows) {
  struct Case {
    const char* name;
    QStringList before;
    int selected;
    bool up;
    QStringList after;
    int selectedAfter;
  };
  const QStringList abcd = {"a", "b", "c", "d"};
  for (const Case& c : {Case{"up from 2", abcd, 2, true, {"a", "c", "b", "d"}, 1},
                        Case{"down from 1", {"a", "c", "b", "d"}, 1, false, abcd, 2},
                        Case{"up from the first", abcd, 0, true, abcd, 0},
                        Case{"down from the last", abcd, 3, false, abcd, 3},
                        Case{"up, no selection", abcd, -1, true, abcd, -1},
                        Case{"down, no selection", abcd, -1, false, abcd, -1},
                        Case{"up, one entry", {"a"}, 0, true, {"a"}, 0},
                        Case{"down, one entry", {"a"}, 0, false, {"a"}, 0},
                        Case{"up, empty", {}, -1, true, {}, -1},
                        Case{"down, duplicates", {"a", "a", "b"}, 1, false, {"a", "b", "a"}, 2}}) {
    SCOPED_TRACE(c.name);
    setEntries(c.before, c.selected);
    click(c.up ? w->cmdUpMove : w->cmdDownMove);
    EXPECT_EQ(entries(), c.after);
    EXPECT_EQ(selected(), c.selectedAfter);
  }
  EXPECT_TRUE(w->questions.empty() && w->messages.empty());
}

}  // namespace
}  // namespace velumar::testing
