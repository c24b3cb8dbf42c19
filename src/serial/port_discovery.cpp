#include "serial/port_discovery.h"

namespace kyt {
namespace {

constexpr const char* kMsgFound = "找到KYT串口设备";
constexpr const char* kMsgGone = "KYT串设备断开";
constexpr const char* kBoxText = "串口信息错误";
constexpr const char* kBoxCaption = "tips";

}  // namespace

bool IsValidPortName(std::string_view name) {
  constexpr std::string_view kDev = "/dev/";
  if (name.substr(0, kDev.size()) != kDev || name.size() == kDev.size()) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  std::string_view rest = name.substr(kDev.size());
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return false;  // a trailing '/' names a folder
  }
  return true;
}

std::string DeviceNameOf(std::string_view devicePath) {
  const std::size_t slash = devicePath.rfind('/');
  return std::string(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
}

std::optional<std::string> PortDiscovery::DevicePortName() const {
  if (!table_.deviceFound || table_.deviceIndex >= table_.rows.size()) return std::nullopt;
  return table_.rows[table_.deviceIndex].portName;
}

void PortDiscovery::EnumerateSerialPorts() {
  if (running_) {
    pending_ = true;
    return;
  }
  running_ = true;
  do {
    pending_ = false;
    RunOnce();
  } while (pending_);
  running_ = false;
}

void PortDiscovery::RunOnce() {
  // Built aside and put in place whole: while an error box is shown the table
  // may be read (Connect), and must never be half-built.
  std::vector<SerialPortEntry> rows;
  for (const PortPair& pair : source_.ListPorts()) AddSerialPortEntry(pair, rows);
  table_.rows = std::move(rows);
  FillPortList();
  ++runs_;
}

void PortDiscovery::AddSerialPortEntry(const PortPair& pair, std::vector<SerialPortEntry>& rows) {
  if (!IsValidPortName(pair.portName)) {
    // Modal: events, and with them requests for another run, go on meanwhile.
    view_.ShowErrorBox(kBoxText, kBoxCaption);
    return;
  }
  if (rows.size() >= SERIAL_PORT_ROWS) return;
  rows.push_back({pair.portName, DeviceNameOf(pair.devicePath)});
}

void PortDiscovery::FillPortList() {
  std::vector<std::string> entries;
  entries.reserve(table_.rows.size());
  for (const SerialPortEntry& row : table_.rows) entries.push_back(row.deviceName + "(" + row.portName + ")");
  view_.SetPortEntries(entries);
  const int found = FindDevicePort();
  view_.SelectPort(found == 0 ? static_cast<int>(table_.deviceIndex) : 0);
}

int PortDiscovery::FindDevicePort() {
  for (std::size_t i = 0; i < table_.rows.size(); ++i) {
    if (table_.rows[i].deviceName.find(DEVICE_PORT_MARKER) != std::string::npos) {
      table_.deviceIndex = i;
      table_.deviceFound = true;
      log_.AppendLog(kMsgFound);
      return 0;
    }
  }
  log_.AppendLog(kMsgGone);
  table_.deviceFound = false;
  link_.Close();
  return -1;
}

}  // namespace kyt
