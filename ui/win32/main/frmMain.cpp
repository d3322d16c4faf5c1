#include "frmMain.h"

#include <commctrl.h>

#include <cstdlib>
#include <utility>

#include "background_job.h"
#include "frmVer.h"
#include "job_ending.h"
#include "menu_bar.h"
#include "message_box.h"
#include "ui_thread_host.h"
#include "wide_paths.h"

namespace {

using velumar::win32::CommandButton;
using velumar::win32::Frame;
using velumar::win32::Label;
using velumar::win32::ListBox;
using velumar::win32::LockedTextBox;
using velumar::win32::OptionButton;
using velumar::win32::Place;
using velumar::win32::ProgressBar;

// The form is laid out in twips, 15 to the pixel at 96 dpi; a control's
// place is measured from its container's top-left corner, and the window's
// controls all lie in its client area.
constexpr Place in(const Place& container, int left, int top, int width, int height) {
  return {container.left + left / 15, container.top + top / 15, width / 15, height / 15};
}
constexpr Place kClient{0, 0, 6990 / 15, 5355 / 15};
constexpr Place kSource = in(kClient, 120, 0, 6735, 2415);
constexpr Place kTarget = in(kClient, 120, 2520, 6735, 2055);
constexpr Place kPosition = in(kTarget, 360, 720, 5775, 615);
constexpr Place kNaming = in(kTarget, 360, 1320, 5775, 615);

// The controls' ids; the menu items have theirs in frmMain::Menu. None is
// IDOK or IDCANCEL, which Enter and Escape send where no button has the
// focus.
enum ControlId : int {
  kFirstControl = 100,
  idAddList = kFirstControl,
  idRemoveList,
  idClearList,
  idRefer,
  idExecute,
  idUpMove,
  idDownMove,
  idOutput,
  idLabel1,
  idBar,
  idPosition1,
  idPosition0,
  idName0,
  idName1,
  idFiles,
  idSource,
  idTarget,
  idPos,
  idName,
};

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;

}  // namespace

frmMain::frmMain(modGather::Engines engines)
    : cdSource(velumar::ui::sourceDialogSettings()),
      cdTarget(velumar::ui::targetDialogSettings()),
      rules_(*this, std::move(engines)) {
  // A fixed single border: title bar, system menu and close box only, and
  // a task-bar button.
  create(L"frmMain", "Velumar", kStyle, WS_EX_APPWINDOW, kClient.width, kClient.height, buildMenus(), nullptr,
         velumar::win32::programIcon(32));
  // Nor does the system menu offer to size, minimise or maximise it.
  HMENU system = GetSystemMenu(hwnd(), FALSE);
  for (UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) DeleteMenu(system, command, MF_BYCOMMAND);
  buildControls();
}

frmMain::~frmMain() { destroy(); }

void frmMain::show() {
  ShowWindow(hwnd(), SW_SHOWNORMAL);
  UpdateWindow(hwnd());
  cmdAddList->focus();
}

HWND frmMain::firstFocus() const { return cmdAddList ? cmdAddList->hwnd() : nullptr; }

HMENU frmMain::buildMenus() {
  velumar::win32::MenuBar bar;
  bar.addMenu("ﾌｧｲﾙ(&F)");
  bar.addItem(mnuQuit, "終了(&Q)");
  bar.addMenu("ﾘｽﾄ(&L)");
  bar.addItem(mnuAddList, "ソースの追加(&a)");
  bar.addItem(mnuRemoveList, "ソースの削除(&d)");
  bar.addItem(mnuClearList, "ソースのクリア(&c)");
  bar.addSeparator();  // sepa
  bar.addItem(mnuSetTarget, "ターゲットの設定(&t)");
  bar.addMenu("ﾍﾙﾌﾟ(&H)");
  bar.addItem(mnuVersion, "ﾊﾞｰｼﾞｮﾝ情報(&V)");
  return bar.handle();
}

void frmMain::buildControls() {
  HWND w = hwnd();
  // Created in tab order, for Tab follows the order of creation: first the
  // tab stops, then the controls that Tab never reaches, and last the
  // frames, which lie under the controls they hold.
  cmdAddList = std::make_unique<CommandButton>(w, "追加(&A)", in(kSource, 2040, 1920, 1215, 375), idAddList);
  cmdRemoveList = std::make_unique<CommandButton>(w, "削除(&D)", in(kSource, 3480, 1920, 1215, 375), idRemoveList);
  cmdClearList = std::make_unique<CommandButton>(w, "クリア(&C)", in(kSource, 4920, 1920, 1215, 375), idClearList);
  cmdRefer = std::make_unique<CommandButton>(w, "参照(&R)", in(kTarget, 5640, 240, 975, 375), idRefer);
  cmdExecute = std::make_unique<CommandButton>(w, "処理実行(&S)", in(kClient, 2280, 4680, 2295, 375), idExecute);
  cmdUpMove = std::make_unique<CommandButton>(w, "↑", in(kSource, 6240, 360, 375, 615), idUpMove, false);
  cmdDownMove = std::make_unique<CommandButton>(w, "↓", in(kSource, 6240, 1200, 375, 615), idDownMove, false);
  txtOutput = std::make_unique<LockedTextBox>(w, in(kTarget, 840, 240, 4695, 375), idOutput);
  Label1 = std::make_unique<Label>(w, "集合先", in(kTarget, 120, 240, 675, 225), idLabel1);
  pbar = std::make_unique<ProgressBar>(w, in(kClient, 0, 5100, 6990, 255), idBar);
  // The groups by tab index: 末尾へ comes before 最前へ.
  optPosition[1] = std::make_unique<OptionButton>(w, "末尾へ", in(kPosition, 3120, 240, 1215, 255), idPosition1, true);
  optPosition[0] = std::make_unique<OptionButton>(w, "最前へ", in(kPosition, 1080, 240, 1215, 255), idPosition0, false);
  optName[0] = std::make_unique<OptionButton>(w, "ソースのシート名", in(kNaming, 1080, 240, 1695, 255), idName0, true);
  optName[1] = std::make_unique<OptionButton>(w, "ソースのブック名", in(kNaming, 3120, 240, 1695, 255), idName1, false);
  lstFiles = std::make_unique<ListBox>(w, in(kSource, 120, 240, 6015, 1680), idFiles);
  fraSource = std::make_unique<Frame>(w, "ソースファイル", kSource, idSource);
  fraTarget = std::make_unique<Frame>(w, "ターゲットファイル", kTarget, idTarget);
  fraPos = std::make_unique<Frame>(w, "シートの追加位置", kPosition, idPos);
  fraName = std::make_unique<Frame>(w, "コピー後のシート名", kNaming, idName);

  for (velumar::win32::Control* control : std::initializer_list<velumar::win32::Control*>{
           cmdAddList.get(), cmdRemoveList.get(), cmdClearList.get(), cmdRefer.get(), txtOutput.get(),
           optPosition[0].get(), optPosition[1].get(), optName[0].get(), optName[1].get(), lstFiles.get(),
           fraSource.get(), fraTarget.get(), fraPos.get(), fraName.get()})
    control->setFont(defaultFont_.handle());
  cmdUpMove->setFont(arrowFont_.handle());
  cmdDownMove->setFont(arrowFont_.handle());
  cmdExecute->setFont(executeFont_.handle());
  Label1->setFont(labelFont_.handle());
  Label1->fitToCaption();

  optPosition[0]->select();
  optName[0]->select();
  lstFilesTip = std::make_unique<velumar::win32::ToolTip>(w, lstFiles->hwnd(), "ファイルをドロップで追加できます");

  cmdAddList->clicked = [this] { cmdAddList_Click(); };
  cmdRemoveList->clicked = [this] { cmdRemoveList_Click(); };
  cmdClearList->clicked = [this] { cmdClearList_Click(); };
  cmdUpMove->clicked = [this] { cmdUpMove_Click(); };
  cmdDownMove->clicked = [this] { cmdDownMove_Click(); };
  cmdRefer->clicked = [this] { cmdRefer_Click(); };
  cmdExecute->clicked = [this] { cmdExecute_Click(); };
  lstFiles->dropped = [this](const std::vector<std::string>& paths) { lstFiles_OLEDragDrop(paths); };
  for (int index : {0, 1}) {
    watchFocusLeaving(*optPosition[index], &frmMain::optPosition_Validate, index);
    watchFocusLeaving(*optName[index], &frmMain::optName_Validate, index);
  }
}

void frmMain::watchFocusLeaving(OptionButton& button, void (frmMain::*validate)(int), int index) {
  button.focusLeaves = [this, validate, index](HWND to) {
    if (to && IsChild(hwnd(), to)) (this->*validate)(index);
  };
}

LRESULT frmMain::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (lParam == 0 && HIWORD(wParam) == 0) {
        // Each item runs the very routine of its button; Enter or Escape
        // with no button focused send IDOK or IDCANCEL, which run none.
        using Routine = void (frmMain::*)();
        static constexpr std::pair<int, Routine> kRoutines[] = {
            {mnuQuit, &frmMain::mnuQuit_Click},           {mnuAddList, &frmMain::cmdAddList_Click},
            {mnuRemoveList, &frmMain::cmdRemoveList_Click}, {mnuClearList, &frmMain::cmdClearList_Click},
            {mnuSetTarget, &frmMain::cmdRefer_Click},      {mnuVersion, &frmMain::mnuVersion_Click},
        };
        for (const auto& [item, routine] : kRoutines)
          if (item == LOWORD(wParam)) (this->*routine)();
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // The hourglass over the window and every control in it.
      if (busy_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC:
      if (txtOutput && reinterpret_cast<HWND>(lParam) == txtOutput->hwnd())
        return txtOutput->colours(reinterpret_cast<HDC>(wParam));
      break;
    case WM_CLOSE:
      // Not in the middle of a command: the job still works on this window.
      if (!rules_.mayClose()) return 0;
      break;
    case WM_ENDSESSION:
      // The session ends while a job works: its files go, as on a signal.
      if (wParam && rules_.running()) {
        velumar::files::endJobsForExit();
        ExitProcess(128 + 15);
      }
      return 0;
    case WM_DESTROY:
      frmVer::mainWindowClosed();
      break;
    default:
      break;
  }
  return TopLevelWindow::onMessage(message, wParam, lParam);
}

// --- The controls as the rules see them ------------------------------------------------

int frmMain::itemCount() const { return lstFiles->count(); }

std::string frmMain::itemText(int index) const { return lstFiles->itemText(index); }

void frmMain::setItemText(int index, const std::string& text) { lstFiles->setItemText(index, text); }

void frmMain::appendItems(const std::vector<std::string>& texts) { lstFiles->append(texts); }

void frmMain::removeItem(int index) { lstFiles->remove(index); }

void frmMain::clearItems() { lstFiles->clear(); }

int frmMain::selectedItem() const { return lstFiles->selected(); }

void frmMain::selectItem(int index) { lstFiles->select(index); }

std::string frmMain::targetText() const { return txtOutput->text(); }

void frmMain::setTargetText(const std::string& text) { txtOutput->setText(text); }

void frmMain::showProgress(float value) { pbar->setValue(value); }

void frmMain::showBusyPointer(bool busy) {
  busy_ = busy;
  // At once where the pointer is over the window, not at its next move.
  POINT at{};
  GetCursorPos(&at);
  HWND under = WindowFromPoint(at);
  if (under != hwnd() && !IsChild(hwnd(), under)) return;
  const LRESULT hit = SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
  SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(hit, WM_MOUSEMOVE));
}

bool frmMain::askYesNo(const std::string& text, const std::string& title) {
  return velumar::win32::showMessageBox(hwnd(), text, title, velumar::win32::kQuestionStyle) == IDYES;
}

void frmMain::showMessage(velumar::ui::MessageIcon icon, const std::string& text, const std::string& title) {
  velumar::win32::showMessageBox(hwnd(), text, title,
                                 icon == velumar::ui::MessageIcon::Information ? velumar::win32::kInformationStyle
                                                                               : velumar::win32::kCriticalStyle);
}

std::optional<std::vector<std::string>> frmMain::runOpenDialog(velumar::ui::OpenDialog dialog) {
  return (dialog == velumar::ui::OpenDialog::Source ? cdSource : cdTarget).show(hwnd());
}

void frmMain::runInBackground(velumar::GatherHost& host, const std::function<void(velumar::GatherHost&)>& job) {
  velumar::win32::runAsBackgroundJob([&](const velumar::ui::OnUiThread& onUiThread) {
    velumar::ui::UiThreadHost onTheWindow(host, onUiThread);
    job(onTheWindow);
  });
}

void frmMain::openVersionWindow() { frmVer::open(hwnd()); }

void frmMain::closeVersionWindow() { frmVer::closeIfOpen(); }

void frmMain::closeMainWindow() { close(); }
