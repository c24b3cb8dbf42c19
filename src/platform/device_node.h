// What tells one device node from another that takes its place under the
// same name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kyt::platform {

struct DeviceNode {
  uint64_t device = 0;   // the device number (st_rdev)
  uint64_t node = 0;     // the node's own number (st_ino)
  int64_t changedNs = 0;  // st_ctime in ns: the node's making, or the last change to its owner or mode
};

// The character device at `path` (following links), or nullopt when there
// is none there.
[[nodiscard]] std::optional<DeviceNode> CharacterDeviceAt(const std::string& path);

}  // namespace kyt::platform
