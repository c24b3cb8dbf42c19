// How the system names serial ports: a --port value as it is opened, whether
// two name one port, the short name, and the words for the device's ports in
// messages. One implementation per system (posix/port_paths.cpp with
// linux/port_naming.cpp, win32/port_naming.cpp).
#pragma once

#include <string>
#include <string_view>

namespace kyt::platform {

// A --port value as it is opened. Linux: a bare name such as "ttyACM0" is
// the node under /dev; anything with a '/' is used as it is. Windows:
// "com3" is "COM3"; anything else is used as it is.
[[nodiscard]] std::string PortPath(std::string_view port);

// Whether two --port values (as PortPath gives them) name one port. Linux:
// the same path, also spelt otherwise (/dev//pts/3), or the same device
// through any path or link (st_rdev). Windows: the same COM name in any
// case, with or without \\.\.
[[nodiscard]] bool SamePort(const std::string& a, const std::string& b);

// The port's short name for the live line: "ttyACM0" for /dev/ttyACM0.
[[nodiscard]] std::string PortShortName(const std::string& port);

// The words for the device's ports in messages: "ttyACM<n>" or
// "USBSER<nnn>", and an example of --port.
extern const char* const kDevicePortPattern;
extern const char* const kPortExample;

}  // namespace kyt::platform
