/*
 * Looks up a path, following links, and describes it only when it is a character device; the given
 * path stands in when realpath cannot resolve it.
 */
#include "platform/device_node.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace kyt::platform {

std::optional<DeviceNode> CharacterDeviceAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  char resolved[PATH_MAX];
  return DeviceNode{static_cast<uint64_t>(st.st_rdev), static_cast<uint64_t>(st.st_ino),
                    ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path};
}

}  // namespace kyt::platform
