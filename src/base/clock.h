// The one source of time: wall time for records, steady time for silences
// and rates, and the local time of day for the log's stamps. The programs
// are given the system's clock (platform/system_clock.h); tests give a clock
// that they set.
//
// Every deadline, timeout and wait in the programs is a SteadyTime or a
// Duration of this clock. Seconds given on a command line become a Duration
// once, where they are parsed; a Duration becomes seconds again only where
// it is printed.
#pragma once

#include <chrono>
#include <cmath>

namespace kyt {

using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// `seconds` (finite, at least 0) as a Duration, to the nearest tick;
// Duration::max() for more than it holds.
[[nodiscard]] inline Duration DurationOfSeconds(double seconds) {
  const std::chrono::duration<double, Duration::period> ticks{seconds * Duration::period::den /
                                                              Duration::period::num};
  if (!(ticks.count() < static_cast<double>(Duration::max().count()))) return Duration::max();
  return Duration(static_cast<Duration::rep>(std::llround(ticks.count())));
}

// A Duration as seconds, for the messages and records that print it.
[[nodiscard]] inline double SecondsOf(Duration d) { return std::chrono::duration<double>(d).count(); }

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = kyt::SteadyTime;

  virtual ~Clock() = default;
  // Now in UTC (the record's "time").
  [[nodiscard]] virtual WallTime WallNow() const = 0;
  // Now on a clock that never goes back (any origin).
  [[nodiscard]] virtual SteadyTime SteadyNow() const = 0;
  // The local time of day now (the log's stamps).
  [[nodiscard]] virtual TimeOfDay LocalTimeOfDay() const = 0;
};

}  // namespace kyt
