// What every system's device loop shares: the clock of the runs' deadlines,
// the status over all runs, and the wait, which is the system's own
// (device_loop_posix.cpp, device_loop_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_run.h"

namespace kyt::cli {

class StopSignals;

// What woke a pass of the loop besides the runs.
struct Wakeup {
  bool signalled = false;     // a stop signal waits (StopSignals::Take)
  bool portsChanged = false;  // the system reported a port coming or going
};

// The system's wait over every run's port, the stop signals and, for a
// station, the system's news of ports coming and going.
class DeviceWaiter {
 public:
  virtual ~DeviceWaiter() = default;
  // One pass: waits until a run's port has bytes or lost its line, a run's
  // deadline passes, a signal comes, the ports change (when watched) or
  // `maxWaitSec` is over (negative: no bound); then serves the runs.
  virtual Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, double maxWaitSec) = 0;
};

// `watchPorts`: also wake when the system reports a port coming or going
// (udev "tty" events on Linux, the serial map changing on Windows).
[[nodiscard]] std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(StopSignals& stop, bool watchPorts);

// What tells one plug-in of a device on a port from the next.
struct PlugIn {
  uint64_t device = 0;
  uint64_t node = 0;
  bool operator==(const PlugIn&) const = default;
};
// The plug-in on `port` now, or nullopt when no device is there: on Linux
// the device node behind the path; on Windows the port listed in the serial
// map (a device gone from the map and back is a new plug-in).
[[nodiscard]] std::optional<PlugIn> PresentDevice(const std::string& port);

// Seconds on a steady clock, for the runs' deadlines.
[[nodiscard]] double Now();

[[nodiscard]] bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs);

// 0 when every run succeeded; else the status the failures share, or 6
// when they differ.
[[nodiscard]] int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs);

}  // namespace kyt::cli
