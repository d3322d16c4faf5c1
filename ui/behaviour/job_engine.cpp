#include "job_engine.h"

#include "gather_messages.h"
#if VELUMAR_NATIVE_ENGINE
#include "engine_choice.h"
#endif

namespace velumar::ui {

JobEngine engineForJob(const GatherHost& host, const sheets::ApplicationStarter& office) {
#if VELUMAR_NATIVE_ENGINE
  // Plain Excel 97-2003 workbooks and CSV files are copied by the program
  // itself; the office, if one was started ahead, waits for a job that
  // needs it.
  auto engine = xls::chooseEngine(host, office, messages::kOfficeName);
  return {std::move(engine.start), std::move(engine.engineName)};
#else
  (void)host;
  return {office, messages::kOfficeName};
#endif
}

}  // namespace velumar::ui
