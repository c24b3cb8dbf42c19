#include "serial/system_port_source.h"

#include <algorithm>
#include <utility>

#include "platform/port_list.h"

namespace kyt {

std::vector<PortPair> SystemPortSource::ListPorts() {
  std::vector<PortPair> ports;
  for (platform::PortName& p : platform::ListSerialPorts()) {
    ports.push_back({std::move(p.deviceName), std::move(p.portName), std::move(p.usb)});
  }
  // Device nodes come in no useful order; the system's COM list is kept
  // as the system keeps it.
  if (platform::SystemPortNaming() == platform::PortNaming::kDeviceNodes) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortPair& x, const PortPair& y) { return NaturalLess(x.deviceName, y.deviceName); });
  }
  return ports;
}

const PortNaming& SystemPortSource::naming() const {
  switch (platform::SystemPortNaming()) {
    case platform::PortNaming::kComNames: return WINDOWS_PORT_NAMING;
    case platform::PortNaming::kDeviceNodes: break;
  }
  return LINUX_PORT_NAMING;
}

}  // namespace kyt
