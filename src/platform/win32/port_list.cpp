#include "platform/port_list.h"

#include <utility>

#include "platform/win32/serial_map.h"

namespace kyt::platform {

PortNaming SystemPortNaming() { return PortNaming::kComNames; }

std::vector<PortName> ListSerialPorts() {
  std::vector<PortName> ports;
  for (SerialMapEntry& e : ReadSerialMap()) ports.push_back({std::move(e.deviceName), std::move(e.portName)});
  return ports;
}

}  // namespace kyt::platform
