#include "cli/system_ports.h"

#include "serial/win32/registry_port_source.h"

namespace kyt::cli {

// The registry's serial map, as the window reads it. There is no emulated
// device: kyt-devsim is a Linux program.
struct SystemPorts::Parts {
  RegistryPortSource system;
};

SystemPorts::SystemPorts() : parts_(std::make_unique<Parts>()) {}

SystemPorts::~SystemPorts() = default;

bool SystemPorts::DemoAvailable(std::string* why) {
  *why = "it needs kyt-devsim, the emulated KYT device, which runs on Linux only; on Windows plug in "
         "a device (its port is found by itself) or give --port COM<n>";
  return false;
}

bool SystemPorts::StartDemo(int, std::string* error) { return DemoAvailable(error); }

PortSource& SystemPorts::source() { return parts_->system; }

}  // namespace kyt::cli
