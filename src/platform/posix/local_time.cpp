/*
 * Splits one system clock reading into local time of day and milliseconds.
 */
#include "platform/local_time.h"

#include <chrono>
#include <ctime>

namespace kyt::platform {

LocalTime LocalTimeNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  // The remainder within the second: 12.250 s since the epoch gives 250.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms)};
}

}  // namespace kyt::platform
