// kytflash upgrade --watch: a production station. Every device port that is
// there, and every one that appears later, is upgraded once per plug-in, all
// at once, until the station is stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/device_run.h"
#include "platform/stop_signals.h"
#include "base/event_log.h"
#include "firmware/firmware_image.h"
#include "serial/port_discovery.h"

namespace kyt::cli {

struct StationSetup {
  // The ports to watch; they may come and go. Empty: every device port in
  // `source` (those `match` holds, or without it every port named
  // ttyACM<n>).
  std::vector<std::string> ports;
  PortSource* source = nullptr;
  const PortMatch* match = nullptr;
  Duration timeout = std::chrono::seconds(10);
  Console* console = nullptr;
  const Clock* clock = nullptr;
  std::shared_ptr<const FirmwareImage> image;
  // Called for each new run before it starts (--skip-same, --record).
  std::function<void(DeviceRun&)> prepare;
  // --retries: how many more times a plug-in whose upgrade went silent,
  // stalled or ended too early is tried again before it counts as failed.
  int retries = 0;
  // How many record lines could not be written so far: the totals say it,
  // and a station where no device failed then ends with status 2.
  std::function<int()> missedRecords;
};

// Runs until a signal: the first lets the running upgrades finish (each at
// most --timeout longer), the second interrupts them. Prints the totals and
// returns the exit status over every run (0 when none failed).
int RunStation(const StationSetup& setup, platform::StopSignals& stop);

}  // namespace kyt::cli
