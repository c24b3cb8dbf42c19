#include "cli/port_commands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/cli_common.h"
#include "cli/port_listing.h"
#include "serial/linux/demo_device.h"
#include "serial/linux/system_port_source.h"
#include "serial/port_discovery.h"

namespace kyt::cli {
namespace {

SystemPortSource gSystemPorts;
std::unique_ptr<DemoDevice> gDemo;
std::unique_ptr<DemoPortSource> gDemoPorts;

PortSource& Ports() {
  if (gDemoPorts) return *gDemoPorts;
  return gSystemPorts;
}

}  // namespace

bool StartDemo(std::string* error) {
  gDemo = std::make_unique<DemoDevice>();
  if (!gDemo->Start(error)) {
    gDemo.reset();
    return false;
  }
  gDemoPorts = std::make_unique<DemoPortSource>(*gDemo, gSystemPorts);
  return true;
}

std::optional<std::string> FindDevicePort(EventLog& log) {
  const std::vector<std::string> ports = AllDevicePorts(Ports(), log);
  if (ports.empty()) return std::nullopt;
  return ports.front();
}

PortSource& DevicePorts() { return Ports(); }

std::vector<std::string> FindAllDevicePorts(EventLog& log) { return AllDevicePorts(Ports(), log); }

int RunPorts(int argc, char** argv) { return RunPortsCommand(argc, argv, Ports()); }

}  // namespace kyt::cli
