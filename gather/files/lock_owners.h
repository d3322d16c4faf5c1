// Whom the desktop office's lock file beside a target names
// (".~lock.<name>#": "office user,system user,host,date,profile;", its
// fields escaped with "\"). Only what reads plainly as UTF-8 is taken;
// control characters become spaces, and every field is kept short.
#pragma once

#include <string>

#include "spreadsheet.h"

namespace velumar::files {

sheets::LockFileOwner officeLockOwner(const std::string& fileName, const std::string& contents);

}  // namespace velumar::files
