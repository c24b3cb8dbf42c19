// The device loop: the clock of the runs' deadlines, the status over all
// runs, and the wait over their ports (device_waiter.cpp, the same on every
// system over the platform's waiter).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_run.h"
#include "cli/stop_signals.h"

namespace kyt::cli {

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
  // The sequence number of the last device added or removed with this
  // device number that the system reported while ports were watched; 0 when
  // none was (no udev, a pseudo-terminal, Windows).
  [[nodiscard]] virtual uint64_t LastEventOf(uint64_t device) const {
    (void)device;
    return 0;
  }
};

// `watchPorts`: also wake when the system reports a port coming or going
// (udev "tty" events on Linux, the serial map changing on Windows).
[[nodiscard]] std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(StopSignals& stop, bool watchPorts);

// What tells one plug-in of a device on a port from the next. A node that
// comes back with the same name, number and inode (a pseudo-terminal's
// number is given again at once) differs in when it was made; a USB port's
// node may come back alike where /dev is not made afresh, and udev's events
// for its device number tell it.
struct PlugIn {
  uint64_t device = 0;     // st_rdev
  uint64_t node = 0;       // st_ino
  int64_t changedNs = 0;   // st_ctime: the node's making, or the last change to its owner or mode
  uint64_t lastEvent = 0;  // DeviceWaiter::LastEventOf(device)
  bool operator==(const PlugIn&) const = default;
};
// The plug-in on `port` now, or nullopt when no device is there: on Linux
// the device node behind the path (lastEvent left 0); on Windows the port
// listed in the serial map (a device gone from the map and back is a new
// plug-in).
[[nodiscard]] std::optional<PlugIn> PresentDevice(const std::string& port);

// Seconds on the system's steady clock (platform::SystemClock), for the
// runs' deadlines: the loops' own time, which the runs are given.
[[nodiscard]] double Now();

[[nodiscard]] bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs);

// 0 when every run succeeded; else the status the failures share, or 6
// when they differ.
[[nodiscard]] int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs);

}  // namespace kyt::cli
