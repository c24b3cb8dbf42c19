// Ports as POSIX names them: nodes under /dev, one port being one device
// number whatever the path to it.
#include "platform/port_naming.h"

#include <sys/stat.h>

#include <filesystem>

namespace kyt::platform {

std::string PortPath(std::string_view port) {
  if (port.find('/') != std::string_view::npos) return std::string(port);
  return "/dev/" + std::string(port);
}

bool SamePort(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal()) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string PortShortName(const std::string& port) {
  // "ttyACM0", "pts/3": the node under /dev; any other path as it is.
  return port.starts_with("/dev/") ? port.substr(5) : port;
}

}  // namespace kyt::platform
