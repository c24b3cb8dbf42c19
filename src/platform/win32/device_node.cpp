// Windows has no device nodes: a port is a name in the serial device map
// (platform/port_list.h), and none is found here.
#include "platform/device_node.h"

namespace kyt::platform {

std::optional<DeviceNode> CharacterDeviceAt(const std::string&) { return std::nullopt; }

struct NodeWatch::State {};

NodeWatch::NodeWatch() : s_(std::make_unique<State>()) {}
NodeWatch::~NodeWatch() = default;
bool NodeWatch::valid() const { return false; }
std::optional<DeviceNode> NodeWatch::Look(const std::string&) { return std::nullopt; }
uint64_t NodeWatch::Made(const std::string&) { return 0; }

}  // namespace kyt::platform
