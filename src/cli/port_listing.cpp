#include "cli/port_listing.h"

#include <algorithm>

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
  // Copied, because ListPorts prints the entries after the discovery call has returned.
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

namespace {

// The table's columns after the port: vid:pid, serial, product
// (manufacturer), location; "-" for what the device does not say.
std::vector<std::string> UsbColumns(const PortIdentity& id) {
  const auto orDash = [](const std::string& t) { return t.empty() ? std::string("-") : PlainText(t); };
  std::string product = id.product;
  if (!id.manufacturer.empty()) product += (product.empty() ? "(" : " (") + id.manufacturer + ")";
  return {id.vid + ":" + id.pid, orDash(id.serial), orDash(product), orDash(id.location)};
}

void PrintTable(const SerialPortTable& table, const std::vector<bool>& device, std::FILE* out) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> columns;
  bool anyUsb = false;
  for (const SerialPortEntry& row : table.rows) {
    names.push_back(PlainText(row.deviceName + "(" + row.portName + ")"));
    columns.push_back(row.usb ? UsbColumns(*row.usb) : std::vector<std::string>());
    anyUsb = anyUsb || row.usb.has_value();
  }
  if (!anyUsb) {
    // Ports without USB identity: the mark and the name alone.
    for (std::size_t i = 0; i < names.size(); ++i) std::fprintf(out, "%c %s\n", device[i] ? '*' : ' ', names[i].c_str());
    return;
  }
  const std::vector<std::string> head = {"PORT", "VID:PID", "SERIAL", "PRODUCT (MANUFACTURER)", "LOCATION"};
  std::vector<std::size_t> width(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    width[0] = std::max(width[0], names[i].size());
    for (std::size_t c = 0; c < columns[i].size(); ++c) width[c + 1] = std::max(width[c + 1], columns[i][c].size());
  }
  const auto line = [&](char mark, const std::string& name, const std::vector<std::string>& rest) {
    std::string text = std::string(1, mark) + " " + name;
    for (std::size_t c = 0; c < rest.size(); ++c) {
      text += std::string(width[c] - (c == 0 ? name.size() : rest[c - 1].size()) + 2, ' ') + rest[c];
    }
    std::fprintf(out, "%s\n", text.c_str());
  };
  line(' ', head[0], {head.begin() + 1, head.end()});
  for (std::size_t i = 0; i < names.size(); ++i) line(device[i] ? '*' : ' ', names[i], columns[i]);
}

void PrintJson(const SerialPortTable& table, const std::vector<bool>& device, std::FILE* out) {
  std::string text = "[";
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const SerialPortEntry& row = table.rows[i];
    text += (i == 0 ? "{" : ",{") + std::string("\"port\":") + JsonString(row.portName) +
            ",\"name\":" + JsonString(row.deviceName) + ",\"device\":" + (device[i] ? "true" : "false") +
            ",\"usb\":" + UsbJson(row.usb) + "}";
  }
  std::fprintf(out, "%s]\n", text.c_str());
}

}  // namespace

int ListPorts(PortSource& source, EventLog& log, std::FILE* out, std::FILE* err, const PortMatch* match,
              bool json) {
  NoLink link;
  PortListPrinter view(err);
  PortDiscovery discovery(source, view, log, link);
  discovery.SetMatch(match);
  discovery.EnumerateSerialPorts();
  const SerialPortTable& table = discovery.table();
  std::vector<bool> device;
  for (std::size_t i = 0; i < table.rows.size(); ++i) device.push_back(table.deviceFound && table.deviceIndex == i);
  if (json) {
    PrintJson(table, device, out);
  } else {
    PrintTable(table, device, out);
  }
  if (table.rows.empty()) {
    std::fprintf(err, "kytflash: no serial port found\n");
  } else if (!table.deviceFound && match != nullptr && !match->empty()) {
    std::fprintf(err, "kytflash: no port among them matches %s\n", PlainText(match->Describe()).c_str());
  } else if (!table.deviceFound) {
    std::fprintf(err, "kytflash: no KYT device port among them (none named %s)\n", platform::kDevicePortPattern);
  }
  return table.deviceFound ? kExitOk : kExitNoPort;
}

std::vector<std::string> AllDevicePorts(PortSource& source, EventLog& log, const PortMatch* match) {
  NoLink link;
  PortListPrinter view(stderr);
  PortDiscovery discovery(source, view, log, link);
  discovery.SetMatch(match);
  discovery.EnumerateSerialPorts();
  std::vector<std::string> ports;
  for (const SerialPortEntry& row : discovery.table().rows) {
    if (IsDevicePort(row.deviceName, source.naming().deviceMarker, row.usb, match)) ports.push_back(row.portName);
  }
  return ports;
}

std::map<std::string, std::optional<PortIdentity>> PortIdentities(PortSource& source) {
  std::map<std::string, std::optional<PortIdentity>> identities;
  const PortNaming& naming = source.naming();
  for (PortPair& p : source.ListPorts()) {
    if (std::optional<std::string> name = naming.portNameOf(p.portName)) identities.emplace(*name, std::move(p.usb));
  }
  return identities;
}

std::optional<PortIdentity> IdentityOf(const std::map<std::string, std::optional<PortIdentity>>& identities,
                                       const std::string& port) {
  if (const auto it = identities.find(port); it != identities.end()) return it->second;
  for (const auto& [listed, usb] : identities) {
    if (usb && platform::SamePort(listed, port)) return usb;
  }
  return std::nullopt;
}

int RunPortsCommand(int argc, char** argv, PortSource& source, Language language) {
  constexpr const char* kUsage = "usage: kytflash ports [--json] [--match KEY=VALUE]...\n";
  ArgList args(argc, argv);
  PortMatch match;
  bool json = false;
  while (args.More()) {
    bool option = false;
    const std::string_view arg = args.Next(&option);
    std::string problem;
    if (option && (arg == "--help" || arg == "-h")) {
      std::printf("%s"
                  "Lists the serial ports with their USB identity (vid:pid, serial, product\n"
                  "(manufacturer), location); the KYT device's port is marked with '*': the first\n"
                  "that every --match holds, or without --match the first whose name contains\n"
                  "\"%.*s\".\n"
                  "\n"
                  "  --json             one JSON array of {port, name, device, usb} objects\n"
                  "  --match KEY=VALUE  the device's ports are those whose USB identity has it;\n"
                  "                     keys vid, pid, serial, manufacturer, product, location;\n"
                  "                     other keys must all hold, the same key again means any\n"
                  "                     of its values\n"
                  "\n"
                  "Exit status 0 when a device port is there, else 3; 1 usage.\n",
                  kUsage, static_cast<int>(source.naming().deviceMarker.size()), source.naming().deviceMarker.data());
      return kExitOk;
    }
    if (option && arg == "--json") {
      json = true;
      continue;
    }
    if (option && (arg == "--match" || arg.starts_with("--match="))) {
      std::string v;
      if (!args.Value("--match", &v)) {
        problem = "--match needs KEY=VALUE";
      } else if (match.Add(v, &problem)) {
        continue;
      }
    } else {
      problem = (option ? "unknown option '" : "unexpected argument '") + std::string(arg) + "'";
    }
    std::fprintf(stderr, "kytflash: %s\n%s", PlainText(problem).c_str(), kUsage);
    return kExitUsage;
  }
  platform::SystemClock clock;
  StreamLogSink sink(stderr);
  EventLog log(clock, sink, language);
  return ListPorts(source, log, stdout, stderr, &match, json);
}

}  // namespace kyt::cli
