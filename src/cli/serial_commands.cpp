#include "cli/serial_commands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/port_commands.h"
#include "cli/system_ports.h"
#include "cli/upgrade_command.h"
#include "base/json_text.h"

namespace kyt::cli {

int DemoCount(std::string_view arg) {
  if (arg == "--demo") return 1;
  constexpr std::string_view kWithCount = "--demo=";
  if (!arg.starts_with(kWithCount)) return 0;
  const std::string_view digits = arg.substr(kWithCount.size());
  if (digits.empty() || digits.size() > 2) return -1;
  int count = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    count = count * 10 + (c - '0');
  }
  return count >= 1 && count <= kMaxDemoDevices ? count : -1;
}

int RunSerialCommand(int argc, char** argv, Language language) {
  SystemPorts ports;
  // --demo (--demo=N): emulated KYT devices (kyt-devsim) are listed as the
  // first device ports; main has checked the count and the command that
  // follows.
  if (const int demos = argc >= 2 ? DemoCount(argv[1]) : 0; demos > 0) {
    std::string error;
    if (!ports.StartDemo(demos, &error)) {
      std::fprintf(stderr, "kytflash: cannot start the emulated device: %s\n", PlainText(error).c_str());
      return kExitNoPort;
    }
    --argc;
    ++argv;
  }
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "ports") return RunPorts(ports.source(), argc - 1, argv + 1, language);
  if (command == "connect") return RunConnect(ports.source(), argc - 1, argv + 1, language);
  if (command == "upgrade") return RunUpgrade(ports.source(), argc - 1, argv + 1, language);
  std::fprintf(stderr, "kytflash: '%s' is not a serial command (see kytflash --help)\n",
               PlainText(command).c_str());
  return kExitUsage;
}

}  // namespace kyt::cli
