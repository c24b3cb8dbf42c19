#include "platform/port_list.h"

#include <libudev.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <memory>
#include <optional>

namespace kyt::platform {
namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

void ReadAttrs(udev_device* d, std::initializer_list<const char*> names, std::map<std::string, std::string>* out) {
  for (const char* name : names) {
    if (const char* v = udev_device_get_sysattr_value(d, name)) (*out)[name] = v;
  }
}

// The USB identity of a tty, from its parent USB interface and device
// (both owned by the tty's device: not unreferenced here).
std::optional<PortIdentity> UsbIdentityOf(udev_device* tty) {
  udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
  if (usbDevice == nullptr) return std::nullopt;
  UsbSysfs sysfs;
  if (const char* name = udev_device_get_sysname(usbDevice)) sysfs.deviceName = name;
  ReadAttrs(usbDevice, {"idVendor", "idProduct", "serial", "manufacturer", "product"}, &sysfs.deviceAttrs);
  if (udev_device* usbInterface = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface")) {
    if (const char* name = udev_device_get_sysname(usbInterface)) sysfs.interfaceName = name;
    ReadAttrs(usbInterface, {"bInterfaceNumber"}, &sysfs.interfaceAttrs);
  }
  return IdentityFromUsbSysfs(sysfs);
}

// The port as listed, or nothing for one that is no port to offer.
std::optional<PortName> PortOf(udev_device* device) {
  const char* name = udev_device_get_sysname(device);
  const char* node = udev_device_get_devnode(device);
  // The parent is owned by the device: not unreferenced here.
  if (name == nullptr || node == nullptr || udev_device_get_parent(device) == nullptr) return std::nullopt;
  // A UART port with no chip behind it says so as type 0 (unknown).
  const char* type = udev_device_get_sysattr_value(device, "type");
  if (type != nullptr && std::strcmp(type, "0") == 0) return std::nullopt;
  return PortName{name, node, UsbIdentityOf(device)};
}

}  // namespace

PortNaming SystemPortNaming() { return PortNaming::kDeviceNodes; }

std::vector<PortName> ListSerialPorts() {
  std::vector<PortName> ports;
  const UdevPtr<udev> u(udev_new());
  if (!u) return ports;
  const UdevPtr<udev_enumerate> e(udev_enumerate_new(u.get()));
  if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(e.get()) < 0) {
    return ports;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    const UdevPtr<udev_device> device(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;  // gone since the scan
    if (std::optional<PortName> port = PortOf(device.get())) ports.push_back(std::move(*port));
  }
  return ports;
}

}  // namespace kyt::platform
