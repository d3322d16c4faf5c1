#include "frmVer.h"

#include "velumar_version.h"
#include "version_window_rules.h"
#include "wide_paths.h"
#include "window_class.h"

namespace {

using velumar::win32::Label;

std::unique_ptr<frmVer> openWindow;

// The owner that keeps the window off the task bar: never shown, so either
// window of the program may lie in front of the other.
HWND hiddenOwner() {
  static HWND owner = [] {
    constexpr wchar_t kClass[] = L"Velumar.HiddenOwner";
    velumar::win32::registerWindowClass(kClass, DefWindowProcW);
    return CreateWindowExW(0, kClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  }();
  return owner;
}

std::string executablePath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return velumar::windows::utf8Of(path);
}

enum ControlId : int { idIcon = 100, idTitle, idName, idLabel1, idVersion, idOK };

}  // namespace

frmVer::frmVer(HWND mainWindow) {
  // A fixed dialog border with the close box alone.
  create(L"frmVer", "Corvanth", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, 277, 140, nullptr,
         hiddenOwner(), velumar::win32::programIcon(32));
  HMENU system = GetSystemMenu(hwnd(), FALSE);
  for (UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) DeleteMenu(system, command, MF_BYCOMMAND);

  HWND w = hwnd();
  imgIcon = std::make_unique<velumar::win32::ImageBox>(w, velumar::win32::Place{8, 8, 32, 32}, idIcon);
  lblTitle = std::make_unique<Label>(w, "", velumar::win32::Place{56, 8, 14, 33}, idTitle, true, Label::Align::Left);
  lblName = std::make_unique<Label>(w, "", velumar::win32::Place{104, 72, 167, 15}, idName);
  Label1 = std::make_unique<Label>(w, "", velumar::win32::Place{144, 88, 123, 15}, idLabel1);
  lblVer = std::make_unique<Label>(w, "", velumar::win32::Place{262, 48, 10, 20}, idVersion, true, Label::Align::Right);
  cmdOK = std::make_unique<velumar::win32::CommandButton>(w, "OK", velumar::win32::Place{96, 112, 89, 25}, idOK);
  lblTitle->setFont(titleFont_.handle());
  lblVer->setFont(versionFont_.handle());
  for (velumar::win32::Control* control :
       std::initializer_list<velumar::win32::Control*>{lblName.get(), Label1.get(), cmdOK.get()})
    control->setFont(textFont_.handle());
  lblName->setCaption(velumar::ui::kFirstNoticeLine);
  Label1->setCaption(velumar::ui::kSecondNoticeLine);
  cmdOK->clicked = [this] { close(); };

  load(mainWindow);
}

frmVer::~frmVer() { destroy(); }

void frmVer::load(HWND mainWindow) {
  RECT main{};
  GetWindowRect(mainWindow, &main);
  SetWindowPos(hwnd(), nullptr, main.left, main.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  imgIcon->setIcon(reinterpret_cast<HICON>(SendMessageW(mainWindow, WM_GETICON, ICON_BIG, 0)));
  lblTitle->setCaption(velumar::ui::programNameOf(executablePath()));
  lblVer->setCaption(
      velumar::ui::versionCaption(velumar::version::kMajor, velumar::version::kMinor, velumar::version::kRevision));
  // Both labels have sized themselves: line up their right edges.
  const velumar::win32::Place title = lblTitle->place();
  velumar::win32::Place version = lblVer->place();
  version.left = velumar::ui::versionLabelLeft(title.left, title.width, version.width);
  lblVer->setPlace(version);
}

HWND frmVer::firstFocus() const { return cmdOK ? cmdOK->hwnd() : nullptr; }

void frmVer::open(HWND mainWindow) {
  if (!instance()) {
    openWindow.reset();  // the one closed before, if any
    openWindow.reset(new frmVer(mainWindow));
    ShowWindow(openWindow->hwnd(), SW_SHOWNORMAL);
    openWindow->cmdOK->focus();
  }
  // Opened by the user, so it takes the focus: keys such as Alt+F4 are
  // meant for it, not for the main window.
  openWindow->bringToFront();
}

void frmVer::bringToFront() {
  // Minimised, it has no task-bar button to come back by.
  if (IsIconic(hwnd())) ShowWindow(hwnd(), SW_RESTORE);
  SetWindowPos(hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(hwnd());
  SetActiveWindow(hwnd());
}

void frmVer::closeIfOpen() {
  if (frmVer* window = instance()) window->close();
}

frmVer* frmVer::instance() { return openWindow && openWindow->isOpen() ? openWindow.get() : nullptr; }

void frmVer::mainWindowClosed() {
  if (frmVer* window = instance())
    if (velumar::ui::versionWindowComesBack(IsIconic(window->hwnd()) != 0, false)) window->bringToFront();
}

LRESULT frmVer::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Minimised while it is the program's only window: back it comes, once
  // the system is done with the minimising.
  if (message == WM_SIZE && wParam == SIZE_MINIMIZED &&
      velumar::ui::versionWindowComesBack(true, TopLevelWindow::openWindows() > 1))
    PostMessageW(hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
  return TopLevelWindow::onMessage(message, wParam, lParam);
}
