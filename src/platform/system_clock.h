// The system's clock: the program's one source of time.
#pragma once

#include "base/clock.h"

namespace kyt::platform {

class SystemClock final : public Clock {
 public:
  [[nodiscard]] WallTime WallNow() const override;
  [[nodiscard]] SteadyTime SteadyNow() const override;
  [[nodiscard]] TimeOfDay LocalTimeOfDay() const override;
};

}  // namespace kyt::platform
