// The local time of a moment, by the thread-safe call each system has.
#pragma once

#include <ctime>

namespace velumar {

inline std::tm localTime(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &when);
#else
  ::localtime_r(&when, &local);
#endif
  return local;
}

}  // namespace velumar
