// The serial ports the system knows, as pairs of names.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyt::platform {

// What a USB port says of the device behind it. Texts are as the device
// gives them (outside text: escape before printing).
struct PortIdentity {
  std::string vid;  // vendor id, 4 lower-case hex digits ("2e8a")
  std::string pid;  // product id, likewise
  std::string serial;  // empty when the device gives none
  std::string manufacturer;
  std::string product;
  std::optional<int> interfaceNumber;  // the port's USB interface, when known
  // Where it is plugged in: on Linux the USB device's sysfs name ("1-1.4"),
  // on Windows the device's location information ("Port_#0004.Hub_#0001").
  std::string location;
  friend bool operator==(const PortIdentity&, const PortIdentity&) = default;
};

// One port: the system's name for the device behind it ("ttyACM0",
// "\Device\USBSER000") and the name it is opened by ("/dev/ttyACM0",
// "COM3").
struct PortName {
  std::string deviceName;
  std::string portName;
  std::optional<PortIdentity> usb;  // none for a port that is not USB
};

// How the system names its ports, for the rule that picks the device's.
enum class PortNaming {
  kDeviceNodes,  // device nodes under /dev, listed in no useful order
  kComNames,     // COM<n>, listed in the order the system keeps them
};
[[nodiscard]] PortNaming SystemPortNaming();

// The serial ports with a device behind them (a USB serial adapter, a
// UART; not the virtual consoles). Linux: the kernel's names of subsystem
// "tty" from udev, leaving out a UART port the kernel reserves but finds
// no chip behind (most of ttyS0-ttyS31); no udev (a container without
// /sys) lists none. Windows: the registry's serial map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), in its order.
[[nodiscard]] std::vector<PortName> ListSerialPorts();

// The identity that udev's view of a tty gives: the attributes of its
// parent USB device (idVendor, idProduct, serial, manufacturer, product)
// and of its USB interface (bInterfaceNumber), with their sysfs names
// ("1-1.4", "1-1.4:1.0"). None without a valid vendor and product id.
struct UsbSysfs {
  std::string deviceName;                          // "1-1.4"; may be empty
  std::map<std::string, std::string> deviceAttrs;  // sysattr name -> value
  std::string interfaceName;                       // "1-1.4:1.0"; may be empty
  std::map<std::string, std::string> interfaceAttrs;
};
[[nodiscard]] std::optional<PortIdentity> IdentityFromUsbSysfs(const UsbSysfs& sysfs);

// A USB device instance as the Windows registry names it under Enum:
// "USB\VID_2E8A&PID_000A&MI_00\6&2c1d5b0&0&0000" (case-insensitive; the
// "USB\" may be left out).
struct UsbInstance {
  std::string vid;  // 4 lower-case hex digits
  std::string pid;
  std::optional<int> interfaceNumber;  // MI_xx, in hex
  std::string instance;                // the part after the last backslash
  // The device's serial number: the instance part when the device has one
  // (Windows makes up an instance with '&' in it when it has none).
  [[nodiscard]] std::string serial() const;
};
[[nodiscard]] std::optional<UsbInstance> ParseUsbInstance(std::string_view path);
// The text of a registry device string ("@oem3.inf,%desc%;KYT Serial"):
// what follows the last ';', or the whole value without one.
[[nodiscard]] std::string RegistryDeviceText(std::string_view value);

}  // namespace kyt::platform
