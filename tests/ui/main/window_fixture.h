// The main window on real widgets, with its file dialogs and message boxes
// answered by the test, and the gather job on the in-memory engine.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "frmMain.h"
#include "memory_spreadsheet.h"
#include "modGather.h"

namespace velumar::testing {

class TestWindow : public frmMain {
 public:
  using frmMain::frmMain;

  struct Question {
    QString text, title;
  };
  struct Message {
    QMessageBox::Icon icon;
    QString text, title;
    Qt::CursorShape pointer;
  };
  struct DialogUse {
    const ui::CommonDialog* dialog;
    QString offered;  // the remembered path it started from
  };

  // A file dialog's answer: one path, several, or a cancel.
  struct Choice {
    Choice(std::nullopt_t) {}
    Choice(const QString& path) : paths(QStringList{path}) {}
    Choice(const QStringList& several) : paths(several) {}
    std::optional<QStringList> paths;
  };

  // With an empty queue a question is answered No and a dialog cancelled.
  std::deque<QMessageBox::StandardButton> answers;
  std::deque<Choice> choices;
  std::vector<Question> questions;
  std::vector<Message> messages;
  std::vector<DialogUse> dialogs;
  // Show the real dialogs and message boxes instead.
  bool realModals = false;

 protected:
  std::optional<QStringList> runOpenDialog(const ui::CommonDialog& dialog) override {
    if (realModals) return frmMain::runOpenDialog(dialog);
    dialogs.push_back({&dialog, dialog.FileName});
    if (choices.empty()) return std::nullopt;
    const std::optional<QStringList> chosen = choices.front().paths;
    choices.pop_front();
    return chosen;
  }
  QMessageBox::StandardButton askQuestion(const QString& text, const QString& title) override {
    if (realModals) return frmMain::askQuestion(text, title);
    questions.push_back({text, title});
    if (answers.empty()) return QMessageBox::No;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void showMessage(QMessageBox::Icon icon, const QString& text, const QString& title) override {
    if (realModals) return frmMain::showMessage(icon, text, title);
    messages.push_back({icon, text, title, cursor().shape()});
  }
};

// Runs `act` on the modal window once it is up (inside its own event loop).
inline void whenModal(std::function<void(QWidget*)> act) {
  QTimer::singleShot(0, [act] {
    if (QWidget* modal = QApplication::activeModalWidget())
      act(modal);
    else
      whenModal(act);
  });
}

inline QMimeData* filesData(const QStringList& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data->setUrls(urls);
  return data;
}

struct DropResult {
  bool enterAccepted;
  bool dropAccepted;
  Qt::DropAction action;
};

// Drags the data onto the list and lets it go there, as the file manager does.
inline DropResult drop(QListWidget* list, QMimeData* data, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
  std::unique_ptr<QMimeData> owned(data);
  const QPoint at(20, 20);
  QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
  QDropEvent dropped(at, actions, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &dropped);
  return {enter.isAccepted(), dropped.isAccepted(), dropped.dropAction()};
}

struct WindowTest : ::testing::Test {
  MemoryEngine engine;
  std::unique_ptr<TestWindow> w;

  void SetUp() override {
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
    w = std::make_unique<TestWindow>(modGather::Engines{{engine.starter()}});
    w->show();
    QApplication::setActiveWindow(w.get());
  }
  void TearDown() override {
    w.reset();
    modGather::PositionMode = 0;
    modGather::NamingMode = 0;
  }

  static QWidget* focus() { return QApplication::focusWidget(); }
  static void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, mods);
  }
  static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

  QStringList entries() const {
    QStringList out;
    for (int i = 0; i < w->lstFiles->count(); ++i) out << w->lstFiles->item(i)->text();
    return out;
  }
  int selected() const {
    for (int i = 0; i < w->lstFiles->count(); ++i)
      if (w->lstFiles->item(i)->isSelected()) return i;
    return -1;
  }
  void setEntries(const QStringList& paths, int select = -1) {
    w->lstFiles->clear();
    w->lstFiles->addItems(paths);
    if (select >= 0) w->lstFiles->setCurrentRow(select);
  }
  // A list and a target that the in-memory engine knows.
  void prepareJob(const std::vector<std::string>& sources = {"/in/A.xls"}) {
    engine.addFile("/out/t.xls", {"t1", "t2"});
    QStringList paths;
    for (auto& s : sources) {
      if (!engine.files.count(s)) engine.addFile(s, {s.substr(4, 1) + "1"});
      paths << QString::fromStdString(s);
    }
    setEntries(paths);
    w->txtOutput->setText(QStringLiteral("/out/t.xls"));
  }
  bool logHas(const std::string& entry) const {
    return std::find(engine.log.begin(), engine.log.end(), entry) != engine.log.end();
  }
};

}  // namespace velumar::testing
