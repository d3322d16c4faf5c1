// The office engine module's entry: what the programs' loader calls.
#include "office_module.h"

namespace {

// Filled by position: the entries must keep the order of OfficeModule's fields, version first.
const velumar::office::OfficeModule kModule = {
    velumar::office::kOfficeModuleVersion,
    [](const velumar::office::OfficeOptions& options) { return velumar::office::startApplication(options); },
    [](const velumar::office::OfficeOptions& options) { return std::make_shared<velumar::office::OfficeAhead>(options); },
    [](velumar::office::OfficeAhead& ahead) { ahead.prepare(); },
    [](velumar::office::OfficeAhead& ahead) { return ahead.starter(); },
};

}  // namespace

// C linkage keeps the name unmangled, so that dlsym finds it by kOfficeModuleEntry; both spellings
// must match.
extern "C" __attribute__((visibility("default"))) const velumar::office::OfficeModule* velumar_office_module() {
  return &kModule;
}
