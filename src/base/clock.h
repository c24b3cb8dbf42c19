// The one source of time: wall time for records, steady time for silences
// and rates, and the local time of day for the log's stamps. The programs
// are given the system's clock (platform/system_clock.h); tests give a clock
// that they set.
#pragma once

#include <chrono>

namespace kyt {

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Now in UTC (the record's "time").
  [[nodiscard]] virtual WallTime WallNow() const = 0;
  // Now on a clock that never goes back (any origin).
  [[nodiscard]] virtual SteadyTime SteadyNow() const = 0;
  // The local time of day now (the log's stamps).
  [[nodiscard]] virtual TimeOfDay LocalTimeOfDay() const = 0;
};

}  // namespace kyt
