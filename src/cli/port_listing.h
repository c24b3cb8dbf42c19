// kytflash ports, over any port source: one discovery run, every port
// listed, the device's marked.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "serial/port_discovery.h"

namespace kyt::cli {

// A table on `out`: "*" before the device's port (the first that `match`
// holds, or the first named by the system's marker without one), then the
// port, vid:pid, serial, product (manufacturer) and location; what is
// missing (no port at all, no device port) on `err`. With `json`, one JSON
// array of {"port","name","device","usb"} objects instead. The discovery's
// own log line goes to `log`. Returns 0 when a device port is there, else 3.
int ListPorts(PortSource& source, EventLog& log, std::FILE* out, std::FILE* err,
              const PortMatch* match = nullptr, bool json = false);

// kytflash ports [--help] over `source`: the ports listed, the device's
// marked; its log line on standard error.
int RunPortsCommand(int argc, char** argv, PortSource& source, Language language);

// Every device port (IsDevicePort: those `match` holds, or without one
// those whose device name contains the system's marker, "ttyACM",
// "USBSER"), in the source's order, for --all. The discovery's log line
// goes to `log`.
[[nodiscard]] std::vector<std::string> AllDevicePorts(PortSource& source, EventLog& log,
                                                      const PortMatch* match = nullptr);

// Every listed port's USB identity (none for a port that is not USB), by
// the name it is opened by, for the record.
[[nodiscard]] std::map<std::string, std::optional<PortIdentity>> PortIdentities(PortSource& source);
// The identity of `port` among them: by its name, or else the listed port
// that is the same device (a link such as /dev/serial/by-id/...).
[[nodiscard]] std::optional<PortIdentity> IdentityOf(
    const std::map<std::string, std::optional<PortIdentity>>& identities, const std::string& port);

}  // namespace kyt::cli
