#include "console_host.h"

#include <cmath>

#include "console_text.h"

namespace velumar::cli {

using files::StandardStream;
using files::writeText;

ConsoleHost::ConsoleHost(std::string target, std::vector<std::string> sources, bool verbose)
    : target_(std::move(target)),
      sources_(std::move(sources)),
      verbose_(verbose),
      barOnTerminal_(files::onTerminal(StandardStream::Error)) {}

std::int16_t ConsoleHost::sourceCount() const { return static_cast<std::int16_t>(sources_.size()); }

std::string ConsoleHost::sourceAt(std::int16_t index) const { return sources_.at(static_cast<size_t>(index)); }

void ConsoleHost::setProgress(float value) {
  if (!barOnTerminal_) return;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(std::lround(value / 100.0f * kWidth));
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3ld%%", std::lround(value));
  writeText(StandardStream::Error, "\r[" + bar + "] " + percent);
  barShown_ = true;
}

void ConsoleHost::savingTarget() {
  if (!barOnTerminal_) return;
  endBar();
  writeText(StandardStream::Error, "ターゲットファイルを保存しています…\n");
}

void ConsoleHost::endBar() {
  if (barShown_) writeText(StandardStream::Error, "\n");
  barShown_ = false;
}

void ConsoleHost::showInformation(const std::string& text, const std::string&) {
  endBar();
  writeText(StandardStream::Output, terminalText(text) + "\n");
}

void ConsoleHost::showError(const std::string& text, const std::string& title) {
  endBar();
  writeText(StandardStream::Error, title + ": " + terminalText(text) + "\n");
}

void ConsoleHost::logCause(const std::string& cause) {
  if (verbose_) writeText(StandardStream::Error, "原因: " + cause + "\n");
}

std::string terminalText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace velumar::cli
