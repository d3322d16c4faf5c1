// The office for a window's next job, started before the job is asked for:
// starting an office and loading its Excel filter for the first time is most
// of the time a small job takes. Each office still serves one job only and
// is quit at its end; the next one is started then, to wait for the next job.
#pragma once

#include <memory>

#include "office_application.h"

namespace velumar::office {

struct AheadState;

class OfficeAhead {
 public:
  explicit OfficeAhead(OfficeOptions options = {});
  // Ends the office that waits, if any.
  ~OfficeAhead();
  OfficeAhead(const OfficeAhead&) = delete;
  OfficeAhead& operator=(const OfficeAhead&) = delete;

  // Starts an office for the next job in the background, unless one is
  // waiting or starting already.
  void prepare();
  // Waits until the office started ahead is ready (or has failed to start).
  void waitUntilPrepared();
  // The application for a job: on the office started ahead if it is still
  // there, else on one started now (which throws as startApplication does).
  // When the job's application ends, the next office is prepared.
  std::unique_ptr<sheets::Application> take();
  // take(), as a job's starter; it may outlive this object, and then
  // starts an office as startApplication does.
  sheets::ApplicationStarter starter();

 private:
  std::shared_ptr<AheadState> state_;
};

}  // namespace velumar::office
