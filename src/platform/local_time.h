// The local wall-clock time.
#pragma once

namespace kyt::platform {

struct LocalTime {
  int hour = 0;  // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The local time of day now, in the system's time zone.
[[nodiscard]] LocalTime LocalTimeNow();

}  // namespace kyt::platform
