// velumar-gather: copies every sheet of the SOURCE files into TARGET, as the
// main window's execute button does, with the same checks and messages.
#include "gather_tool.h"

#include <filesystem>
#include <string>
#include <vector>

#include "console_host.h"
#include "console_text.h"
#include "gather_messages.h"
#include "modGather.h"
#include "office_loader.h"
#include "signal_cleanup.h"
#if VELUMAR_NATIVE_ENGINE
#include "engine_choice.h"
#endif

namespace {

constexpr int kDone = 0, kFailed = 1, kUsageError = 2;

const char kUsage[] =
    "使い方: velumar-gather [--position front|back] [--naming sheet|book] [--engine auto|office|native]\n"
    "                      [--verbose] TARGET SOURCE...\n";

const char kHelp[] =
    "\n"
    "SOURCE（Excel ブック *.xls または CSV ファイル *.csv）のすべてのシートを、\n"
    "指定した順に既存のブック TARGET（*.xls）へコピーし、TARGET を上書き保存します。\n"
    "ソースファイルは変更されません。\n"
    "\n"
    "  --position front  コピーしたシートを先頭のシートの前へ置く（既定）\n"
    "  --position back   コピーしたシートを末尾のシートの後ろへ置く\n"
    "  --naming sheet    コピー後のシート名をソースのシート名にする（既定）\n"
    "  --naming book     コピー後のシート名をソースのブック名にする\n"
    "  --engine auto     このプログラム自身がコピーし、それができないファイル（Excel 97-2003 以外の\n"
    "                    形式など）があるときは LibreOffice Calc で処理し直す（既定）\n"
    "  --engine office   すべて LibreOffice Calc がコピーする\n"
    "  --engine native   このプログラム自身がコピーする（このプログラムが計算できない数式を含む\n"
    "                    CSV ファイルは LibreOffice Calc が読み込む）\n"
    "  --verbose         失敗したとき、その原因（表計算ソフトやシステムの言葉）も表示する\n"
    "  --help            この説明を表示する\n"
    "  --version         名前と版を表示する\n"
    "\n"
#ifdef _WIN32
    // No office comes with the Windows programs: what needs one is refused.
    "Windows 版は LibreOffice Calc を使いません。それが必要なファイル（Excel 97-2003 以外の形式など）\n"
    "があるときは、そのファイルの名前を示して処理を中止し、TARGET は変更しません。\n"
#else
    "LibreOffice Calc は、それが必要な処理のときだけ起動します。インストールされていなくても、\n"
    "その他の処理は行えます。\n"
#endif
    "\n"
    "終了コード:\n"
    "  0    成功\n"
    "  1    処理の失敗または中止\n"
    "  2    使い方の誤り\n"
    "  129  端末が閉じられたため中断した（SIGHUP）\n"
    "  130  Ctrl+C で中断した（SIGINT）\n"
    "  143  終了を求められたため中断した（SIGTERM）\n";

using velumar::files::StandardStream;
using velumar::files::writeText;

int usageError(const std::string& why) {
  writeText(StandardStream::Error, "velumar-gather: " + why + "\n" + kUsage +
                                       "詳しくは velumar-gather --help を参照してください。\n");
  return kUsageError;
}

// A relative path is taken from the current folder, as typed otherwise; the
// office needs it whole. Without a current folder (it was removed) the path
// stays as given, and the job reports it missing.
std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const auto whole = std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  const std::u8string text = whole.u8string();
  return ec ? path : std::string(text.begin(), text.end());
}

}  // namespace

int runGatherTool(const std::vector<std::string>& argv) {
  const int argc = static_cast<int>(argv.size());
  std::int16_t position = 0, naming = 0;
  enum class EngineMode { Auto, Office, Native } engineMode = EngineMode::Auto;
  bool verbose = false;
  std::vector<std::string> operands;
  bool onlyOperands = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[static_cast<size_t>(i)];
    if (onlyOperands || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyOperands = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      writeText(StandardStream::Output, std::string(kUsage) + kHelp);
      return kDone;
    }
    if (arg == "--version") {
      writeText(StandardStream::Output, "velumar-gather (Velumar) " VELUMAR_VERSION "\n");
      return kDone;
    }
    if (arg == "--verbose") {
      verbose = true;
      continue;
    }
    std::string value;
    const auto eq = arg.find('=');
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (arg == "--position" || arg == "--naming" || arg == "--engine") {
      if (i + 1 >= argc) return usageError(arg + " に値がありません。");
      value = argv[static_cast<size_t>(++i)];
    }
    if (arg == "--position") {
      if (value == "front") position = 0;
      else if (value == "back") position = 1;
      else return usageError("--position には front か back を指定してください。");
    } else if (arg == "--naming") {
      if (value == "sheet") naming = 0;
      else if (value == "book") naming = 1;
      else return usageError("--naming には sheet か book を指定してください。");
    } else if (arg == "--engine") {
      if (value == "auto") engineMode = EngineMode::Auto;
      else if (value == "office") engineMode = EngineMode::Office;
      else if (value == "native") engineMode = EngineMode::Native;
      else return usageError("--engine には auto か office か native を指定してください。");
    } else {
      return usageError("不明なオプションです: " + arg);
    }
  }
  if (operands.empty()) return usageError("TARGET と SOURCE を指定してください。");
  if (operands.size() == 1) return usageError("SOURCE を 1 つ以上指定してください。");
  if (operands.size() - 1 > 32767) return usageError("SOURCE は 32767 件までです。");

  std::vector<std::string> sources;
  for (size_t i = 1; i < operands.size(); ++i) sources.push_back(absolute(operands[i]));
  velumar::cli::ConsoleHost host(absolute(operands[0]), std::move(sources), verbose);

  // The execute command's check of the target (no source is a usage error).
  if (host.targetPath().empty()) {
    host.showError(velumar::messages::noTarget(), velumar::messages::kErrorTitle);
    return kFailed;
  }

  // A signal from here on reports the interruption.
  const velumar::files::JobInWork inWork;
  modGather::PositionMode = position;
  modGather::NamingMode = naming;
  // Excel 97-2003 workbooks and CSV files are copied by the program itself;
  // a job it does not take starts again on the office.
  const velumar::sheets::ApplicationStarter office = velumar::office::officeStarter();
  const std::string& officeName = velumar::messages::kOfficeName;
  if (verbose && engineMode == EngineMode::Office)
    writeText(StandardStream::Error, "velumar-gather: " + officeName + " で処理します（--engine office）。\n");
#if VELUMAR_NATIVE_ENGINE
  const modGather::Engines engines = engineMode == EngineMode::Office   ? modGather::Engines{{office, officeName}}
                                     : engineMode == EngineMode::Native ? velumar::xls::nativeEngine(office)
                                                                        : velumar::xls::defaultEngines(office, officeName);
#else
  // A build without the engine of its own: every job is the office's.
  const modGather::Engines engines{{office, officeName}};
#endif
  const bool saved = modGather::GatherSheets(host, engines);
  return saved ? kDone : kFailed;
}
