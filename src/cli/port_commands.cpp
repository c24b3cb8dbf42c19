#include "cli/port_commands.h"

#include <cstdio>
#include <vector>

#include "cli/cli_common.h"
#include "cli/port_listing.h"

namespace kyt::cli {

std::optional<std::string> FindDevicePort(PortSource& ports, EventLog& log) {
  const std::vector<std::string> found = AllDevicePorts(ports, log);
  if (found.empty()) return std::nullopt;
  return found.front();
}

int RunPorts(PortSource& ports, int argc, char** argv, Language language) {
  return RunPortsCommand(argc, argv, ports, language);
}

}  // namespace kyt::cli
