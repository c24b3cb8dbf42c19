#include "platform/device_node.h"

#include <sys/stat.h>

namespace kyt::platform {

std::optional<DeviceNode> CharacterDeviceAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  return DeviceNode{static_cast<uint64_t>(st.st_rdev), static_cast<uint64_t>(st.st_ino),
                    static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

}  // namespace kyt::platform
