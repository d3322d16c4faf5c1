#include "frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "background_job.h"
#include "ui_thread_host.h"
#include "caption_frame.h"
#include "command_button.h"
#include "frmVer.h"
#include "message_box_text.h"
#include "program_icon.h"
#include "question_box.h"
#include "source_list_box.h"
#include "ui_fonts.h"
#include "window_manager_hints.h"

namespace {

using velumar::ui::CaptionFrame;
using velumar::ui::CommandButton;
using velumar::ui::msPGothic;
using velumar::ui::QuestionBox;
using velumar::ui::SourceListBox;

// The form is drawn in twips, 15 to the pixel at 96 dpi.
constexpr int px(int twips) { return twips / 15; }

void place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(px(left), px(top), px(width), px(height));
}

}  // namespace

// The window's controls as the rules see them.
class frmMain::View : public velumar::ui::MainWindowView {
 public:
  explicit View(frmMain& w) : w_(w) {}

  int itemCount() const override { return w_.lstFiles->count(); }
  std::string itemText(int index) const override { return w_.lstFiles->item(index)->text().toStdString(); }
  void setItemText(int index, const std::string& text) override {
    w_.lstFiles->item(index)->setText(QString::fromStdString(text));
  }
  void appendItems(const std::vector<std::string>& texts) override {
    QStringList items;
    items.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& text : texts) items << QString::fromStdString(text);
    w_.lstFiles->addItems(items);
  }
  void removeItem(int index) override { delete w_.lstFiles->takeItem(index); }
  void clearItems() override { w_.lstFiles->clear(); }
  int selectedItem() const override {
    for (int i = 0; i < w_.lstFiles->count(); ++i)
      if (w_.lstFiles->item(i)->isSelected()) return i;
    return -1;
  }
  void selectItem(int index) override {
    if (index >= 0) {
      w_.lstFiles->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
      return;
    }
    w_.lstFiles->clearSelection();
    w_.lstFiles->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
  }

  std::string targetText() const override { return w_.txtOutput->text().toStdString(); }
  void setTargetText(const std::string& text) override { w_.txtOutput->setText(QString::fromStdString(text)); }

  void showProgress(float value) override {
    w_.pbar->setValue(qRound(value));
    // Painted at once, so each step shows even when the next follows quickly.
    w_.pbar->repaint();
  }
  void showBusyPointer(bool busy) override {
    if (busy)
      w_.setCursor(Qt::WaitCursor);
    else
      w_.unsetCursor();
  }

  bool askYesNo(const std::string& text, const std::string& title) override {
    return w_.askQuestion(QString::fromStdString(text), QString::fromStdString(title)) == QMessageBox::Yes;
  }
  void showMessage(velumar::ui::MessageIcon icon, const std::string& text, const std::string& title) override {
    w_.showMessage(icon == velumar::ui::MessageIcon::Information ? QMessageBox::Information : QMessageBox::Critical,
                   QString::fromStdString(text), QString::fromStdString(title));
  }
  std::optional<std::vector<std::string>> runOpenDialog(velumar::ui::OpenDialog which) override {
    velumar::ui::CommonDialog& dialog = which == velumar::ui::OpenDialog::Source ? w_.cdSource : w_.cdTarget;
    const std::optional<QStringList> chosen = w_.runOpenDialog(dialog);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    // Taken whole, also beyond the 260 characters of the old file-name buffer.
    dialog.FileName = chosen->first();
    std::vector<std::string> paths;
    for (const QString& path : *chosen) paths.push_back(path.toStdString());
    return paths;
  }

  void runInBackground(velumar::GatherHost& host, const std::function<void(velumar::GatherHost&)>& job) override {
    // The job works on a thread of its own, so that the window is painted
    // and answers the window manager meanwhile; the user's input waits for
    // no one and is dropped until the job has finished.
    velumar::ui::UiThreadHost onUiThread(host, velumar::ui::runOnUiThread);
    velumar::ui::runAsBackgroundJob([&] { job(onUiThread); });
  }

  void openVersionWindow() override { frmVer::open(&w_); }
  void closeVersionWindow() override { frmVer::closeIfOpen(); }
  void closeMainWindow() override { w_.close(); }

 private:
  frmMain& w_;
};

frmMain::frmMain(modGather::Engines engines)
    : QMainWindow(nullptr),
      view_(std::make_unique<View>(*this)),
      rules_(std::make_unique<velumar::ui::MainWindowRules>(*view_, std::move(engines))) {
  setWindowTitle(QStringLiteral("Velumar"));
  // A fixed single border: title bar, system menu and close box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(velumar::resources::programIcon());

  buildControls();
  buildMenus();
  filesChangedSoon_ = new QTimer(this);
  filesChangedSoon_->setSingleShot(true);
  filesChangedSoon_->setInterval(0);
  connect(filesChangedSoon_, &QTimer::timeout, this, &frmMain::filesChanged);
  const auto changed = [this] { filesChangedSoon_->start(); };
  connect(lstFiles->model(), &QAbstractItemModel::rowsInserted, this, changed);
  connect(lstFiles->model(), &QAbstractItemModel::rowsRemoved, this, changed);
  connect(lstFiles->model(), &QAbstractItemModel::dataChanged, this, changed);
  connect(lstFiles->model(), &QAbstractItemModel::modelReset, this, changed);
  connect(txtOutput, &QLineEdit::textChanged, this, changed);
  // The client area below the menu bar is fixed; the window follows it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  velumar::ui::askForFixedFrame(this);
  cmdAddList->setFocus(Qt::OtherFocusReason);
}

frmMain::~frmMain() = default;

void frmMain::buildControls() {
  auto* client = new QWidget(this);
  client->setFixedSize(px(6990), px(5355));
  // The window default for every control without a font of its own.
  client->setFont(velumar::ui::windowDefaultFont());
  setCentralWidget(client);

  // Source list.
  fraSource = new CaptionFrame(QStringLiteral("ソースファイル"), client);
  place(fraSource, 120, 0, 6735, 2415);

  auto* list = new SourceListBox(fraSource);
  lstFiles = list;
  place(lstFiles, 120, 240, 6015, 1680);
  lstFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lstFiles->setSortingEnabled(false);
  lstFiles->setToolTip(QStringLiteral("ファイルをドロップで追加できます"));
  list->accepting = [this] { return rules_->takesDrops(); };
  list->dropped = [this](const QStringList& paths) { lstFiles_OLEDragDrop(paths); };

  cmdUpMove = new CommandButton(QStringLiteral("↑"), fraSource);
  place(cmdUpMove, 6240, 360, 375, 615);
  cmdUpMove->setFont(msPGothic(12, true));
  cmdUpMove->setFocusPolicy(Qt::ClickFocus);

  cmdDownMove = new CommandButton(QStringLiteral("↓"), fraSource);
  place(cmdDownMove, 6240, 1200, 375, 615);
  cmdDownMove->setFont(msPGothic(12, true));
  cmdDownMove->setFocusPolicy(Qt::ClickFocus);

  cmdAddList = new CommandButton(QStringLiteral("追加(&A)"), fraSource);
  place(cmdAddList, 2040, 1920, 1215, 375);
  cmdRemoveList = new CommandButton(QStringLiteral("削除(&D)"), fraSource);
  place(cmdRemoveList, 3480, 1920, 1215, 375);
  cmdClearList = new CommandButton(QStringLiteral("クリア(&C)"), fraSource);
  place(cmdClearList, 4920, 1920, 1215, 375);

  cdSource = velumar::ui::CommonDialog(velumar::ui::sourceDialogSettings());

  // Target.
  fraTarget = new CaptionFrame(QStringLiteral("ターゲットファイル"), client);
  place(fraTarget, 120, 2520, 6735, 2055);

  Label1 = new QLabel(QStringLiteral("集合先"), fraTarget);
  Label1->setFont(msPGothic(11.25, false));
  Label1->move(px(120), px(240));
  Label1->adjustSize();  // sizes itself to its caption

  txtOutput = new QLineEdit(fraTarget);
  place(txtOutput, 840, 240, 4695, 375);
  txtOutput->setReadOnly(true);
  txtOutput->unsetCursor();  // the window's pointer, the hourglass included
  {
    // Fixed colours, whatever the desktop's theme.
    QPalette palette = txtOutput->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      palette.setColor(group, QPalette::Base, QColor(255, 255, 255));
      palette.setColor(group, QPalette::Text, QColor(0, 0, 0));
    }
    txtOutput->setPalette(palette);
  }
  Label1->setBuddy(txtOutput);

  cmdRefer = new CommandButton(QStringLiteral("参照(&R)"), fraTarget);
  place(cmdRefer, 5640, 240, 975, 375);

  cdTarget = velumar::ui::CommonDialog(velumar::ui::targetDialogSettings());

  // Option groups: the two buttons of each lie in their own frame.
  fraPos = new CaptionFrame(QStringLiteral("シートの追加位置"), fraTarget);
  place(fraPos, 360, 720, 5775, 615);
  optPosition[0] = new QRadioButton(QStringLiteral("最前へ"), fraPos);
  place(optPosition[0], 1080, 240, 1215, 255);
  optPosition[1] = new QRadioButton(QStringLiteral("末尾へ"), fraPos);
  place(optPosition[1], 3120, 240, 1215, 255);

  fraName = new CaptionFrame(QStringLiteral("コピー後のシート名"), fraTarget);
  place(fraName, 360, 1320, 5775, 615);
  optName[0] = new QRadioButton(QStringLiteral("ソースのシート名"), fraName);
  place(optName[0], 1080, 240, 1695, 255);
  optName[1] = new QRadioButton(QStringLiteral("ソースのブック名"), fraName);
  place(optName[1], 3120, 240, 1695, 255);

  for (auto* group : {&optPosition, &optName}) {
    (*group)[0]->setChecked(true);
    for (QRadioButton* option : *group) option->installEventFilter(this);
  }

  // Execution.
  cmdExecute = new CommandButton(QStringLiteral("処理実行(&S)"), client);
  place(cmdExecute, 2280, 4680, 2295, 375);
  cmdExecute->setFont(msPGothic(11.25, true));

  pbar = new QProgressBar(client);
  place(pbar, 0, 5100, 6990, 255);
  pbar->setRange(0, 100);
  pbar->setValue(0);
  pbar->setOrientation(Qt::Horizontal);
  pbar->setTextVisible(false);
  pbar->setFocusPolicy(Qt::NoFocus);

  for (QWidget* w : std::initializer_list<QWidget*>{fraSource, fraTarget, fraPos, fraName, Label1})
    w->setFocusPolicy(Qt::NoFocus);

  // Tab order by tab index; the chain also serves Qt's own focus moves.
  const QList<QWidget*> chain = {cmdAddList, cmdRemoveList, cmdClearList, cmdRefer,     cmdExecute,
                                 cmdUpMove,  cmdDownMove,   txtOutput,    optPosition[1], optPosition[0],
                                 optName[0], optName[1],    lstFiles};
  for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);

  connect(cmdAddList, &QPushButton::clicked, this, &frmMain::cmdAddList_Click);
  connect(cmdRemoveList, &QPushButton::clicked, this, &frmMain::cmdRemoveList_Click);
  connect(cmdClearList, &QPushButton::clicked, this, &frmMain::cmdClearList_Click);
  connect(cmdUpMove, &QPushButton::clicked, this, &frmMain::cmdUpMove_Click);
  connect(cmdDownMove, &QPushButton::clicked, this, &frmMain::cmdDownMove_Click);
  connect(cmdRefer, &QPushButton::clicked, this, &frmMain::cmdRefer_Click);
  connect(cmdExecute, &QPushButton::clicked, this, &frmMain::cmdExecute_Click);
}

void frmMain::buildMenus() {
  QMenuBar* bar = menuBar();
  mnuFile = bar->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
  mnuQuit = mnuFile->addAction(QStringLiteral("終了(&Q)"));

  mnuList = bar->addMenu(QStringLiteral("ﾘｽﾄ(&L)"));
  mnuAddList = mnuList->addAction(QStringLiteral("ソースの追加(&a)"));
  mnuRemoveList = mnuList->addAction(QStringLiteral("ソースの削除(&d)"));
  mnuClearList = mnuList->addAction(QStringLiteral("ソースのクリア(&c)"));
  sepa = mnuList->addSeparator();
  mnuSetTarget = mnuList->addAction(QStringLiteral("ターゲットの設定(&t)"));

  mnuHelp = bar->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
  mnuVersion = mnuHelp->addAction(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&V)"));

  // Each item runs the very routine of its button.
  connect(mnuQuit, &QAction::triggered, this, &frmMain::mnuQuit_Click);
  connect(mnuAddList, &QAction::triggered, this, &frmMain::cmdAddList_Click);
  connect(mnuRemoveList, &QAction::triggered, this, &frmMain::cmdRemoveList_Click);
  connect(mnuClearList, &QAction::triggered, this, &frmMain::cmdClearList_Click);
  connect(mnuSetTarget, &QAction::triggered, this, &frmMain::cmdRefer_Click);
  connect(mnuVersion, &QAction::triggered, this, &frmMain::mnuVersion_Click);
}

// --- Focus -----------------------------------------------------------------

bool frmMain::focusNextPrevChild(bool next) {
  // Every control by tab index, tab stops or not: Tab goes on from where
  // the focus is, also from a control that Tab itself never reaches.
  const std::array<QWidget*, 19> byTabIndex = {
      cmdAddList,     cmdRemoveList,  cmdClearList, cmdRefer,   cmdExecute, fraSource, cmdUpMove,
      cmdDownMove,    fraTarget,      txtOutput,    Label1,     pbar,       fraPos,    optPosition[1],
      optPosition[0], fraName,        optName[0],   optName[1], lstFiles};
  const auto isStop = [this](QWidget* w) {
    // An option group is entered at its selected button.
    if (auto* option = qobject_cast<QRadioButton*>(w)) return option->isChecked() && option->isEnabled();
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(this);
  };

  const int n = static_cast<int>(byTabIndex.size());
  const auto found = std::find(byTabIndex.begin(), byTabIndex.end(), focusWidget());
  const int at = found == byTabIndex.end() ? (next ? -1 : n) : static_cast<int>(found - byTabIndex.begin());
  for (int step = 1; step <= n; ++step) {
    QWidget* w = byTabIndex[static_cast<size_t>(((at + (next ? step : -step)) % n + n) % n)];
    if (isStop(w)) {
      w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  const bool ofPosition = watched == optPosition[0] || watched == optPosition[1];
  const bool ofName = watched == optName[0] || watched == optName[1];
  if (!ofPosition && !ofName) return QMainWindow::eventFilter(watched, event);
  auto& group = ofPosition ? optPosition : optName;
  const int index = watched == group[0] ? 0 : 1;

  if (event->type() == QEvent::FocusOut) {
    // Only a move to another control of this window counts: not a move to
    // another window, a menu or the menu bar, from which the focus returns.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    QWidget* to = QApplication::focusWidget();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
        reason != Qt::MenuBarFocusReason && to && to->window() == this && !qobject_cast<QMenuBar*>(to)) {
      if (ofPosition)
        optPosition_Validate(index);
      else
        optName_Validate(index);
    }
  } else if (event->type() == QEvent::KeyPress) {
    // The arrow keys move to the other button of the group and select it.
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Left:
      case Qt::Key_Down:
      case Qt::Key_Right: {
        if (mods != Qt::NoModifier) break;
        const bool forward = key->key() == Qt::Key_Down || key->key() == Qt::Key_Right;
        QRadioButton* other = group[1 - index];
        other->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        other->click();
        return true;
      }
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void frmMain::optPosition_Validate(int Index) { rules_->takePositionMode(Index); }

void frmMain::optName_Validate(int Index) { rules_->takeNamingMode(Index); }

// --- Commands ----------------------------------------------------------------------

void frmMain::cmdAddList_Click() { rules_->addSources(); }

void frmMain::lstFiles_OLEDragDrop(const QStringList& paths) {
  std::vector<std::string> dropped;
  dropped.reserve(static_cast<size_t>(paths.size()));
  for (const QString& path : paths) dropped.push_back(path.toStdString());
  rules_->dropFiles(dropped);
}

void frmMain::cmdRemoveList_Click() { rules_->removeSelectedSource(); }

void frmMain::cmdClearList_Click() { rules_->clearSources(); }

void frmMain::cmdUpMove_Click() { rules_->moveSelectedUp(); }

void frmMain::cmdDownMove_Click() { rules_->moveSelectedDown(); }

void frmMain::cmdRefer_Click() { rules_->chooseTarget(); }

void frmMain::cmdExecute_Click() { rules_->execute(); }

void frmMain::mnuVersion_Click() { rules_->showVersionWindow(); }

void frmMain::mnuQuit_Click() { rules_->quit(); }

void frmMain::closeEvent(QCloseEvent* event) {
  if (!rules_->mayClose()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// --- Dialogs and message boxes ------------------------------------------------------

std::optional<QStringList> frmMain::runOpenDialog(const velumar::ui::CommonDialog& dialog) {
  QFileDialog box(this);
  dialog.configure(box);
  if (box.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = box.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files;
}

std::unique_ptr<QMessageBox> frmMain::makeQuestion(const QString& text, const QString& title, QWidget* parent) {
  std::unique_ptr<QMessageBox> box = std::make_unique<QuestionBox>(title, text, parent);
  box->setDefaultButton(QMessageBox::Yes);
  velumar::ui::fitTextToBox(*box);
  return box;
}

std::unique_ptr<QMessageBox> frmMain::makeMessage(QMessageBox::Icon icon, const QString& text, const QString& title,
                                                  QWidget* parent) {
  // The texts join their lines with CR LF; a label breaks at LF alone.
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  auto box = std::make_unique<QMessageBox>(icon, title, shown, QMessageBox::Ok, parent);
  box->setDefaultButton(QMessageBox::Ok);
  velumar::ui::fitTextToBox(*box);
  return box;
}

QMessageBox::StandardButton frmMain::askQuestion(const QString& text, const QString& title) {
  auto box = makeQuestion(text, title, this);
  box->exec();
  return box->standardButton(box->clickedButton());
}

void frmMain::showMessage(QMessageBox::Icon icon, const QString& text, const QString& title) {
  makeMessage(icon, text, title, this)->exec();
}

// --- What the gather job uses of the window ------------------------------------------

std::int16_t frmMain::sourceCount() const { return rules_->host().sourceCount(); }

std::string frmMain::sourceAt(std::int16_t index) const { return rules_->host().sourceAt(index); }

std::string frmMain::targetPath() const { return rules_->host().targetPath(); }

void frmMain::setProgress(float value) { rules_->host().setProgress(value); }

void frmMain::setBusyPointer(bool busy) { rules_->host().setBusyPointer(busy); }

void frmMain::showInformation(const std::string& text, const std::string& title) {
  rules_->host().showInformation(text, title);
}

void frmMain::showError(const std::string& text, const std::string& title) { rules_->host().showError(text, title); }
