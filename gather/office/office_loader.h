// The office engine, loaded from its module the first time a job needs it
// and kept until the process ends. Nothing here links the office: a program
// built on this starts where LibreOffice is not installed, and only the jobs
// that need the office say so.
#pragma once

#include <memory>

#include "office_module.h"

namespace velumar::office {

// The module, loaded on the first call. Throws EngineError: EngineMissing
// when LibreOffice (its libraries, its program or Calc) is not installed,
// EngineUnavailable when the module itself cannot be loaded.
const OfficeModule& officeModule();

// Starts an office as startApplication does, loading the module first.
sheets::ApplicationStarter officeStarter(OfficeOptions options = {});

// A window's office started ahead of its next job (OfficeAhead), only once
// the window says a job will need one: the program starts no office of its
// own accord.
class OfficeOnDemand {
 public:
  explicit OfficeOnDemand(OfficeOptions options = {});
  ~OfficeOnDemand();
  OfficeOnDemand(const OfficeOnDemand&) = delete;
  OfficeOnDemand& operator=(const OfficeOnDemand&) = delete;

  // Starts an office for the next job in the background, unless one is
  // waiting or starting already; where the office is not installed it does
  // nothing, and the job that needs it says so.
  void prepare();
  // Ends the office that waits, once no job needs one any more.
  void release();
  // The starter of each job: the office prepared ahead if there is one,
  // else one started by the job.
  sheets::ApplicationStarter starter();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velumar::office
