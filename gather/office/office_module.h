// The office engine as the programs reach it: a module of its own, loaded
// when a job first needs the office, so that the programs start and run
// every other job where LibreOffice is not installed. Program and module are
// built together from one tree; the version keeps a stray module of another
// build out.
#pragma once

#include <memory>

#include "office_ahead.h"
#include "office_application.h"

namespace velumar::office {

inline constexpr int kOfficeModuleVersion = 1;
// The one symbol the module exports.
inline constexpr char kOfficeModuleEntry[] = "velumar_office_module";

struct OfficeModule {
  int version;
  std::unique_ptr<sheets::Application> (*startApplication)(const OfficeOptions& options);
  std::shared_ptr<OfficeAhead> (*makeAhead)(const OfficeOptions& options);
  void (*prepareAhead)(OfficeAhead& ahead);
  sheets::ApplicationStarter (*aheadStarter)(OfficeAhead& ahead);
};

}  // namespace velumar::office
