// Finds the serial ports and, among them, the KYT device's port.
//
// The device has no identity of its own on the bus: its port is recognised by
// the name the system's USB serial (CDC-ACM) driver gives its ports,
// "ttyACM<n>" on Linux and \Device\USBSER<nnn> on Windows. The first port
// whose device name contains that marker is taken, unless a rule on the
// ports' USB identity (PortMatch) tells the device's ports apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_log.h"
#include "serial/port_list_view.h"
#include "serial/port_match.h"
#include "serial/serial_link.h"

namespace kyt {

inline constexpr std::size_t SERIAL_PORT_ROWS = 256;
inline constexpr std::string_view DEVICE_PORT_MARKER = "ttyACM";

// How a system names its serial ports.
struct PortNaming {
  // The device's port is the first whose device name contains this.
  std::string_view deviceMarker;
  // The device name shown is the part of the listed name after the last of
  // these.
  char pathSeparator;
  // The port name to open for what the system lists as a port's name, or
  // nullopt when that is no port name of this system (the error box).
  std::optional<std::string> (*portNameOf)(std::string_view listed);
};

// Linux: device nodes under /dev, "ttyACM<n>" for the device (IsValidPortName).
extern const PortNaming LINUX_PORT_NAMING;
// Windows: the serial map's \Device\... paths and "COM<n>" names, "USBSER"
// for the device (ComPortNameOf).
extern const PortNaming WINDOWS_PORT_NAMING;

// "COM<n>" for a listed name that begins with "COM" and a decimal integer n,
// as the formatted input "COM%d" reads it: white space before the number is
// skipped, a sign is taken, anything after the digits is ignored ("COM 7"
// and "COM7x" give "COM7"). nullopt for anything else, and for a number that
// does not fit an int.
[[nodiscard]] std::optional<std::string> ComPortNameOf(std::string_view listed);

// One serial port as the system lists it.
struct PortPair {
  PortPair() = default;
  PortPair(std::string device, std::string port, std::optional<PortIdentity> identity = std::nullopt)
      : deviceName(std::move(device)), portName(std::move(port)), usb(std::move(identity)) {}
  // The device's name as the system lists it: the kernel's name on Linux
  // ("ttyACM0"), the serial map's value name on Windows
  // ("\Device\USBSER000"); the list shows its last part (DeviceNameOf).
  std::string deviceName;
  std::string portName;    // the device node that is opened, e.g. "/dev/ttyACM0"
  std::optional<PortIdentity> usb;  // none for a port that is not USB
};

// The system's list of serial ports, in a stable order.
class PortSource {
 public:
  virtual ~PortSource() = default;
  [[nodiscard]] virtual std::vector<PortPair> ListPorts() = 0;
  // How the ports it lists are named.
  [[nodiscard]] virtual const PortNaming& naming() const { return LINUX_PORT_NAMING; }
};

struct SerialPortEntry {
  SerialPortEntry() = default;
  SerialPortEntry(std::string port, std::string device, std::optional<PortIdentity> identity = std::nullopt)
      : portName(std::move(port)), deviceName(std::move(device)), usb(std::move(identity)) {}
  std::string portName;
  std::string deviceName;
  std::optional<PortIdentity> usb;
};

struct SerialPortTable {
  std::vector<SerialPortEntry> rows;  // at most SERIAL_PORT_ROWS
  std::size_t deviceIndex = 0;        // meaningful only while deviceFound
  bool deviceFound = false;
};

// True for an absolute path under /dev without "." or ".." parts: the only
// port names that are ever opened.
[[nodiscard]] bool IsValidPortName(std::string_view portName);

// The part of a listed device name after its last `separator`, or the whole
// name without one ("\Device\USBSER000" gives "USBSER000").
[[nodiscard]] std::string DeviceNameOf(std::string_view deviceName, char separator = '/');

// Natural order of names: runs of digits compare by value, so that ttyACM2
// comes before ttyACM10.
[[nodiscard]] bool NaturalLess(const std::string& a, const std::string& b);

// One discovery run rebuilds the table from the source, refills the port list,
// selects the device's port and logs whether it was found. A run that finds no
// device closes the link. All references must outlive the object.
class PortDiscovery {
 public:
  PortDiscovery(PortSource& source, PortListView& view, EventLog& log, SerialLink& link)
      : source_(source), view_(view), log_(log), link_(link) {}

  // A run asked for while one is under way (the error box keeps events
  // flowing) is not nested: it runs once, right after the current one.
  void EnumerateSerialPorts();
  // From the next run on, the device's port is the first that `match` holds
  // (see IsDevicePort); null or empty: the first named by the system's
  // marker. `match` must outlive the object.
  void SetMatch(const PortMatch* match) { match_ = match; }

  [[nodiscard]] const SerialPortTable& table() const { return table_; }
  // The device's port name while a device port is known.
  [[nodiscard]] std::optional<std::string> DevicePortName() const;
  // Completed runs, for tests and diagnostics.
  [[nodiscard]] uint64_t runs() const { return runs_; }

 private:
  void RunOnce();
  void AddSerialPortEntry(const PortPair& pair, std::vector<SerialPortEntry>& rows);
  void FillPortList();
  int FindDevicePort();

  PortSource& source_;
  PortListView& view_;
  EventLog& log_;
  SerialLink& link_;
  SerialPortTable table_;
  const PortMatch* match_ = nullptr;
  bool running_ = false;
  bool pending_ = false;
  uint64_t runs_ = 0;
};

}  // namespace kyt
