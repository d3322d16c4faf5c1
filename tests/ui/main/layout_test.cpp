// The window as laid out: places, sizes, captions, fonts, the start state,
// the tab order, the access keys and the menus.
#include <QAbstractButton>
#include <QAccessible>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "caption_frame.h"
#include "frmVer.h"
#include "ui_fonts.h"
#include "window_fixture.h"

namespace velumar::testing {
namespace {

QString captionOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return {};
}

TEST_F(WindowTest, EveryControlAtItsPlaceWithItsCaption) {
  struct Row {
    const char* name;
    QWidget* control;
    QWidget* container;
    QRect geometry;  // pixels, from the container's top-left corner
    QString caption;
  };
  QWidget* client = w->centralWidget();
  const std::vector<Row> table = {
      {"fraSource", w->fraSource, client, {8, 0, 449, 161}, "ソースファイル"},
      {"lstFiles", w->lstFiles, w->fraSource, {8, 16, 401, 112}, ""},
      {"cmdUpMove", w->cmdUpMove, w->fraSource, {416, 24, 25, 41}, "↑"},
      {"cmdDownMove", w->cmdDownMove, w->fraSource, {416, 80, 25, 41}, "↓"},
      {"cmdAddList", w->cmdAddList, w->fraSource, {136, 128, 81, 25}, "追加(&A)"},
      {"cmdRemoveList", w->cmdRemoveList, w->fraSource, {232, 128, 81, 25}, "削除(&D)"},
      {"cmdClearList", w->cmdClearList, w->fraSource, {328, 128, 81, 25}, "クリア(&C)"},
      {"fraTarget", w->fraTarget, client, {8, 168, 449, 137}, "ターゲットファイル"},
      {"txtOutput", w->txtOutput, w->fraTarget, {56, 16, 313, 25}, ""},
      {"cmdRefer", w->cmdRefer, w->fraTarget, {376, 16, 65, 25}, "参照(&R)"},
      {"fraPos", w->fraPos, w->fraTarget, {24, 48, 385, 41}, "シートの追加位置"},
      {"optPosition(0)", w->optPosition[0], w->fraPos, {72, 16, 81, 17}, "最前へ"},
      {"optPosition(1)", w->optPosition[1], w->fraPos, {208, 16, 81, 17}, "末尾へ"},
      {"fraName", w->fraName, w->fraTarget, {24, 88, 385, 41}, "コピー後のシート名"},
      {"optName(0)", w->optName[0], w->fraName, {72, 16, 113, 17}, "ソースのシート名"},
      {"optName(1)", w->optName[1], w->fraName, {208, 16, 113, 17}, "ソースのブック名"},
      {"cmdExecute", w->cmdExecute, client, {152, 312, 153, 25}, "処理実行(&S)"},
      {"pbar", w->pbar, client, {0, 340, 466, 17}, ""},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.control->parentWidget(), row.container);
    EXPECT_EQ(row.control->geometry(), row.geometry);
    EXPECT_EQ(captionOf(row.control), row.caption);
    EXPECT_TRUE(row.control->isVisible());
  }

  // The label sizes itself to its caption.
  EXPECT_EQ(w->Label1->parentWidget(), w->fraTarget);
  EXPECT_EQ(w->Label1->pos(), QPoint(8, 16));
  EXPECT_EQ(w->Label1->size(), w->Label1->sizeHint());
  EXPECT_EQ(w->Label1->text(), "集合先");
  EXPECT_EQ(w->Label1->buddy(), w->txtOutput);
}

// The first row, from the top, whose pixel in column x is not the
// background's; -1 if none.
int firstDrawnRow(const QImage& image, int x, QColor background) {
  for (int y = 0; y < image.height(); ++y)
    if (image.pixelColor(x, y) != background) return y;
  return -1;
}

TEST_F(WindowTest, FrameCaptionsSitInTheTopLineAndTheControlsBelowThem) {
  for (QGroupBox* box : {w->fraSource, w->fraTarget, w->fraPos, w->fraName}) {
    SCOPED_TRACE(box->title().toStdString());
    auto* frame = dynamic_cast<ui::CaptionFrame*>(box);
    ASSERT_NE(frame, nullptr);
    const QRect caption = frame->captionRect();
    const int line = frame->topLineY();
    EXPECT_EQ(line, caption.height() / 2) << "the line at half the caption's height";
    EXPECT_GT(caption.left(), 0) << "the caption is inset";

    // What is drawn: the frame alone, without its controls.
    QImage shot(frame->size(), QImage::Format_ARGB32);
    frame->render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QColor background = shot.pixelColor(frame->width() / 2, frame->height() / 2);
    EXPECT_EQ(firstDrawnRow(shot, frame->width() - 8, background), line) << "the top line, right of the caption";
    EXPECT_EQ(firstDrawnRow(shot, 1, background), line) << "and left of it";
    // The caption's text reaches above and below the line.
    bool above = false, below = false;
    for (int x = caption.left(); x <= caption.right(); ++x)
      for (int y = 0; y < caption.height(); ++y)
        if (shot.pixelColor(x, y) != background) (y < line ? above : below) = true;
    EXPECT_TRUE(above && below);

    // Every control lies below the caption, clear of the line.
    for (QWidget* control : frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      EXPECT_GT(control->y(), caption.bottom()) << control->metaObject()->className();

    // Screen readers name each frame by its own caption.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(frame);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), frame->title());
  }
}

TEST_F(WindowTest, TheListShowsWholeRowsOnly) {
  QStringList many;
  for (int i = 0; i < 30; ++i) many << QString("/in/source%1.xls").arg(i);
  setEntries(many);
  const int row = w->lstFiles->visualItemRect(w->lstFiles->item(0)).height();
  const int shown = w->lstFiles->viewport()->height();
  ASSERT_GT(row, 0);
  EXPECT_EQ(shown % row, 0) << shown << " px for rows of " << row;
  EXPECT_GE(shown / row, 8);
  EXPECT_EQ(w->lstFiles->geometry(), QRect(8, 16, 401, 112)) << "the box keeps its size";
  w->lstFiles->scrollToBottom();
  EXPECT_EQ(w->lstFiles->visualItemRect(w->lstFiles->item(29)).bottom(), shown - 1) << "the last row whole";

  // The band below the last row is the list's white, not the window's grey.
  const QImage shot = w->lstFiles->grab().toImage();
  const int band = w->lstFiles->height() - w->lstFiles->frameWidth() - 1;
  EXPECT_EQ(shot.pixelColor(20, band), w->lstFiles->palette().color(QPalette::Base));
}

TEST_F(WindowTest, FontsOfTheTableAndAJapaneseWindowDefault) {
  struct Row {
    const char* name;
    QWidget* control;
    double points;  // 0: the window default
    bool bold;
  };
  const std::vector<Row> table = {
      {"cmdUpMove", w->cmdUpMove, 12, true},      {"cmdDownMove", w->cmdDownMove, 12, true},
      {"Label1", w->Label1, 11.25, false},        {"cmdExecute", w->cmdExecute, 11.25, true},
      {"fraSource", w->fraSource, 0, false},      {"lstFiles", w->lstFiles, 0, false},
      {"cmdAddList", w->cmdAddList, 0, false},    {"cmdRemoveList", w->cmdRemoveList, 0, false},
      {"cmdClearList", w->cmdClearList, 0, false}, {"txtOutput", w->txtOutput, 0, false},
      {"cmdRefer", w->cmdRefer, 0, false},        {"fraPos", w->fraPos, 0, false},
      {"optPosition(0)", w->optPosition[0], 0, false}, {"optName(1)", w->optName[1], 0, false},
  };
  const QFont fallback = ui::windowDefaultFont();
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const QFont font = row.control->font();
    EXPECT_EQ(font.family(), "ＭＳ Ｐゴシック");
    EXPECT_DOUBLE_EQ(font.pointSizeF(), row.points ? row.points : fallback.pointSizeF());
    EXPECT_EQ(font.weight(), row.bold ? QFont::Bold : QFont::Normal);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());
    // The face actually drawn shows Japanese, half-width katakana included.
    const QFontMetrics metrics(font);
    EXPECT_TRUE(metrics.inFont(QChar(0x30BD)) && metrics.inFont(QChar(0xFF8C)))
        << QFontInfo(font).family().toStdString();
  }
  // The default fits the 17-pixel option buttons.
  EXPECT_LE(QFontMetrics(fallback).height(), 17);
  // The menu bar keeps the platform's menu font.
  EXPECT_NE(w->menuBar()->font().family(), "ＭＳ Ｐゴシック");
}

TEST_F(WindowTest, WindowIsFixedWithTheClientAreaBelowTheMenuBar) {
  EXPECT_EQ(w->windowTitle(), "Velumar");
  EXPECT_EQ(w->centralWidget()->geometry(), QRect(0, w->menuBar()->height(), 466, 357));
  EXPECT_EQ(w->size(), QSize(466, w->menuBar()->height() + 357));
  EXPECT_EQ(w->minimumSize(), w->maximumSize());

  const Qt::WindowFlags flags = w->windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window) << "a top-level window with a task-bar entry";
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(w->windowIcon().isNull());
  EXPECT_FALSE(w->windowIcon().pixmap(32, 32).isNull());
}

TEST_F(WindowTest, StartState) {
  EXPECT_EQ(w->lstFiles->count(), 0);
  EXPECT_EQ(w->lstFiles->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(w->lstFiles->isSortingEnabled());
  EXPECT_EQ(w->lstFiles->toolTip(), "ファイルをドロップで追加できます");
  EXPECT_TRUE(w->lstFiles->viewport()->acceptDrops());

  EXPECT_EQ(w->txtOutput->text(), "");
  EXPECT_TRUE(w->txtOutput->isReadOnly());
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    EXPECT_EQ(w->txtOutput->palette().color(group, QPalette::Base), QColor(255, 255, 255));
    EXPECT_EQ(w->txtOutput->palette().color(group, QPalette::Text), QColor(0, 0, 0));
  }
  // What is drawn, not just what is asked for.
  const QImage shot = w->txtOutput->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(255, 255, 255));

  EXPECT_TRUE(w->optPosition[0]->isChecked());
  EXPECT_FALSE(w->optPosition[1]->isChecked());
  EXPECT_TRUE(w->optName[0]->isChecked());
  EXPECT_FALSE(w->optName[1]->isChecked());
  EXPECT_EQ(modGather::PositionMode, 0);
  EXPECT_EQ(modGather::NamingMode, 0);

  EXPECT_EQ(w->pbar->minimum(), 0);
  EXPECT_EQ(w->pbar->maximum(), 100);
  EXPECT_EQ(w->pbar->value(), 0);
  EXPECT_EQ(w->progressValue(), 0.0f);
  EXPECT_EQ(w->pbar->orientation(), Qt::Horizontal);

  EXPECT_EQ(focus(), w->cmdAddList);
  for (QPushButton* b : {w->cmdAddList, w->cmdRemoveList, w->cmdClearList, w->cmdRefer, w->cmdExecute,
                         w->cmdUpMove, w->cmdDownMove}) {
    EXPECT_FALSE(b->isDefault() || b->autoDefault()) << b->text().toStdString();
    EXPECT_TRUE(b->isEnabled());
  }
  for (QWidget* none : std::initializer_list<QWidget*>{w->fraSource, w->fraTarget, w->fraPos, w->fraName, w->Label1,
                                                       w->pbar})
    EXPECT_EQ(none->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, TabVisitsTheStopsInOrderBothWays) {
  const std::vector<QWidget*> stops = {w->cmdRemoveList, w->cmdClearList,  w->cmdRefer,  w->cmdExecute,
                                       w->txtOutput,     w->optPosition[0], w->optName[0], w->lstFiles,
                                       w->cmdAddList};
  for (QWidget* expected : stops) {
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), expected) << focus()->objectName().toStdString();
  }
  for (auto it = stops.rbegin() + 1; it != stops.rend(); ++it) {
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), *it);
  }
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focus(), w->cmdAddList);
}

TEST_F(WindowTest, TabEntersAGroupAtItsSelectedButtonAndGoesOnByTabIndex) {
  w->optPosition[1]->setChecked(true);
  w->optName[1]->setChecked(true);
  w->txtOutput->setFocus();
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(), w->optPosition[1]);
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(), w->optName[1]);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focus(), w->optPosition[1]);

  // The arrow buttons take the focus from the mouse only; Tab goes on from
  // them to the next stop by tab index.
  click(w->cmdUpMove);
  EXPECT_EQ(focus(), w->cmdUpMove);
  key(Qt::Key_Tab);
  EXPECT_EQ(focus(), w->txtOutput);
  click(w->cmdDownMove);
  key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focus(), w->cmdExecute);
}

TEST_F(WindowTest, AccessKeysPressTheirButtonsFromAnyControl) {
  struct Row {
    Qt::Key key;
    QPushButton* button;
  };
  for (const Row& row : {Row{Qt::Key_A, w->cmdAddList}, Row{Qt::Key_D, w->cmdRemoveList},
                         Row{Qt::Key_C, w->cmdClearList}, Row{Qt::Key_R, w->cmdRefer},
                         Row{Qt::Key_S, w->cmdExecute}}) {
    SCOPED_TRACE(row.button->text().toStdString());
    for (QWidget* from : std::initializer_list<QWidget*>{w->lstFiles, w->txtOutput, w->optName[0]}) {
      from->setFocus();
      int clicks = 0;
      auto connection = QObject::connect(row.button, &QPushButton::clicked, [&] {
        ++clicks;
        EXPECT_EQ(focus(), row.button) << "the focus moves before the click";
      });
      key(row.key, Qt::AltModifier);
      QObject::disconnect(connection);
      EXPECT_EQ(clicks, 1);
    }
  }
  // The arrow buttons have none.
  EXPECT_TRUE(w->cmdUpMove->shortcut().isEmpty());
  EXPECT_TRUE(w->cmdDownMove->shortcut().isEmpty());
}

TEST_F(WindowTest, EnterAndEscapePressOnlyTheFocusedButton) {
  int executes = 0;
  QObject::connect(w->cmdExecute, &QPushButton::clicked, [&] { ++executes; });
  for (QWidget* from : std::initializer_list<QWidget*>{w->txtOutput, w->lstFiles, w->optPosition[0]}) {
    from->setFocus();
    key(Qt::Key_Return);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    key(Qt::Key_Escape);
  }
  EXPECT_EQ(executes, 0);
  EXPECT_TRUE(w->messages.empty() && w->questions.empty() && w->dialogs.empty());

  w->cmdExecute->setFocus();
  key(Qt::Key_Return);
  EXPECT_EQ(executes, 1);
  w->cmdClearList->setFocus();
  key(Qt::Key_Space);
  EXPECT_EQ(w->questions.size(), 1u);
}

TEST_F(WindowTest, MenusWithTheirCaptionsRunTheRoutinesOfTheButtons) {
  const QList<QAction*> top = w->menuBar()->actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->menu(), w->mnuFile);
  EXPECT_EQ(top[1]->menu(), w->mnuList);
  EXPECT_EQ(top[2]->menu(), w->mnuHelp);
  EXPECT_EQ(w->mnuFile->title(), "ﾌｧｲﾙ(&F)");
  EXPECT_EQ(w->mnuList->title(), "ﾘｽﾄ(&L)");
  EXPECT_EQ(w->mnuHelp->title(), "ﾍﾙﾌﾟ(&H)");
  EXPECT_EQ(w->mnuFile->actions(), (QList<QAction*>{w->mnuQuit}));
  EXPECT_EQ(w->mnuList->actions(),
            (QList<QAction*>{w->mnuAddList, w->mnuRemoveList, w->mnuClearList, w->sepa, w->mnuSetTarget}));
  EXPECT_EQ(w->mnuHelp->actions(), (QList<QAction*>{w->mnuVersion}));
  EXPECT_TRUE(w->sepa->isSeparator());

  struct Item {
    QAction* action;
    QString caption;
  };
  for (const Item& item : {Item{w->mnuQuit, "終了(&Q)"}, Item{w->mnuAddList, "ソースの追加(&a)"},
                           Item{w->mnuRemoveList, "ソースの削除(&d)"}, Item{w->mnuClearList, "ソースのクリア(&c)"},
                           Item{w->mnuSetTarget, "ターゲットの設定(&t)"}, Item{w->mnuVersion, "ﾊﾞｰｼﾞｮﾝ情報(&V)"}}) {
    SCOPED_TRACE(item.caption.toStdString());
    EXPECT_EQ(item.action->text(), item.caption);
    EXPECT_TRUE(item.action->shortcut().isEmpty());
    EXPECT_FALSE(item.action->isCheckable());
    EXPECT_TRUE(item.action->isEnabled() && item.action->isVisible());
  }

  // Each list item does what its button does.
  setEntries({"a.xls", "b.xls"}, 0);
  w->answers = {QMessageBox::Yes};
  w->mnuRemoveList->trigger();
  EXPECT_EQ(entries(), QStringList{"b.xls"});
  w->answers = {QMessageBox::Yes};
  w->mnuClearList->trigger();
  EXPECT_TRUE(entries().isEmpty());
  w->choices = {QString("/in/c.xls"), QString("/out/t.xls")};
  w->mnuAddList->trigger();
  w->mnuSetTarget->trigger();
  EXPECT_EQ(entries(), QStringList{"/in/c.xls"});
  EXPECT_EQ(w->txtOutput->text(), "/out/t.xls");
  ASSERT_EQ(w->dialogs.size(), 2u);
  EXPECT_EQ(w->dialogs[0].dialog, &w->cdSource);
  EXPECT_EQ(w->dialogs[1].dialog, &w->cdTarget);
  EXPECT_EQ(w->questions.size(), 2u);
}

TEST_F(WindowTest, MenuAccessKeysOpenAMenuAndChooseAnItem) {
  key(Qt::Key_L, Qt::AltModifier);
  QWidget* popup = QApplication::activePopupWidget();
  ASSERT_EQ(popup, w->mnuList);
  QTest::keyClick(popup, Qt::Key_A);  // the item's key is a small "a"
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  ASSERT_EQ(w->dialogs.size(), 1u);
  EXPECT_EQ(w->dialogs[0].dialog, &w->cdSource);

  key(Qt::Key_L, Qt::AltModifier);
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_T);
  ASSERT_EQ(w->dialogs.size(), 2u);
  EXPECT_EQ(w->dialogs[1].dialog, &w->cdTarget);
}

TEST_F(WindowTest, QuitClosesTheMainWindowThenTheVersionWindow) {
  w->mnuVersion->trigger();
  ASSERT_NE(frmVer::instance(), nullptr) << "the version window opens from the help menu";
  EXPECT_TRUE(frmVer::instance()->isVisible());
  w->mnuQuit->trigger();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(frmVer::instance(), nullptr);
}

TEST_F(WindowTest, QuitWithoutAVersionWindowOpensNone) {
  w->mnuQuit->trigger();
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(frmVer::instance(), nullptr);
}

TEST_F(WindowTest, TheCloseBoxClosesTheMainWindowAloneWithNoQuestion) {
  setEntries({"a.xls"});
  w->txtOutput->setText("/out/t.xls");
  w->mnuVersion->trigger();
  ASSERT_NE(frmVer::instance(), nullptr);
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->questions.empty() && w->messages.empty());
  ASSERT_NE(frmVer::instance(), nullptr);
  EXPECT_TRUE(frmVer::instance()->isVisible());
  frmVer::closeIfOpen();
}

}  // namespace
}  // namespace velumar::testing
