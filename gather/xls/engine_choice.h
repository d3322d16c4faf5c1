// Which engine runs a job: this engine's own when the target and every
// source are plainly Excel 97-2003 workbooks it copies faithfully, the office
// otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gather_host.h"
#include "spreadsheet.h"
#include "xls_application.h"

namespace velumar::xls {

// Why this engine does not take a job, or nullopt: the target and every
// source read and taken (CSV sources are read when bound), and the job
// done in memory without a failure. Only a file it has read is taken: the
// office, or whatever engine the caller gives, has the job otherwise.
// `sourceRefused`, where given, gets the source refused (empty where it is
// the target).
std::optional<std::string> refusalOf(const std::string& target, const std::vector<std::string>& sources,
                                     std::string* sourceRefused = nullptr);

// Opens CSV sources with formulas beyond the ones this engine works out
// through another engine's application (the office), started when the first
// one is bound.
SourceConverter convertingThrough(sheets::ApplicationStarter start);

struct EngineChoice {
  sheets::ApplicationStarter start;
  std::string engineName;  // as the job's messages name it
  // Why the office runs the job; nullopt when this engine does.
  std::optional<std::string> officeBecause;
};
// This engine, whatever the job holds, with CSV sources with formulas opened
// by `office`.
EngineChoice nativeEngine(sheets::ApplicationStarter office);
// The engine for the job the host holds now: this one (with CSV sources with
// formulas opened by `office`), or `office` (named `officeName`) where this
// one refuses the target or a source; where the office is missing, the
// job's message then names the file that needs it.
EngineChoice chooseEngine(const GatherHost& host, sheets::ApplicationStarter office, const std::string& officeName);

}  // namespace velumar::xls
