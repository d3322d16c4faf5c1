// The gather job's texts for the user: the completion message, and the error
// messages for a refused or failed run (in the execute command's style: two
// lines, what failed naming the file, then what to do).
#pragma once

#include <string>

#include "spreadsheet.h"

namespace velumar::messages {

inline const std::string kCompletionTitle = "処理の終了";
inline const std::string kErrorTitle = "エラー";
// The office that takes what the program does not read itself.
inline const std::string kOfficeName = "LibreOffice Calc";

// Lines of a message box are joined by a carriage return and a line feed.
std::string lines(const std::string& first, const std::string& second);

std::string completion(const std::string& targetPath);

// Which file the job was working on when an operation failed.
enum class Role { Engine, Target, Source };

// `engine` is the engine's name for the user ("LibreOffice Calc"); without
// one the texts speak of the spreadsheet program alone. `targetParts`: for
// WouldLoseTargetParts, the sheets::TargetPart bits that `engine` would
// lose of the target, where `path` is the file that needs that engine.
std::string failure(sheets::Failure failure, Role role, const std::string& path, const std::string& engine = {},
                    unsigned targetParts = 0);

// The file is held by another program's lock file beside it: which one, and
// whom it names, so that the user can tell whether it is left over.
std::string lockedByLockFile(Role role, const std::string& path, const sheets::LockFileOwner& owner);

// The application could not start for lack of space in the temporary folder.
std::string noTempSpace(const std::string& engine = {});

// The temporary folder lets other users rename or replace what the job
// keeps there: the job does not start.
std::string unsafeTempFolder(const std::string& folder);

// Something the job did not foresee failed (no memory, a fault of the
// program): the target as it was, or, when it failed in the save, perhaps
// written.
std::string unexpected(bool inSave);
// Memory ran out (std::bad_alloc), as unexpected() says it.
std::string outOfMemory(bool inSave);
// The target was saved, but ending the engine afterwards failed: the job
// must not be run again.
std::string savedButNotEnded(const std::string& targetPath, const std::string& engine = {});
// The job was ended by a signal (Ctrl+C, kill, a closed terminal).
std::string interrupted(bool targetSaved);

// The execute command's checks, before the job starts.
std::string noSources();
std::string noTarget();

// The run is refused before anything is opened.
std::string sourceIsTarget(const std::string& sourcePath);
std::string sourceNamedLikeTarget(const std::string& sourcePath);

}  // namespace velumar::messages
