// The spreadsheet interface implemented by LibreOffice Calc through UNO.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "spreadsheet.h"

namespace velumar::office {

struct OfficeOptions {
  // How long starting the office and reaching it may take before the job
  // gives up with Failure::EngineUnavailable.
  std::chrono::milliseconds startTimeout{60000};
  // How long the office may go without using any processor time during a
  // call before it counts as stuck (a busy office always uses some); it is
  // then ended and the call fails with Failure::EngineLost.
  std::chrono::milliseconds stuckTimeout{60000};
  // Name prefix of the office's private profile folder in the temporary
  // folder; it also appears on the office's command line, which lets a test
  // find the processes of one job.
  std::string profilePrefix = "velumar-office-";
};

// Starts a private headless office of the job's own (own profile, own pipe)
// and returns it as an Application. Throws EngineError(EngineUnavailable).
std::unique_ptr<sheets::Application> startApplication(const OfficeOptions& options);
inline std::unique_ptr<sheets::Application> startApplication() { return startApplication(OfficeOptions{}); }

}  // namespace velumar::office
