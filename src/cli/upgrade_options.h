// kytflash connect's and kytflash upgrade's command lines: what they ask
// for, read from the arguments, and their help.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/device_run.h"
#include "serial/port_match.h"

namespace kyt::cli {

struct UpgradeOptions {
  std::string file;
  std::vector<std::string> ports;  // as opened: bare names already under /dev
  PortMatch match;  // --match: which ports are the device's
  bool all = false;
  bool watch = false;
  Duration timeout = std::chrono::seconds(10);
  Duration eraseTimeout = std::chrono::seconds(60);  // --erase-timeout: the longest erase
  std::string record;  // --record FILE; empty: none
  bool skipSame = false;
  bool onlyNewer = false;  // --only-newer: upgrade only a device whose application is older
  int retries = 0;  // --retries N: tries again after status 4 or 7, up to N times
  std::optional<Duration> wait;  // --wait SEC: how long to wait for the device port to appear
  std::string sha256;  // --sha256 HEX, in lowercase; empty: none
  bool json = false;
  bool verbose = false;
};

// Reads the command line of `mode` (argv[0] is the command) into `o`.
// Returns -1 to go on, else the exit status: 0 after printing the help, 1
// after saying what is wrong.
int ParseUpgradeArgs(Mode mode, int argc, char** argv, UpgradeOptions* o);

}  // namespace kyt::cli
