#include "file_ids.h"
#include "system_paths.h"
#include "wide_paths.h"

namespace velumar {

bool sameFile(const std::string& a, const std::string& b) {
  const auto fa = windows::factsAt(windows::systemPath(a));
  const auto fb = windows::factsAt(windows::systemPath(b));
  return fa && fb && fa->id == fb->id;
}

}  // namespace velumar
