// What kytflash needs of the system it runs on besides the serial line: its
// arguments and console in UTF-8, which streams are terminals, and how the
// system names serial ports. One implementation per system
// (posix/cli_system.cpp with linux/port_naming.cpp, win32/cli_system.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kyt::platform {

// Call first in main. On Windows: the arguments as UTF-8 (argv is replaced
// by the program's own copy, which lives until exit) and UTF-8 output on the
// console, the console's own setting restored at exit. Elsewhere nothing.
void SetUpProcess(int* argc, char*** argv);

// Whether `stream` is a terminal that can redraw a line in place (carriage
// return and erase-to-end-of-line): a terminal other than TERM=dumb, or a
// Windows console that takes those sequences.
[[nodiscard]] bool IsLiveTerminal(std::FILE* stream);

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
