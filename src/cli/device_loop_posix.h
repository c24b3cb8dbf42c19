// The one poll loop of kytflash over every device's port: each run is
// served as its bytes come and when its time is up, and none waits for
// another.
#pragma once

#include <memory>
#include <vector>

#include "cli/device_loop.h"
#include "cli/device_run.h"

namespace kyt::cli {

// One pass: waits until a run's port is readable, a run's deadline passes,
// one of `extra` is readable or `maxWaitMs` is over (-1: no bound), then
// serves the runs. Returns, for each of `extra`, whether it is readable.
// A descriptor of -1 in `extra` is never readable.
std::vector<bool> ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs,
                            const std::vector<int>& extra, int maxWaitMs);

}  // namespace kyt::cli
