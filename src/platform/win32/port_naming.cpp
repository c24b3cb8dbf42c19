// Ports as Windows names them: COM<n>, in any case, with or without the
// \\.\ prefix of the device namespace.
#include "platform/port_naming.h"

#include <algorithm>

namespace kyt::platform {

const char* const kDevicePortPattern = "USBSER<nnn>";
const char* const kPortExample = "COM3";

namespace {

bool IsComName(std::string_view name) {
  return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
         (name[2] == 'M' || name[2] == 'm') &&
         std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string PortPath(std::string_view port) {
  if (IsComName(port)) return "COM" + std::string(port.substr(3));
  return std::string(port);
}

bool SamePort(const std::string& a, const std::string& b) {
  const auto key = [](const std::string& port) {
    std::string name = PortShortName(port);
    if (IsComName(name)) name = "COM" + name.substr(3);
    return name;
  };
  return key(a) == key(b);
}

std::string PortShortName(const std::string& port) {
  return port.starts_with("\\\\.\\") ? port.substr(4) : port;
}

}  // namespace kyt::platform
