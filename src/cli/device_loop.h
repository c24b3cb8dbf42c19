// The one poll loop of kytflash over every device's port: each run is
// served as its bytes come and when its time is up, and none waits for
// another.
#pragma once

#include <memory>
#include <vector>

#include "cli/device_run.h"

namespace kyt::cli {

// Seconds on a steady clock, for the runs' deadlines.
[[nodiscard]] double Now();

// One pass: waits until a run's port is readable, a run's deadline passes,
// one of `extra` is readable or `maxWaitMs` is over (-1: no bound), then
// serves the runs. Returns, for each of `extra`, whether it is readable.
std::vector<bool> ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs,
                            const std::vector<int>& extra, int maxWaitMs);

[[nodiscard]] bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs);

// 0 when every run succeeded; else the status the failures share, or 6
// when they differ.
[[nodiscard]] int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs);

}  // namespace kyt::cli
