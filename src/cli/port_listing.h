// kytflash ports, over any port source: one discovery run, every port
// listed, the device's marked.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "serial/port_discovery.h"

namespace kyt::cli {

// Prints "* " before the device's port and "  " before the others, one per
// line on `out`; what is missing (no port at all, no device port) on `err`.
// The discovery's own log line goes to `log`. Returns 0 when a device port
// is there, else 3.
int ListPorts(PortSource& source, EventLog& log, std::FILE* out, std::FILE* err);

// kytflash ports [--help] over `source`: the ports listed, the device's
// marked; its log line on standard error.
int RunPortsCommand(int argc, char** argv, PortSource& source, Language language);

// Every port whose device name contains the system's device marker
// ("ttyACM", "USBSER"), in the source's order, for
// --all. The discovery's log line goes to `log`.
[[nodiscard]] std::vector<std::string> AllDevicePorts(PortSource& source, EventLog& log);

}  // namespace kyt::cli
