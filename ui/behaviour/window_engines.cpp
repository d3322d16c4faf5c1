#include "window_engines.h"

#include "gather_messages.h"
#if VELUMAR_NATIVE_ENGINE
#include "engine_choice.h"
#endif

namespace velumar::ui {

modGather::Engines windowEngines(sheets::ApplicationStarter office) {
#if VELUMAR_NATIVE_ENGINE
  return xls::defaultEngines(std::move(office), messages::kOfficeName);
#else
  return {{std::move(office), messages::kOfficeName}};
#endif
}

}  // namespace velumar::ui
