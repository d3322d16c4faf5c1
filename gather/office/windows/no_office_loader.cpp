// The office engine's loader on Windows, where the program has no office:
// every job that needs one hears so from the job's message, and the window
// starts none ahead.
#include "office_loader.h"

namespace velumar::office {

using sheets::EngineError;
using sheets::Failure;

const OfficeModule& officeModule() { throw EngineError(Failure::EngineMissing, {}, "no office on Windows"); }

sheets::ApplicationStarter officeStarter(OfficeOptions) {
  return []() -> std::unique_ptr<sheets::Application> { officeModule(); return nullptr; };
}

struct OfficeOnDemand::State {};

OfficeOnDemand::OfficeOnDemand(OfficeOptions) : state_(std::make_shared<State>()) {}
OfficeOnDemand::~OfficeOnDemand() = default;
void OfficeOnDemand::prepare() {}
void OfficeOnDemand::release() {}
sheets::ApplicationStarter OfficeOnDemand::starter() { return officeStarter(); }

}  // namespace velumar::office
