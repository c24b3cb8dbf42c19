// How kytflash finds serial ports and the device's port: the same discovery
// as the window, over the port list that main gives (the system's, or with
// --demo the emulated device's terminal first).
#pragma once

#include <optional>
#include <string>

#include "base/event_log.h"
#include "serial/port_discovery.h"

namespace kyt::cli {

// One discovery run; its log line goes to `log`. The device's port, or
// nullopt when no port looks like a KYT device.
[[nodiscard]] std::optional<std::string> FindDevicePort(PortSource& ports, EventLog& log);

// kytflash ports: every serial port, the device's marked. argv[0] is "ports".
int RunPorts(PortSource& ports, int argc, char** argv, Language language);

}  // namespace kyt::cli
