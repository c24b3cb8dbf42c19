#include "cli/serial_commands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/port_commands.h"
#include "cli/system_ports.h"
#include "cli/upgrade_command.h"
#include "common/json_text.h"

namespace kyt::cli {

int RunSerialCommand(int argc, char** argv) {
  SystemPorts ports;
  // --demo: an emulated KYT device (kyt-devsim) is listed as the first
  // device port; main has checked the command that follows.
  if (argc >= 2 && std::string_view(argv[1]) == "--demo") {
    std::string error;
    if (!ports.StartDemo(&error)) {
      std::fprintf(stderr, "kytflash: cannot start the emulated device: %s\n", PlainText(error).c_str());
      return kExitNoPort;
    }
    --argc;
    ++argv;
  }
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "ports") return RunPorts(ports.source(), argc - 1, argv + 1);
  if (command == "connect") return RunConnect(ports.source(), argc - 1, argv + 1);
  if (command == "upgrade") return RunUpgrade(ports.source(), argc - 1, argv + 1);
  std::fprintf(stderr, "kytflash: '%s' is not a serial command (see kytflash --help)\n",
               PlainText(command).c_str());
  return kExitUsage;
}

}  // namespace kyt::cli
