// The commands of kytflash that talk to a serial port: ports, connect and
// upgrade, with or without --demo before them.
#pragma once

#include <string_view>

#include "base/messages.h"

namespace kyt::cli {

// The most emulated devices that --demo=N starts.
inline constexpr int kMaxDemoDevices = 16;

// How many emulated devices a first argument asks for: 1 for "--demo", N
// for "--demo=N" (1 to kMaxDemoDevices), 0 when it is no --demo option,
// -1 for a --demo=N whose N is out of range or no number.
[[nodiscard]] int DemoCount(std::string_view arg);

// Runs the serial command that argv[1] names ("--demo" then the command,
// or the command), over the system's ports (system_ports.h). argc/argv are
// kytflash's arguments without --lang, whose language is `language`.
int RunSerialCommand(int argc, char** argv, Language language);

}  // namespace kyt::cli
