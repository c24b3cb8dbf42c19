// Windows has no device nodes: a port is a name in the serial device map
// (platform/port_list.h), and none is found here.
#include "platform/device_node.h"

namespace kyt::platform {

std::optional<DeviceNode> CharacterDeviceAt(const std::string&) { return std::nullopt; }

}  // namespace kyt::platform
