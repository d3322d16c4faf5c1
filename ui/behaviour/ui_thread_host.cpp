#include "ui_thread_host.h"

namespace velumar::ui {

std::int16_t UiThreadHost::sourceCount() const {
  std::int16_t count = 0;
  onUiThread_([&] { count = host_.sourceCount(); });
  return count;
}

std::string UiThreadHost::sourceAt(std::int16_t index) const {
  std::string path;
  onUiThread_([&] { path = host_.sourceAt(index); });
  return path;
}

std::string UiThreadHost::targetPath() const {
  std::string path;
  onUiThread_([&] { path = host_.targetPath(); });
  return path;
}

void UiThreadHost::setProgress(float value) {
  onUiThread_([&] { host_.setProgress(value); });
}

void UiThreadHost::savingTarget() {
  onUiThread_([&] { host_.savingTarget(); });
}

void UiThreadHost::setBusyPointer(bool busy) {
  onUiThread_([&] { host_.setBusyPointer(busy); });
}

void UiThreadHost::showInformation(const std::string& text, const std::string& title) {
  onUiThread_([&] { host_.showInformation(text, title); });
}

void UiThreadHost::showError(const std::string& text, const std::string& title) {
  onUiThread_([&] { host_.showError(text, title); });
}

}  // namespace velumar::ui
