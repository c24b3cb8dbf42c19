// The system's serial ports as the core's port discovery sees them.
#pragma once

#include "serial/port_discovery.h"

namespace kyt {

// The platform's port list (platform/port_list.h): on Linux the ports of
// subsystem "tty" that have a device behind them, in natural order of their
// names (ttyACM2 before ttyACM10), device name = the kernel's name, port
// name = the device node; on Windows the registry's serial map in its own
// order, device paths (\Device\USBSER000) with their COM names. Named by the
// system's rule (LINUX_PORT_NAMING, WINDOWS_PORT_NAMING).
class SystemPortSource final : public PortSource {
 public:
  [[nodiscard]] std::vector<PortPair> ListPorts() override;
  [[nodiscard]] const PortNaming& naming() const override;
};

}  // namespace kyt
