#include "main_window_rules.h"

#include <cmath>

#include "gather_messages.h"
#include "modGather.h"
#include "running_flag.h"

namespace velumar::ui {

MainWindowRules::MainWindowRules(MainWindowView& view, modGather::Engines engines)
    : view_(view), engines_(std::move(engines)), host_(view) {}

// --- Source list ----------------------------------------------------------------

void MainWindowRules::append(const std::vector<std::string>& paths) {
  // At the limit nothing more is added.
  const int room = kMaxSources - view_.itemCount();
  if (room <= 0) return;
  if (static_cast<int>(paths.size()) <= room) {
    view_.appendItems(paths);
  } else {
    view_.appendItems(std::vector<std::string>(paths.begin(), paths.begin() + room));
  }
}

bool MainWindowRules::isSourceEnding(const std::string& path) {
  if (path.size() < 4) return false;
  const std::string ending = path.substr(path.size() - 4);
  return ending == ".xls" || ending == ".XLS" || ending == ".csv" || ending == ".CSV";
}

void MainWindowRules::addSources() {
  if (running_) return;
  RunningFlag running(running_);
  const auto chosen = view_.runOpenDialog(OpenDialog::Source);
  if (!chosen) return;
  std::vector<std::string> paths;
  for (const std::string& path : *chosen)
    if (!path.empty()) paths.push_back(path);
  append(paths);
}

void MainWindowRules::dropFiles(const std::vector<std::string>& paths) {
  if (running_) return;
  std::vector<std::string> taken;
  for (const std::string& path : paths)
    if (isSourceEnding(path)) taken.push_back(path);
  append(taken);
}

void MainWindowRules::removeSelectedSource() {
  if (running_) return;
  RunningFlag running(running_);
  if (!view_.askYesNo("選択されているファイルを削除してもよろしいですか？", "ファイルの削除")) return;
  const int k = view_.selectedItem();
  if (k < 0) return;
  view_.removeItem(k);
  // No other entry is selected in place of the removed one.
  view_.selectItem(-1);
}

void MainWindowRules::clearSources() {
  if (running_) return;
  RunningFlag running(running_);
  if (!view_.askYesNo("ソースファイルのリストをクリアしてもよろしいですか？", "リストのクリア")) return;
  view_.clearItems();
}

void MainWindowRules::moveSelectedUp() {
  if (running_) return;
  const int k = view_.selectedItem();
  if (k <= 0) return;
  const std::string kept = view_.itemText(k - 1);
  view_.setItemText(k - 1, view_.itemText(k));
  view_.setItemText(k, kept);
  view_.selectItem(k - 1);
}

void MainWindowRules::moveSelectedDown() {
  if (running_) return;
  const int k = view_.selectedItem();
  if (k < 0 || k == view_.itemCount() - 1) return;
  const std::string kept = view_.itemText(k + 1);
  view_.setItemText(k + 1, view_.itemText(k));
  view_.setItemText(k, kept);
  view_.selectItem(k + 1);
}

// --- Target, options and execution ----------------------------------------------------

void MainWindowRules::chooseTarget() {
  if (running_) return;
  RunningFlag running(running_);
  // A cancel leaves the remembered path, and so the target, as it was.
  const auto chosen = view_.runOpenDialog(OpenDialog::Target);
  if (chosen && !chosen->empty() && !chosen->front().empty()) view_.setTargetText(chosen->front());
}

void MainWindowRules::takePositionMode(int index) { modGather::PositionMode = static_cast<std::int16_t>(index); }

void MainWindowRules::takeNamingMode(int index) { modGather::NamingMode = static_cast<std::int16_t>(index); }

void MainWindowRules::execute() {
  if (running_) return;
  RunningFlag running(running_);
  host_.setProgress(0.0f);
  if (view_.itemCount() == 0) {
    host_.showError(messages::noSources(), messages::kErrorTitle);
    return;
  }
  if (view_.targetText().empty()) {
    host_.showError(messages::noTarget(), messages::kErrorTitle);
    return;
  }
  view_.runInBackground(host_, [this](GatherHost& host) { modGather::GatherSheets(host, engines_); });
}

// --- Version window and quit -----------------------------------------------------------

void MainWindowRules::showVersionWindow() {
  if (running_) return;
  view_.openVersionWindow();
}

void MainWindowRules::quit() {
  if (running_) return;
  view_.closeMainWindow();
  view_.closeVersionWindow();
}

// --- The job's host --------------------------------------------------------------------

std::int16_t MainWindowRules::ViewHost::sourceCount() const { return static_cast<std::int16_t>(view_.itemCount()); }

std::string MainWindowRules::ViewHost::sourceAt(std::int16_t index) const { return view_.itemText(index); }

std::string MainWindowRules::ViewHost::targetPath() const { return view_.targetText(); }

void MainWindowRules::ViewHost::setProgress(float value) {
  progress = value;
  // The bar shows whole steps: painted when its step changes, and only then.
  const long step = std::lround(value);
  if (step == shownStep_) return;
  shownStep_ = step;
  view_.showProgress(value);
}

void MainWindowRules::ViewHost::setBusyPointer(bool busy) { view_.showBusyPointer(busy); }

void MainWindowRules::ViewHost::showInformation(const std::string& text, const std::string& title) {
  view_.showMessage(MessageIcon::Information, text, title);
}

void MainWindowRules::ViewHost::showError(const std::string& text, const std::string& title) {
  view_.showMessage(MessageIcon::Critical, text, title);
}

}  // namespace velumar::ui
