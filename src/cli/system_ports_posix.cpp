/*
 * Keeps one emulated device beside the system's port list and has source() return the combined
 * list once that device has started.
 */
#include "cli/system_ports.h"

#include "platform/posix/demo_device.h"
#include "platform/posix/system_port_source.h"

namespace kyt::cli {

struct SystemPorts::Parts {
  SystemPortSource system;
  DemoDevice demo;
  // Declared last, so destroyed first, before the device and the list it was built from.
  std::unique_ptr<DemoPortSource> demoPorts;
};

SystemPorts::SystemPorts() : parts_(std::make_unique<Parts>()) {}

SystemPorts::~SystemPorts() = default;

bool SystemPorts::DemoAvailable(std::string*) { return true; }

bool SystemPorts::StartDemo(std::string* error) {
  if (!parts_->demo.Start(error)) return false;
  parts_->demoPorts = std::make_unique<DemoPortSource>(parts_->demo, parts_->system);
  return true;
}

PortSource& SystemPorts::source() {
  if (parts_->demoPorts) return *parts_->demoPorts;
  return parts_->system;
}

}  // namespace kyt::cli
