// The serial ports the system knows, as pairs of names.
#pragma once

#include <string>
#include <vector>

namespace kyt::platform {

// One port: the system's name for the device behind it ("ttyACM0",
// "\Device\USBSER000") and the name it is opened by ("/dev/ttyACM0",
// "COM3").
struct PortName {
  std::string deviceName;
  std::string portName;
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

}  // namespace kyt::platform
