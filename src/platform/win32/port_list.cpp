#include "serial/win32/registry_port_source.h"

#include <utility>

#include "platform/win32/serial_map.h"

namespace kyt {

std::vector<PortPair> RegistryPortSource::ListPorts() {
  std::vector<PortPair> pairs;
  for (platform::SerialMapEntry& e : platform::ReadSerialMap()) {
    pairs.push_back({std::move(e.deviceName), std::move(e.portName)});
  }
  return pairs;
}

}  // namespace kyt
