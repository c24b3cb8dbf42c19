#include "cli/serial_commands.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli_common.h"
#include "cli/system_ports.h"
#include "base/json_text.h"

namespace kyt::cli {

int DemoCount(std::string_view arg) {
  if (arg == "--demo") return 1;
  constexpr std::string_view kWithCount = "--demo=";
  if (!arg.starts_with(kWithCount)) return 0;
  const std::string_view digits = arg.substr(kWithCount.size());
  // At most two digits keep the count at 99 or below, so the sum cannot overflow: "07" gives 7,
  // "007" gives -1.
  if (digits.empty() || digits.size() > 2) return -1;
  int count = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    count = count * 10 + (c - '0');
  }
  return count >= 1 && count <= kMaxDemoDevices ? count : -1;
}

int RunSerialCommand(const Command& command, int demos, int argc, char** argv, Language language) {
  SystemPorts ports;
  // --demo (--demo=N): emulated KYT devices (kyt-devsim) are listed as the
  // first device ports; main has checked the count and the command.
  if (demos > 0) {
    std::string error;
    if (!ports.StartDemo(demos, &error)) {
      std::fprintf(stderr, "kytflash: cannot start the emulated device: %s\n", PlainText(error).c_str());
      return kExitNoPort;
    }
  }
  return command.runSerial(ports.source(), argc, argv, language);
}

}  // namespace kyt::cli
