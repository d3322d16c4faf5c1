// The real file dialogs and message boxes, answered inside their own loops.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTreeView>
#include <algorithm>

#include "gather_messages.h"
#include "ui_fonts.h"
#include "window_fixture.h"

namespace velumar::testing {
namespace {

void touch(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Whether a text shown to the user is Japanese: Qt's own texts come from
// its catalogue, and an untranslated one is plain ASCII.
bool isJapanese(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; });
}

// The texts of a file dialog's labels, buttons and their tips, each
// with the dialog's widget that shows it.
QStringList dialogTexts(QFileDialog& dialog) {
  QStringList texts;
  for (auto* label : dialog.findChildren<QLabel*>())
    if (label->isVisibleTo(&dialog) && !label->text().isEmpty()) texts << label->text();
  for (auto* button : dialog.findChildren<QAbstractButton*>()) {
    if (!button->isVisibleTo(&dialog)) continue;
    if (!button->text().isEmpty()) texts << button->text();
    if (!button->toolTip().isEmpty()) texts << button->toolTip();
  }
  return texts;
}

TEST_F(WindowTest, TheTwoFileDialogsAndTheirSettings) {
  QFileDialog source;
  w->cdSource.configure(source);
  EXPECT_EQ(source.nameFilters(), (QStringList{"Excelﾌﾞｯｸﾌｧｲﾙ(*.xls)", "ｶﾝﾏ区切りﾃｷｽﾄ(*.csv)"}));
  EXPECT_EQ(source.defaultSuffix(), "xls");
  EXPECT_EQ(source.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(source.fileMode(), QFileDialog::ExistingFile) << "one file per use";
  EXPECT_TRUE(source.testOption(QFileDialog::DontUseNativeDialog)) << "both are Qt's own, alike";

  QFileDialog target;
  w->cdTarget.configure(target);
  EXPECT_EQ(target.nameFilters(), QStringList{"Excelﾌﾞｯｸﾌｧｲﾙ(*.xls)"});
  EXPECT_EQ(target.defaultSuffix(), "");
  EXPECT_EQ(target.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(target.fileMode(), QFileDialog::AnyFile) << "no existing file required";
  EXPECT_TRUE(target.testOption(QFileDialog::DontUseNativeDialog));
  // No title of their own: the default one for opening a file, in Japanese.
  EXPECT_EQ(source.windowTitle(), "開く");
  EXPECT_EQ(target.windowTitle(), "開く");

  // A description without its patterns gets them in Qt's form.
  ui::CommonDialog plain;
  plain.Filter = "Books|*.xls;*.xlt|All|*.*";
  EXPECT_EQ(plain.nameFilters(), (QStringList{"Books (*.xls;*.xlt)", "All (*.*)"}));
}

TEST_F(WindowTest, QtsOwnTextsAreJapaneseInBothDialogsAndTheTextBoxMenu) {
  w->realModals = true;
  for (QPushButton* command : {w->cmdAddList, w->cmdRefer}) {
    SCOPED_TRACE(command->text().toStdString());
    QStringList texts;
    whenModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      texts = dialogTexts(*dialog);
      dialog->reject();
    });
    click(command);
    EXPECT_GE(texts.size(), 5) << "labels, Open and Cancel, the tool buttons' tips";
    for (const QString& text : texts) EXPECT_TRUE(isJapanese(text)) << text.toStdString();
    EXPECT_TRUE(texts.contains("ファイル名(&N):") && texts.contains("キャンセル")) << texts.join(" | ").toStdString();
  }

  // The locked text box's context menu: copy and select all.
  std::unique_ptr<QMenu> menu(w->txtOutput->createStandardContextMenu());
  int items = 0;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    ++items;
    EXPECT_TRUE(isJapanese(action->text().section('\t', 0, 0))) << action->text().toStdString();
  }
  EXPECT_GE(items, 2);
}

// Every control that shows text in `window` has the windows' face and size.
void expectTheWindowsFace(QWidget* window) {
  const QFont face = ui::windowDefaultFont();
  int shown = 0;
  for (QWidget* control : window->findChildren<QWidget*>()) {
    if (!control->isVisibleTo(window)) continue;
    if (!qobject_cast<QLabel*>(control) && !qobject_cast<QAbstractButton*>(control) &&
        !qobject_cast<QAbstractItemView*>(control) && !qobject_cast<QLineEdit*>(control) &&
        !qobject_cast<QComboBox*>(control))
      continue;
    ++shown;
    SCOPED_TRACE(std::string(control->metaObject()->className()) + " " + control->objectName().toStdString());
    EXPECT_EQ(control->font().family().toStdString(), face.family().toStdString());
    EXPECT_DOUBLE_EQ(control->font().pointSizeF(), face.pointSizeF());
  }
  EXPECT_GE(shown, 2);
}

TEST_F(WindowTest, MessageBoxesAndFileDialogsShowTheWindowsFace) {
  w->realModals = true;
  whenModal([&](QWidget* modal) {
    ASSERT_NE(qobject_cast<QFileDialog*>(modal), nullptr);
    expectTheWindowsFace(modal);
    qobject_cast<QDialog*>(modal)->reject();
  });
  click(w->cmdAddList);
  whenModal([&](QWidget* modal) {
    auto* message = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(message, nullptr);
    expectTheWindowsFace(message);
    message->button(QMessageBox::Ok)->click();
  });
  click(w->cmdExecute);  // no sources: an error
  auto question = frmMain::makeQuestion("削除しますか？", "ファイルの削除", w.get());
  question->show();
  expectTheWindowsFace(question.get());
}

TEST_F(WindowTest, TheFileDialogsSideBarShowsItsEntriesWhole) {
  QFileDialog dialog(w.get());
  w->cdSource.configure(dialog);
  auto* sidebar = dialog.findChild<QListView*>("sidebar");
  auto* splitter = dialog.findChild<QSplitter*>("splitter");
  ASSERT_NE(sidebar, nullptr);
  ASSERT_NE(splitter, nullptr);
  // As narrow as a width saved by an earlier dialog may be.
  splitter->setSizes({40, 600});
  dialog.show();
  QCoreApplication::processEvents();
  ASSERT_GE(sidebar->model()->rowCount(), 1);
  QStringList entries;
  for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
    const QModelIndex entry = sidebar->model()->index(row, 0);
    entries << entry.data().toString();
    EXPECT_LE(sidebar->sizeHintForIndex(entry).width(), sidebar->viewport()->width()) << entries.last().toStdString();
  }
  EXPECT_TRUE(entries.contains("コンピュータ")) << entries.join(" | ").toStdString();
}

TEST_F(WindowTest, TheFileDialogOpensWithEveryColumnWholeAndCompletesInTheWindowsFace) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A large workbook, its size in MiB, and a long name of Japanese text.
  QFile large(dir.filePath("売上集計（東日本・西日本・九州）2024年度.xls"));
  ASSERT_TRUE(large.open(QIODevice::WriteOnly));
  ASSERT_TRUE(large.resize(qint64(247) * 1024 * 1024 + 345 * 1024));  // sparse
  large.close();
  w->cdSource.FileName = large.fileName();
  w->realModals = true;

  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* view = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    // Listed once the model has read the folder.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 1; }, 5000));
    QTest::qWait(100);
    const QHeaderView* header = view->header();
    for (int column = 1; column < header->count(); ++column) {
      SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "its heading whole";
      EXPECT_GE(header->sectionSize(column), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column))
          << "what it shows whole";
    }
    EXPECT_LE(header->length(), view->viewport()->width()) << "no column beyond the view's right edge";
    EXPECT_LE(dialog->frameGeometry().width(), dialog->screen()->availableGeometry().width());

    // The list of names that the file name field offers.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name->completer(), nullptr);
    name->clear();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("売"));
    QApplication::sendEvent(name, &typed);
    QAbstractItemView* popup = name->completer()->popup();
    EXPECT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 5000));
    EXPECT_EQ(popup->font().family().toStdString(), ui::windowDefaultFont().family().toStdString());
    EXPECT_DOUBLE_EQ(popup->font().pointSizeF(), ui::windowDefaultFont().pointSizeF());
    popup->hide();
    dialog->reject();
  });
  click(w->cmdAddList);
}

TEST_F(WindowTest, TheTargetDialogTakesATypedNewNameAndStartsFromTheLastChoice) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString typed = dir.filePath("newbook");  // no such file, no extension
  w->realModals = true;

  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->selectedFiles().value(0).isEmpty() || !QFileInfo(dialog->selectedFiles()[0]).isFile());
    dialog->selectFile(typed);
    static_cast<QDialog*>(dialog)->accept();  // as its Open button does
  });
  click(w->cmdRefer);
  EXPECT_EQ(w->txtOutput->text(), typed);

  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->selectedFiles(), QStringList{typed}) << "offers the last choice";
    EXPECT_EQ(QDir(dialog->directory()), QDir(dir.path()));
    dialog->reject();
  });
  w->mnuSetTarget->trigger();
  EXPECT_EQ(w->txtOutput->text(), typed);
  EXPECT_EQ(w->cdTarget.FileName, typed);
}

TEST_F(WindowTest, TheSourceDialogAddsTheDefaultExtension) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  touch(dir.filePath("sales.xls"));
  w->realModals = true;

  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(dir.path());
    dialog->selectFile("sales");
    static_cast<QDialog*>(dialog)->accept();  // as its Open button does
  });
  click(w->cmdAddList);
  EXPECT_EQ(entries(), QStringList{dir.filePath("sales.xls")});
  EXPECT_EQ(w->cdSource.FileName, dir.filePath("sales.xls"));
}

TEST_F(WindowTest, QuestionsHaveYesAsTheDefaultAndOnlyYesGoesOn) {
  auto box = frmMain::makeQuestion("text", "title", w.get());
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
  EXPECT_EQ(box->text(), "text");
  EXPECT_EQ(box->windowTitle(), "title");
  // Qt's own captions, from its Japanese catalogue.
  EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "はい(&Y)");
  EXPECT_EQ(box->button(QMessageBox::No)->text(), "いいえ(&N)");
  EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint) << "no cancel, so no close box";

  w->realModals = true;
  for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    setEntries({"a", "b"}, 0);
    QString asked, title;
    whenModal([&](QWidget* modal) {
      auto* question = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(question, nullptr);
      asked = question->text();
      title = question->windowTitle();
      // Neither Escape nor a close request answers: it has no cancel.
      QTest::keyClick(question, Qt::Key_Escape);
      EXPECT_FALSE(question->close());
      EXPECT_TRUE(question->isVisible());
      EXPECT_EQ(question->clickedButton(), nullptr);
      if (answer == QMessageBox::Yes)
        QTest::keyClick(question, Qt::Key_Return);  // the default button
      else
        question->button(QMessageBox::No)->click();
    });
    click(w->cmdClearList);
    EXPECT_EQ(asked, "ソースファイルのリストをクリアしてもよろしいですか？");
    EXPECT_EQ(title, "リストのクリア");
    EXPECT_EQ(entries().size(), answer == QMessageBox::Yes ? 0 : 2);
  }
}

TEST_F(WindowTest, MessagesShowTheirLinesWithOneOkButton) {
  auto box = frmMain::makeMessage(QMessageBox::Critical, "first\r\nsecond", "エラー", w.get());
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(box->text(), "first\nsecond");
  EXPECT_EQ(box->windowTitle(), "エラー");

  w->realModals = true;
  QString shown;
  whenModal([&](QWidget* modal) {
    auto* message = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(message, nullptr);
    shown = message->text();
    EXPECT_EQ(message->icon(), QMessageBox::Critical);
    message->button(QMessageBox::Ok)->click();
  });
  click(w->cmdExecute);
  EXPECT_EQ(shown, "ソースファイルが１件も設定されていません。\nソースへファイルを追加し、再度実行してください。");
}

// Every text the window shows in a message box: the job's messages for each
// kind of failure on each kind of file, with and without the office's name,
// and the window's own questions and errors.
std::vector<std::string> everyMessage() {
  using namespace velumar::messages;
  using sheets::Failure;
  const std::string source = "/home/山田/ドキュメント/2024年度/売上集計（東日本）.xls";
  const std::string target = "/home/山田/ドキュメント/集計結果.xls";
  std::vector<std::string> texts;
  for (const std::string& engine : {std::string(), kOfficeName}) {
    for (int kind = 0; kind <= static_cast<int>(Failure::DiskFull); ++kind) {
      for (Role role : {Role::Engine, Role::Target, Role::Source})
        texts.push_back(failure(static_cast<Failure>(kind), role, role == Role::Source ? source : target, engine));
    }
    texts.push_back(noTempSpace(engine));
    texts.push_back(savedButNotEnded(target, engine));
  }
  for (bool flag : {false, true}) {
    texts.push_back(unexpected(flag));
    texts.push_back(interrupted(flag));
  }
  for (const std::string& more :
       {completion(target), unsafeTempFolder("/tmp"), noSources(), noTarget(), sourceIsTarget(source),
        sourceNamedLikeTarget(source), std::string("選択されているファイルを削除してもよろしいですか？"),
        std::string("ソースファイルのリストをクリアしてもよろしいですか？")})
    texts.push_back(more);
  return texts;
}

struct ShownLine {
  QString paragraph;  // what lies between two of the text's own line breaks
  qsizetype start;    // where in it the line begins
  QString text;
  qreal width;
};

// The lines of a box's text as its label draws them: at the text's own line
// breaks, and, where the label wraps, where Qt's layout of Japanese text
// breaks them in the label's width.
std::vector<ShownLine> shownLines(const QLabel& label) {
  const int width = label.contentsRect().width() - 2 * label.margin();
  std::vector<ShownLine> lines;
  for (const QString& paragraph : label.text().split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, label.font());
    QTextOption option;
    option.setWrapMode(label.wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(width);
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      lines.push_back(
          {paragraph, line.textStart(), paragraph.mid(line.textStart(), line.textLength()), line.naturalTextWidth()});
    }
  }
  return lines;
}

// A line may begin after a punctuation mark, a space, a closing bracket or a
// path's folder separator, or at an opening bracket.
bool beginsWhereTextMayBreak(const QString& paragraph, qsizetype at) {
  if (at == 0) return true;
  const QChar before = paragraph[at - 1];
  return QStringLiteral("、。，．！？ \u3000」』）］】/\\").contains(before) ||
         QStringLiteral("「『（［【").contains(paragraph[at]);
}

TEST_F(WindowTest, MessagesBreakTheirLinesOnlyBetweenWordsAndEachLineFits) {
  int wrappedLines = 0;
  for (const std::string& message : everyMessage()) {
    SCOPED_TRACE(message);
    auto box = frmMain::makeMessage(QMessageBox::Critical, QString::fromStdString(message), "エラー", w.get());
    box->show();
    QCoreApplication::processEvents();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    const int room = label->contentsRect().width() - 2 * label->margin();
    const std::vector<ShownLine> lines = shownLines(*label);
    for (const ShownLine& line : lines) {
      EXPECT_LE(line.width, room) << "cut off: " << line.text.toStdString();
      EXPECT_TRUE(beginsWhereTextMayBreak(line.paragraph, line.start))
          << "broken inside a word before: " << line.text.toStdString();
    }
    EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
    wrappedLines += int(lines.size()) - int(QString::fromStdString(message).count(QLatin1Char('\n')) + 1);
  }
  EXPECT_GT(wrappedLines, 0) << "some messages are wider than a box";
}

}  // namespace
}  // namespace velumar::testing
