// kytflash connect and kytflash upgrade: talk to a KYT device over its
// serial port with the same upgrade procedure as the desktop program.
#pragma once

#include "serial/port_discovery.h"

namespace kyt::cli {

// kytflash connect [--port DEV] [--timeout SEC] [--json]
// argv[0] is "connect"; without --port, the device's port is looked for in
// `ports`. Returns the exit status.
int RunConnect(PortSource& ports, int argc, char** argv, Language language);

// kytflash upgrade FILE.hex [--port DEV] [--timeout SEC] [--json] [--verbose]
// argv[0] is "upgrade". Returns the exit status. The log lines in `language`.
int RunUpgrade(PortSource& ports, int argc, char** argv, Language language);

}  // namespace kyt::cli
