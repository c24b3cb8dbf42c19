#include "cli/port_listing.h"

#include "cli/cli_common.h"
#include "platform/port_naming.h"
#include "base/json_text.h"
#include "platform/system_clock.h"

namespace kyt::cli {
namespace {

// Discovery closes the link when no device is found; kytflash has none open.
class NoLink final : public SerialLink {
 public:
  bool Open(const std::string&, std::string*) override { return false; }
  void Close() override {}
  bool IsOpen() const override { return false; }
  bool Write(std::span<const uint8_t>) override { return false; }
};

// Keeps the entries and ignores selection; a bad port name is reported on
// `err` instead of a box.
class PortListPrinter final : public PortListView {
 public:
  explicit PortListPrinter(std::FILE* err) : err_(err) {}
  void SetPortEntries(const std::vector<std::string>& e) override { entries = e; }
  void SelectPort(int) override {}
  void ShowErrorBox(std::string_view text, std::string_view) override {
    std::fprintf(err_, "kytflash: %s\n", PlainText(text).c_str());
  }
  std::vector<std::string> entries;

 private:
  std::FILE* err_;
};

}  // namespace

int ListPorts(PortSource& source, EventLog& log, std::FILE* out, std::FILE* err) {
  NoLink link;
  PortListPrinter view(err);
  PortDiscovery discovery(source, view, log, link);
  discovery.EnumerateSerialPorts();
  const SerialPortTable& table = discovery.table();
  for (std::size_t i = 0; i < view.entries.size(); ++i) {
    const bool device = table.deviceFound && table.deviceIndex == i;
    std::fprintf(out, "%c %s\n", device ? '*' : ' ', PlainText(view.entries[i]).c_str());
  }
  if (view.entries.empty()) {
    std::fprintf(err, "kytflash: no serial port found\n");
  } else if (!table.deviceFound) {
    std::fprintf(err, "kytflash: no KYT device port among them (none named %s)\n", platform::kDevicePortPattern);
  }
  return table.deviceFound ? kExitOk : kExitNoPort;
}

std::vector<std::string> AllDevicePorts(PortSource& source, EventLog& log) {
  NoLink link;
  PortListPrinter view(stderr);
  PortDiscovery discovery(source, view, log, link);
  discovery.EnumerateSerialPorts();
  std::vector<std::string> ports;
  for (const SerialPortEntry& row : discovery.table().rows) {
    if (row.deviceName.find(source.naming().deviceMarker) != std::string::npos) {
      ports.push_back(row.portName);
    }
  }
  return ports;
}

int RunPortsCommand(int argc, char** argv, PortSource& source, Language language) {
  ArgList args(argc, argv);
  while (args.More()) {
    bool option = false;
    const std::string_view arg = args.Next(&option);
    if (option && (arg == "--help" || arg == "-h")) {
      std::printf("usage: kytflash ports\n"
                  "Lists the serial ports; the KYT device's port (the first whose name contains\n"
                  "\"%.*s\") is marked with '*'. Exit status 0 when a device port is there, else 3.\n",
                  static_cast<int>(source.naming().deviceMarker.size()), source.naming().deviceMarker.data());
      return kExitOk;
    }
    const std::string problem = (option ? "unknown option '" : "unexpected argument '") + std::string(arg) + "'";
    std::fprintf(stderr, "kytflash: %s\nusage: kytflash ports\n", PlainText(problem).c_str());
    return kExitUsage;
  }
  platform::SystemClock clock;
  StreamLogSink sink(stderr);
  EventLog log(clock, sink, language);
  return ListPorts(source, log, stdout, stderr);
}

}  // namespace kyt::cli
