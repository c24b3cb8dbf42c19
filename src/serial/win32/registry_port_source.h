// The serial ports of Windows: the registry's serial device map.
#pragma once

#include <vector>

#include "serial/port_discovery.h"

namespace kyt {

// Lists HKLM\HARDWARE\DEVICEMAP\SERIALCOMM in the registry's order: value
// names (\Device\USBSER000) as device paths, their data (COM3) as port names.
class RegistryPortSource final : public PortSource {
 public:
  [[nodiscard]] std::vector<PortPair> ListPorts() override;
  [[nodiscard]] const PortNaming& naming() const override { return WINDOWS_PORT_NAMING; }
};

}  // namespace kyt
