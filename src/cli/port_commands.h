// How kytflash finds serial ports and the device's port: the same discovery
// as the window, over the system's port list (or the emulated device's
// terminal first, with --demo).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "serial/port_discovery.h"

namespace kyt::cli {

// Starts the emulated device for --demo. Needs the application object.
[[nodiscard]] bool StartDemo(std::string* error);

// One discovery run; its log line goes to `log`. The device's port, or
// nullopt when no port looks like a KYT device.
[[nodiscard]] std::optional<std::string> FindDevicePort(EventLog& log);

// Every device port (named ttyACM<n>), for --all; its log line goes to `log`.
[[nodiscard]] std::vector<std::string> FindAllDevicePorts(EventLog& log);

// The port list discovery reads: the system's, with the emulated device's
// terminal first under --demo.
[[nodiscard]] PortSource& DevicePorts();

// kytflash ports: every serial port, the device's marked.
int RunPorts(int argc, char** argv);

}  // namespace kyt::cli
