#include "gather_messages.h"

#include <utility>

namespace velumar::messages {

using sheets::Failure;

std::string lines(const std::string& first, const std::string& second) { return first + "\r\n" + second; }

std::string completion(const std::string& targetPath) {
  return lines(lines("処理が終了しました。", targetPath), "へ　リスト中のすべてのシートをコピーしました。");
}

namespace {

std::string fileOf(Role role, const std::string& path) {
  return std::string(role == Role::Source ? "ソースファイル" : "ターゲットファイル") + "「" + path + "」";
}

const std::string kTargetKept = "ターゲットファイルは変更されていません。";

// "表計算ソフト（LibreOffice Calc）", or the program's kind alone.
std::string program(const std::string& engine) {
  return engine.empty() ? "表計算ソフト" : "表計算ソフト（" + engine + "）";
}

std::string engineUnavailable(const std::string& engine) {
  return lines(program(engine) + "を起動できませんでした。",
               (engine.empty() ? "表計算ソフト" : engine + " ") + "がインストールされているか確認し、再度実行してください。");
}

// The office is not installed (on Windows the program has none): a job that
// needs it cannot run. `file` names what needs it, where one file does.
std::string officeMissing(const std::string& file) {
  const std::string needs = (file.empty() ? "この処理には " : file + "を読み込むには ") + kOfficeName + " が必要ですが、";
#ifdef _WIN32
  return lines(needs + "Windows 版の Velumar は " + kOfficeName + " を使えません。",
               kTargetKept + "Excel 97-2003 形式のブック（*.xls）で保存し直したファイルに替えて、再度実行してください。");
#else
  return lines(needs + "このコンピューターにはインストールされていません。",
               kTargetKept + kOfficeName + " をインストールしてから、再度実行してください。");
#endif
}

// The parts of a target that an office's save would lose, as a list.
std::string targetPartsText(unsigned parts) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {sheets::kMacros, "マクロ（VBA）"},
      {sheets::kOtherStreams, "ブックに埋め込まれたその他のデータ"},
      {sheets::kDrawings, "図形・グラフ・コメント"},
      {sheets::kBuiltInNames, "印刷範囲などの名前"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames)
    if (parts & bit) text += (text.empty() ? "" : "、") + std::string(name);
  return text.empty() ? "内容の一部" : text;
}

}  // namespace

std::string failure(Failure failure, Role role, const std::string& path, const std::string& engine,
                    unsigned targetParts) {
  if (role == Role::Engine || path.empty()) {
    if (failure == Failure::NoTempSpace) return noTempSpace(engine);
    if (failure == Failure::UnsafeTempFolder) return unsafeTempFolder(path);
    if (failure == Failure::EngineMissing) return officeMissing({});
    if (failure == Failure::EngineLost)
      return lines(program(engine) + "が処理の途中で応答しなくなりました。", kTargetKept + "再度実行してください。");
    return engineUnavailable(engine);
  }
  const std::string file = fileOf(role, path);
  switch (failure) {
    case Failure::EngineUnavailable:
      return engineUnavailable(engine);
    case Failure::EngineMissing:
      return officeMissing(file);
    case Failure::EngineLost:
      return lines(file + "の処理中に、" + program(engine) + "が応答しなくなりました。", kTargetKept + "再度実行してください。");
    case Failure::FileMissing:
      return lines(file + "が見つかりません。", "ファイルの場所を確認し、再度実行してください。");
    case Failure::FileUnreadable:
      return lines(file + "を読み込めません。", "ファイルであること、読み取りの権限があることを確認し、再度実行してください。");
    case Failure::NotSpreadsheet:
      if (role == Role::Target)
        return lines(file + "は Excel ブック（*.xls）ではありません。",
                     "Excel 97-2003 形式のブックをターゲットに設定し、再度実行してください。");
      return lines(file + "は Excel ブックでも CSV ファイルでもありません。",
                   "リストから削除し、再度実行してください。");
    case Failure::CannotOpen:
      return lines(file + "を開けませんでした。パスワードが設定されているか、壊れている可能性があります。",
                   "パスワードを解除するか正しいファイルに替えて、再度実行してください。");
    case Failure::ReadOnly:
      return lines(file + "に書き込めません。",
                   "ファイルとフォルダーの書き込み権限を確認し、再度実行してください。");
    case Failure::ReadOnlyRecommended:
      return lines(file + "は「読み取り専用を推奨する」が設定されたブックのため、書き込めません。",
                   "Excel の［全般オプション］でこの設定を解除してから、再度実行してください。");
    case Failure::Locked:
      return lines(file + "は他のプログラムで使用中です。", "そのファイルを閉じてから、再度実行してください。");
    case Failure::NotWorksheet:
      return lines(file + "にワークシートでないシートがあり、コピーできません。",
                   "そのシートを除いたファイルに替えて、再度実行してください。");
    case Failure::CopyFailed:
      return lines(file + "のシートをコピーできませんでした。", kTargetKept + "ソースファイルを確認し、再度実行してください。");
    case Failure::SaveFailed:
      return lines(file + "を保存できませんでした。",
                   kTargetKept + "ディスクの空きと書き込み権限を確認し、再度実行してください。");
    case Failure::InUse:
      return lines(file + "は、実行中の別の処理が使用しています。", "その処理が終わってから、再度実行してください。");
    case Failure::TooManyRows:
      return lines(file + "は 65,536 行を超えているため、Excel ブック（*.xls）のシートに収まりません。",
                   kTargetKept + "ファイルを分けて、再度実行してください。");
    case Failure::TooManyColumns:
      return lines(file + "は 256 列を超えているため、Excel ブック（*.xls）のシートに収まりません。",
                   kTargetKept + "ファイルを分けて、再度実行してください。");
    case Failure::CellTooLong:
      return lines(file + "に 32,767 文字を超えるセルがあるため、Excel ブック（*.xls）のシートに収まりません。",
                   kTargetKept + "セルの文字数を減らして、再度実行してください。");
    case Failure::NoTempSpace:
      return noTempSpace(engine);
    case Failure::UnsafeTempFolder:
      return unsafeTempFolder(path);
    case Failure::SourceChanged:
      return lines(file + "が処理の途中で他のプログラムによって変更されたため、ターゲットファイルへ保存しませんでした。",
                   kTargetKept + "再度実行してください。");
    case Failure::TargetChanged:
      return lines(file + "が処理の途中で他のプログラムによって変更されたため、保存しませんでした。",
                   "ターゲットファイルは変更後の内容のままです。内容を確認してから、再度実行してください。");
    case Failure::DrawingsFull:
      // The target's limit, whichever file the job was copying.
      return lines(fileOf(Role::Target, path) + "は、図形・グラフ・コメントが Excel ブック（*.xls）に入る上限"
                                                "（それらを含むシートは 4,094 枚まで）に達するため、これ以上シートを"
                                                "コピーできません。",
                   kTargetKept + "ソースファイルを分け、別のターゲットファイルへコピーしてください。");
    case Failure::DiskFull:
      return lines(file + "のあるディスクがいっぱいのため、書き込めません。",
                   kTargetKept + "ディスクの空きを増やしてから、再度実行してください。");
    case Failure::FileTooLarge:
      return lines(file + "は 1 GB を超えているため、読み込めません。",
                   kTargetKept + "ファイルを分けるか小さくして、再度実行してください。");
    case Failure::WouldLoseTargetParts: {
      const std::string office = engine.empty() ? kOfficeName : engine;
      const std::string lost = office + " で保存すると、ターゲットファイルの" + targetPartsText(targetParts) +
                               "が元のとおりには残らないため、処理を中止しました。";
      if (role == Role::Source)
        return lines(file + "はこのプログラム自身ではコピーできず " + office + " で処理する必要がありますが、" + lost,
                     kTargetKept + "そのソースファイルをリストから削除するか、Excel 97-2003 形式で保存し直して、再度実行してください。");
      return lines("この処理は " + office + " でなければ行えませんが、" + lost,
                   kTargetKept + "ソースファイルを減らして、再度実行してください。");
    }
  }
  return lines(file + "の処理に失敗しました。", kTargetKept + "再度実行してください。");
}

std::string lockedByLockFile(Role role, const std::string& path, const sheets::LockFileOwner& owner) {
  std::string who;
  for (const auto& [label, value] : {std::pair{"ユーザー：", &owner.user}, std::pair{"コンピューター：", &owner.host},
                                     std::pair{"日時：", &owner.time}})
    if (!value->empty()) who += (who.empty() ? "" : "、") + std::string(label) + *value;
  return lines(fileOf(role, path) + "の横にロックファイル「" + owner.file + "」があるため、使用中とみなしました" +
                   (who.empty() ? "" : "（" + who + "）") + "。",
               "誰もそのファイルを開いていないことを確かめてから、ロックファイルを削除し、再度実行してください。");
}

std::string noTempSpace(const std::string& engine) {
  return lines("一時フォルダーの空き容量が足りないため、" + program(engine) + "を起動できませんでした。",
               "一時フォルダーの空きを増やしてから、再度実行してください。");
}

std::string unsafeTempFolder(const std::string& folder) {
  const std::string named = folder.empty() ? "一時フォルダー" : "一時フォルダー「" + folder + "」";
  return lines(named + "は、他のユーザーが中のファイルを差し替えられるため、処理に使えません。",
               "環境変数 TMPDIR に自分だけが書き込めるフォルダー（または /tmp）を設定してから、再度実行してください。");
}

std::string unexpected(bool inSave) {
  if (inSave)
    return lines("ターゲットファイルの保存中に予期しないエラーが発生しました。",
                 "ターゲットファイルが保存されたかどうか分かりません。内容を確認してから、必要なら再度実行してください。");
  return lines("予期しないエラーが発生したため、処理を中止しました。", kTargetKept + "再度実行してください。");
}

std::string outOfMemory(bool inSave) {
  if (inSave)
    return lines("ターゲットファイルの保存中にメモリが足りなくなりました。",
                 "ターゲットファイルが保存されたかどうか分かりません。内容を確認してから、必要なら再度実行してください。");
  return lines("メモリが足りないため、処理を中止しました。",
               kTargetKept + "ほかのプログラムを終了するか、ソースファイルを減らして、再度実行してください。");
}

std::string savedButNotEnded(const std::string& targetPath, const std::string& engine) {
  return lines(completion(targetPath),
               "ただし、保存の後に" + program(engine) +
                   "を正しく終了できませんでした。ターゲットファイルは保存済みのため、再度実行しないでください"
                   "（シートが二重にコピーされます）。");
}

std::string interrupted(bool targetSaved) {
  return lines("処理が中断されました。",
               targetSaved ? "ターゲットファイルは保存済みです。" : kTargetKept);
}

std::string noSources() {
  return lines("ソースファイルが１件も設定されていません。", "ソースへファイルを追加し、再度実行してください。");
}

std::string noTarget() {
  return lines("ターゲットファイルが設定されていません。", "ターゲットを設定し、再度実行してください。");
}

std::string sourceIsTarget(const std::string& sourcePath) {
  return lines("ソースファイル「" + sourcePath + "」はターゲットファイルそのものです。",
               "リストから削除し、再度実行してください。");
}

std::string sourceNamedLikeTarget(const std::string& sourcePath) {
  return lines("ソースファイル「" + sourcePath + "」はターゲットファイルと同じファイル名です。",
               "同じ名前のブックは同時に開けません。ファイル名を変えるかリストから削除し、再度実行してください。");
}

}  // namespace velumar::messages
