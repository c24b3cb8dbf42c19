#include "cli/port_commands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/cli_common.h"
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

// Discovery closes the link when no device is found; kytflash has none open yet.
class NoLink final : public SerialLink {
 public:
  bool Open(const std::string&, std::string*) override { return false; }
  void Close() override {}
  bool IsOpen() const override { return false; }
  bool Write(std::span<const uint8_t>) override { return false; }
};

// Keeps the entries and ignores selection; a bad port name is reported on
// stderr instead of a box.
class PortListPrinter final : public PortListView {
 public:
  void SetPortEntries(const std::vector<std::string>& e) override { entries = e; }
  void SelectPort(int) override {}
  void ShowErrorBox(std::string_view text, std::string_view) override {
    std::fprintf(stderr, "kytflash: %.*s\n", static_cast<int>(text.size()), text.data());
  }
  std::vector<std::string> entries;
};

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
  NoLink link;
  PortListPrinter view;
  PortDiscovery discovery(Ports(), view, log, link);
  discovery.EnumerateSerialPorts();
  return discovery.DevicePortName();
}

int RunPorts(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: kytflash ports\n"
                "Lists the serial ports; the KYT device's port (the first whose name contains\n"
                "\"ttyACM\") is marked with '*'. Exit status 0 when a device port is there, else 3.\n");
    return kExitOk;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: kytflash ports\n");
    return kExitUsage;
  }
  SystemClock clock;
  StreamLogSink sink(stderr);
  EventLog log(clock, sink);
  NoLink link;
  PortListPrinter view;
  PortDiscovery discovery(Ports(), view, log, link);
  discovery.EnumerateSerialPorts();
  const SerialPortTable& table = discovery.table();
  for (std::size_t i = 0; i < view.entries.size(); ++i) {
    const bool device = table.deviceFound && table.deviceIndex == i;
    std::printf("%c %s\n", device ? '*' : ' ', view.entries[i].c_str());
  }
  return table.deviceFound ? kExitOk : kExitNoPort;
}

}  // namespace kyt::cli
