/*
 * Takes wall and steady time from std::chrono; the time of day copies four fields of one
 * LocalTimeNow result, not four separate readings.
 */
#include "platform/system_clock.h"

#include "platform/local_time.h"

namespace kyt::platform {

Clock::WallTime SystemClock::WallNow() const { return std::chrono::system_clock::now(); }

Clock::SteadyTime SystemClock::SteadyNow() const { return std::chrono::steady_clock::now(); }

TimeOfDay SystemClock::LocalTimeOfDay() const {
  const LocalTime t = LocalTimeNow();
  return {t.hour, t.minute, t.second, t.millisecond};
}

}  // namespace kyt::platform
