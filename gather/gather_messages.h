// The gather job's texts for the user: the completion message, and the error
// messages for a refused or failed run (in the execute command's style: two
// lines, what failed naming the file, then what to do).
#pragma once

#include <string>

#include "spreadsheet.h"

namespace velumar::messages {

inline const std::string kCompletionTitle = "処理の終了";
inline const std::string kErrorTitle = "エラー";

// Lines of a message box are joined by a carriage return and a line feed.
std::string lines(const std::string& first, const std::string& second);

std::string completion(const std::string& targetPath);

// Which file the job was working on when an operation failed.
enum class Role { Engine, Target, Source };

std::string failure(sheets::Failure failure, Role role, const std::string& path);

// The application could not start for lack of space in the temporary folder.
std::string noTempSpace();
// The job was ended by a signal (Ctrl+C, kill, a closed terminal).
std::string interrupted(bool targetSaved);

// The execute command's checks, before the job starts.
std::string noSources();
std::string noTarget();

// The run is refused before anything is opened.
std::string sourceIsTarget(const std::string& sourcePath);
std::string sourceNamedLikeTarget(const std::string& sourcePath);

}  // namespace velumar::messages
