#include "console_host.h"

#include <unistd.h>

#include <cmath>

namespace velumar::cli {

ConsoleHost::ConsoleHost(std::string target, std::vector<std::string> sources, bool verbose)
    : target_(std::move(target)),
      sources_(std::move(sources)),
      verbose_(verbose),
      barOnTerminal_(::isatty(STDERR_FILENO) == 1) {}

std::int16_t ConsoleHost::sourceCount() const { return static_cast<std::int16_t>(sources_.size()); }

std::string ConsoleHost::sourceAt(std::int16_t index) const { return sources_.at(static_cast<size_t>(index)); }

void ConsoleHost::setProgress(float value) {
  if (!barOnTerminal_) return;
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(std::lround(value / 100.0f * kWidth));
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r[%s] %3ld%%", bar.c_str(), std::lround(value));
  std::fflush(stderr);
  barShown_ = true;
}

void ConsoleHost::savingTarget() {
  if (!barOnTerminal_) return;
  endBar();
  std::fputs("ターゲットファイルを保存しています…\n", stderr);
  std::fflush(stderr);
}

void ConsoleHost::startsAgainOn(const std::string& engine, const std::string& why) {
  if (!verbose_) return;
  endBar();
  std::fprintf(stderr, "velumar-gather: %s で処理します（%s）。\n", engine.c_str(), why.c_str());
}

void ConsoleHost::endBar() {
  if (barShown_) std::fputc('\n', stderr);
  barShown_ = false;
}

void ConsoleHost::showInformation(const std::string& text, const std::string&) {
  endBar();
  std::fprintf(stdout, "%s\n", terminalText(text).c_str());
  std::fflush(stdout);
}

void ConsoleHost::showError(const std::string& text, const std::string& title) {
  endBar();
  std::fprintf(stderr, "%s: %s\n", title.c_str(), terminalText(text).c_str());
}

void ConsoleHost::logCause(const std::string& cause) {
  if (verbose_) std::fprintf(stderr, "原因: %s\n", cause.c_str());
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
