/*
 * Builds the port list the serial commands search: the system's own, or, once StartDemo has
 * succeeded, one that joins the emulated devices to it. source() picks between them at each call,
 * so StartDemo must come first.
 */
#include "cli/system_ports.h"

#include <memory>
#include <vector>

#include "platform/pseudo_terminal.h"
#include "serial/demo_device.h"
#include "serial/system_port_source.h"

namespace kyt::cli {

struct SystemPorts::Parts {
  SystemPortSource system;
  // Held by pointer so that the addresses gathered in StartDemo stay valid while the vector grows.
  std::vector<std::unique_ptr<DemoDevice>> demos;
  std::unique_ptr<DemoPortSource> demoPorts;
};

SystemPorts::SystemPorts() : parts_(std::make_unique<Parts>()) {}

SystemPorts::~SystemPorts() = default;

bool SystemPorts::DemoAvailable(std::string* why) {
  if (platform::HasPseudoTerminals()) return true;
  *why = "it needs kyt-devsim, the emulated KYT device, which runs on Linux only; on Windows plug in "
         "a device (its port is found by itself) or give --port COM<n>";
  return false;
}

bool SystemPorts::StartDemo(int count, std::string* error) {
  if (!DemoAvailable(error)) return false;
  std::vector<const DemoDevice*> listed;
  for (int i = 0; i < count; ++i) {
    parts_->demos.push_back(std::make_unique<DemoDevice>());
    // On failure demoPorts stays unset, so source() still gives the system's list; devices already
    // started stay in demos until destruction.
    if (!parts_->demos.back()->Start(error, DemoDevice::ShowingArgs())) return false;
    listed.push_back(parts_->demos.back().get());
  }
  parts_->demoPorts = std::make_unique<DemoPortSource>(std::move(listed), parts_->system);
  return true;
}

PortSource& SystemPorts::source() {
  if (parts_->demoPorts) return *parts_->demoPorts;
  return parts_->system;
}

}  // namespace kyt::cli
