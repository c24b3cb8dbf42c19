// The ports under kytflash's serial commands (commands.h): the system's,
// and with --demo the emulated devices' before them.
#pragma once

#include <string_view>

#include "cli/commands.h"
#include "base/messages.h"

namespace kyt::cli {

// The most emulated devices that --demo=N starts.
inline constexpr int kMaxDemoDevices = 16;

// How many emulated devices a first argument asks for: 1 for "--demo", N
// for "--demo=N" (1 to kMaxDemoDevices), 0 when it is no --demo option,
// -1 for a --demo=N whose N is out of range or no number.
[[nodiscard]] int DemoCount(std::string_view arg);

// Runs the serial command `command` over the system's ports (system_ports.h),
// with `demos` emulated devices (0: none) listed first. argv[0] is the
// command's name; the log lines are in `language`.
int RunSerialCommand(const Command& command, int demos, int argc, char** argv, Language language);

}  // namespace kyt::cli
