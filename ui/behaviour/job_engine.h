// Which engine runs a job of the window: the program's own where it reads
// the target and every source itself, the office otherwise; in a build
// without the program's own engine, always the office.
#pragma once

#include <string>

#include "gather_host.h"
#include "spreadsheet.h"

namespace velumar::ui {

struct JobEngine {
  sheets::ApplicationStarter start;
  std::string name;  // as the job's messages name it
};

// For the job the host holds now; `office` starts the office.
JobEngine engineForJob(const GatherHost& host, const sheets::ApplicationStarter& office);

}  // namespace velumar::ui
