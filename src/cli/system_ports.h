// Where the serial commands look for ports: the system's list, and with
// --demo the emulated device's terminal before it.
#pragma once

#include <memory>
#include <string>

#include "serial/port_discovery.h"

namespace kyt::cli {

class SystemPorts {
 public:
  SystemPorts();
  ~SystemPorts();
  SystemPorts(const SystemPorts&) = delete;
  SystemPorts& operator=(const SystemPorts&) = delete;

  // Whether --demo can run here; false, with the reason, on a system
  // without the emulated device.
  [[nodiscard]] static bool DemoAvailable(std::string* why);
  // Starts `count` emulated devices for --demo (--demo=N); from then on
  // their terminals are listed first. False, with the reason, when one
  // cannot start.
  [[nodiscard]] bool StartDemo(int count, std::string* error);
  [[nodiscard]] PortSource& source();

 private:
  struct Parts;  // the system port list and the emulated devices (system_ports.cpp)
  std::unique_ptr<Parts> parts_;
};

}  // namespace kyt::cli
