// The system's serial ports, from udev's device database.
#pragma once

#include "serial/port_discovery.h"

namespace kyt {

// The ports of subsystem "tty" that have a device behind them (a USB serial
// adapter, a UART; not the virtual consoles), in natural order of their
// names: ttyACM2 before ttyACM10. Device name = the kernel's name, port
// name = the device node. A UART port that the kernel reserves but finds no
// chip behind (most of ttyS0-ttyS31) is left out. No udev (a container
// without /sys) lists none.
class SystemPortSource final : public PortSource {
 public:
  std::vector<PortPair> ListPorts() override;
};

}  // namespace kyt
