// The device loop: the status over all runs, and the wait over their ports (device_waiter.cpp, the same on every
// system over the platform's waiter).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/device_run.h"
#include "cli/plug_in_book.h"
#include "platform/stop_signals.h"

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
  // `maxWait` is over (nullopt: no bound); then serves the runs.
  virtual Wakeup ServeOnce(std::vector<std::unique_ptr<DeviceRun>>& runs, std::optional<Duration> maxWait) = 0;
  // The plug-in on `port` now, or nullopt when no device is there. Its
  // node is watched from this look on (NodeWatch), and udev's adds and
  // removes of its number are told while ports are watched.
  [[nodiscard]] virtual std::optional<PlugIn> PlugInAt(const std::string& port) = 0;
};

// What the single-device path looks at before it waits in its port's
// bounded read instead of the full wait: that read hears only the device's
// bytes, so it may wait only when nothing else can be due meanwhile.
struct LoneRead {
  bool portEvents = false;      // the station's port and node events would go unheard
  bool canWaitToRead = false;   // SerialPort::CanWaitToRead
  bool wantsWrite = false;      // part of a frame waits for room, which only the full wait sees come
  bool signalPending = false;   // a stop signal was caught just before
  std::optional<Duration> maxWait;  // the caller's bound
  Duration untilDeadline{};         // the run's deadline less now
};
// Whether the bounded read may serve the run: its bound (twice, as the
// system's timer may fire late) falls before the run's deadline and the
// caller's bound, and none of the above holds.
[[nodiscard]] bool MayReadAlone(const LoneRead& r);

// The runs are given `clock`'s steady time (it outlives the waiter).
// `watchPorts`: also wake when the system reports a port coming or going
// (udev "tty" events on Linux, the serial map changing on Windows).
[[nodiscard]] std::unique_ptr<DeviceWaiter> MakeDeviceWaiter(platform::StopSignals& stop, const Clock& clock,
                                                             bool watchPorts);

// --retries: whether a run that ended with `status` is tried again on its
// port (the device went silent or stalled, or reported done too early),
// when it was attempt `attempt` of 1 + `retries`.
[[nodiscard]] bool TriesAgain(int status, int attempt, int retries);
// The line that says so, naming the port.
[[nodiscard]] std::string TryingAgainNote(const std::string& port, int attempt, int retries);
// The wait of one run on a thread of its own: its port alone, the bounded
// read while nothing else can be due; no stop signals (the loop that owns
// them tells the run) and no port events.
[[nodiscard]] std::unique_ptr<DeviceWaiter> MakeRunWaiter(const Clock& clock);

[[nodiscard]] bool AllFinished(const std::vector<std::unique_ptr<DeviceRun>>& runs);

// 0 when every run succeeded; else the status the failures share, or 6
// when they differ.
[[nodiscard]] int OverallStatus(const std::vector<std::unique_ptr<DeviceRun>>& runs);

}  // namespace kyt::cli
