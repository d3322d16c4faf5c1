// The spreadsheet interface implemented by LibreOffice Calc through UNO.
#pragma once

#include <chrono>
#include <cstdint>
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
  // Copies in front of every sheet wait until something needs them and are
  // then made at once, the cheaper way; off, each is made as it is asked
  // for. The workbook comes out the same either way.
  bool frontCopiesAtOnce = true;
};

// Starts a private headless office of the job's own (own profile, own pipe)
// and returns it as an Application. Throws EngineError(EngineUnavailable).
std::unique_ptr<sheets::Application> startApplication(const OfficeOptions& options);
inline std::unique_ptr<sheets::Application> startApplication() { return startApplication(OfficeOptions{}); }

// Messages that went to and from the offices of this process so far: what a
// job's speed mostly depends on, as each blocking call is a round trip.
struct RemoteTraffic {
  std::uint64_t sent = 0;      // calls and releases to the office
  std::uint64_t received = 0;  // its replies: one for each blocking call
  std::uint64_t blockingCalls() const { return received; }
  std::uint64_t releases() const { return sent > received ? sent - received : 0; }
};
RemoteTraffic remoteTraffic();

}  // namespace velumar::office
