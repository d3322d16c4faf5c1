// The engines of the window's jobs: the program's own, and the office for a
// job it does not take; in a build without the program's own engine, the
// office alone.
#pragma once

#include "modGather.h"
#include "spreadsheet.h"

namespace velumar::ui {

// `office` starts the office (or says that there is none).
modGather::Engines windowEngines(sheets::ApplicationStarter office);

}  // namespace velumar::ui
