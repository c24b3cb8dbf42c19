// What every system's device loop shares: the clock of the runs' deadlines
// and the status over all runs. The wait itself is the system's own
// (device_loop_posix.h).
#pragma once

#include <memory>
#include <vector>

#include "cli/device_run.h"

namespace kyt::cli {

// Seconds on a steady clock, for the runs' deadlines.
[[nodiscard]] double Now();

[[nodiscard]] bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs);

// 0 when every run succeeded; else the status the failures share, or 6
// when they differ.
[[nodiscard]] int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs);

}  // namespace kyt::cli
