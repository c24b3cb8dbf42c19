/*
 * Keeps the table of serial ports and picks the device's port from it. EnumerateSerialPorts runs
 * the whole chain: the source's ports are checked and named, the finished rows replace the table,
 * the view gets its entries, and the first matching row becomes the device port. When no row
 * matches, the link is closed. The free functions check and shorten port names and compare them in
 * natural order.
 */
#include "serial/port_discovery.h"

#include <cctype>
#include <climits>
#include <utility>

#include "base/messages.h"

namespace kyt {
namespace {

constexpr const char* kBoxCaption = "tips";

std::optional<std::string> LinuxPortNameOf(std::string_view listed) {
  if (!IsValidPortName(listed)) return std::nullopt;
  return std::string(listed);
}

}  // namespace

const PortNaming LINUX_PORT_NAMING{DEVICE_PORT_MARKER, '/', LinuxPortNameOf};
const PortNaming WINDOWS_PORT_NAMING{"USBSER", '\\', ComPortNameOf};

// Reads the number as a C integer parse would: spaces and a sign may come first, and text after
// the digits is ignored. "COM 007x" gives "COM7"; "COM" without digits and "com7" give nullopt.
std::optional<std::string> ComPortNameOf(std::string_view listed) {
  constexpr std::string_view kCom = "COM";
  if (!listed.starts_with(kCom)) return std::nullopt;
  std::string_view rest = listed.substr(kCom.size());
  const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Accumulated as a negative number, which reaches INT_MIN as well.
  long long value = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    value = value * 10 - (rest[digits] - '0');
    // Checked at each digit, so value stays far inside long long however many digits follow.
    if (value < INT_MIN) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  if (!negative) {
    // The negative range reaches one further: 2147483648 is refused here, while -2147483648
    // passes.
    if (-value > INT_MAX) return std::nullopt;
    value = -value;
  }
  return "COM" + std::to_string(value);
}

// Looks at the text only, not at whether the node exists. "/dev/pts/4" passes; "/dev//x",
// "/dev/../x" and "/dev/pts/" do not.
bool IsValidPortName(std::string_view name) {
  constexpr std::string_view kDev = "/dev/";
  if (name.substr(0, kDev.size()) != kDev || name.size() == kDev.size()) return false;
  // A C string ends at the first NUL, so the system would open a shorter name than the one checked
  // here.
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

// For ttyACM2 and ttyACM10 the letters match, then the runs "2" and "10" differ in length, so 2
// comes first. Runs of equal value are passed over whole: "a01" and "a1" are equivalent, neither
// less than the other.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      // Compare by value without converting: strip leading zeros, then length, then digits.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number; only runs of equal length need
      // their digits compared. No run is too long for this.
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out, and the one with less left comes first: ttyACM before ttyACM1.
  return a.size() - i < b.size() - j;
}

// "kyt-devsim/ttyACM0" with '/' gives "ttyACM0"; a name without the separator is returned whole.
std::string DeviceNameOf(std::string_view deviceName, char separator) {
  const std::size_t slash = deviceName.rfind(separator);
  return std::string(slash == std::string_view::npos ? deviceName : deviceName.substr(slash + 1));
}

std::optional<std::string> PortDiscovery::DevicePortName() const {
  // The rows are replaced before the index is set anew, so an index from a longer table could
  // point past the end.
  if (!table_.deviceFound || table_.deviceIndex >= table_.rows.size()) return std::nullopt;
  return table_.rows[table_.deviceIndex].portName;
}

// A call that arrives while a run is under way, for instance from an open error box, only leaves a
// mark, and the outer call runs again. Several such calls lead to one more run. The flags guard
// against nested calls, not against other threads.
void PortDiscovery::EnumerateSerialPorts() {
  if (running_) {
    pending_ = true;
    return;
  }
  running_ = true;
  do {
    // Cleared before the run, not after it, or a request made during the run would be lost.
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
  const PortNaming& naming = source_.naming();
  std::optional<std::string> portName = naming.portNameOf(pair.portName);
  if (!portName) {
    // Modal: events, and with them requests for another run, go on meanwhile.
    view_.ShowErrorBox(log_.Text(Msg::kPortDataError), kBoxCaption);
    return;
  }
  // Rows beyond the limit are dropped without a message. The name is checked first, so a bad one
  // still shows its box when the table is full.
  if (rows.size() >= SERIAL_PORT_ROWS) return;
  rows.push_back({std::move(*portName), DeviceNameOf(pair.deviceName, naming.pathSeparator), pair.usb});
}

void PortDiscovery::FillPortList() {
  std::vector<std::string> entries;
  entries.reserve(table_.rows.size());
  for (const SerialPortEntry& row : table_.rows) entries.push_back(row.deviceName + "(" + row.portName + ")");
  // Entries keep the order of the rows, which lets deviceIndex serve as the list position below.
  // An entry reads like "ttyACM0(/dev/ttyACM0)".
  view_.SetPortEntries(entries);
  const int found = FindDevicePort();
  view_.SelectPort(found == 0 ? static_cast<int>(table_.deviceIndex) : 0);
}

// Returns 0 when a device port is found and -1 when not. The first match wins, so the source's
// order decides between several devices. Each run logs one of the two lines, even if nothing has
// changed.
int PortDiscovery::FindDevicePort() {
  for (std::size_t i = 0; i < table_.rows.size(); ++i) {
    const SerialPortEntry& row = table_.rows[i];
    if (IsDevicePort(row.deviceName, source_.naming().deviceMarker, row.usb, match_)) {
      table_.deviceIndex = i;
      table_.deviceFound = true;
      log_.AppendLog(log_.Text(Msg::kPortFound));
      return 0;
    }
  }
  log_.AppendLog(log_.Text(Msg::kPortGone));
  // Cleared before the link closes, so that DevicePortName() already gives nullopt to anything
  // that asks during Close().
  table_.deviceFound = false;
  link_.Close();
  return -1;
}

}  // namespace kyt
