// Which engine runs a job: this engine's own, which reads and writes Excel
// 97-2003 workbooks and CSV files itself; where it does not take a job (a
// file of another kind, a record it does not copy, a target whose tables
// cannot take the copies), the job starts again on the office, unless the
// office would lose part of the target.
#pragma once

#include <string>

#include "modGather.h"
#include "spreadsheet.h"
#include "xls_application.h"

namespace velumar::xls {

// Opens CSV sources with formulas beyond the ones this engine works out
// through another engine's application (the office), started when the first
// one is bound.
SourceConverter convertingThrough(sheets::ApplicationStarter start);

// This engine alone, whatever the job holds, with CSV sources with formulas
// opened by `office`.
modGather::Engines nativeEngine(sheets::ApplicationStarter office);
// This engine, and `office` (named `officeName`) for a job it does not take.
// Such a job is refused instead (WouldLoseTargetParts) where the target
// holds what the office does not keep when it saves it (office_losses.h);
// the target stays locked from the one engine to the other.
modGather::Engines defaultEngines(sheets::ApplicationStarter office, const std::string& officeName);

}  // namespace velumar::xls
