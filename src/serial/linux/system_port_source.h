#pragma once

#include "serial/port_discovery.h"

namespace kyt {

// The serial ports the system lists (those of /sys/class/tty with a device
// behind them), in natural order of their names: ttyACM2 before ttyACM10.
// Device path = the port's kernel name, port name = its device node.
class SystemPortSource final : public PortSource {
 public:
  std::vector<PortPair> ListPorts() override;
};

// Natural order: runs of digits compare by value.
[[nodiscard]] bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace kyt
