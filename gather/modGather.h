// The gather job and the two mode variables that steer it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gather_host.h"
#include "spreadsheet.h"

namespace modGather {

// 0: each copy goes in front of the target's first sheet; 1: behind its last.
inline std::int16_t PositionMode = 0;
// 0: each copy keeps its source sheet's name; 1: it is named after its book.
inline std::int16_t NamingMode = 0;

// An engine that runs a job.
struct Engine {
  velumar::sheets::ApplicationStarter start = {};
  std::string name = {};  // as the job's messages name it ("LibreOffice Calc"); empty for the program itself
};

// The engines of a job. `first` runs it; where it does not take the job (an
// EngineError marked notTaken, before the target was saved), everything it
// opened is closed unsaved and the job starts again from its first source
// on `otherwise`, under the same pointer, with the bar emptied: one job,
// whose messages are those of the run that ends it.
struct Engines {
  Engine first;
  std::optional<Engine> otherwise = std::nullopt;
  // Called with the target path and the refusal, before `first`'s
  // application is ended: throws the EngineError that ends the job instead
  // where `otherwise` must not have it (its save would lose parts of the
  // target). What it returns is held to the job's end (the target's lock,
  // kept for `otherwise`).
  std::function<std::shared_ptr<void>(const std::string& target, const velumar::sheets::EngineError& refusal)>
      handOver = {};
};

// Copies every sheet of every listed source into the target, source by source
// in list order, saves the target and tells the user. The list is taken from
// the host once, at the start. On any failure before the save it closes
// everything unsaved, quits the application, leaves the target file as it was
// and shows an error instead; a failure after the save is shown as such, with
// the target saved. The cause of a failure goes to the host's log. Returns
// true when the target was saved.
bool GatherSheets(velumar::GatherHost& host, const Engines& engines);
// The same on one engine, named `engine` in the messages.
bool GatherSheets(velumar::GatherHost& host, const velumar::sheets::ApplicationStarter& start,
                  const std::string& engine = {});

}  // namespace modGather
