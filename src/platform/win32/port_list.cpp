#include "platform/port_list.h"

#include <windows.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/win32/serial_map.h"
#include "platform/win32/wide_text.h"

namespace kyt::platform {
namespace {

constexpr DWORD kMaxKeyName = 256;  // the registry's longest key name, with room to spare
constexpr DWORD kMaxValueBytes = 64 * 1024;

class Key {
 public:
  Key(HKEY parent, const std::wstring& path) {
    if (::RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

  std::vector<std::wstring> Subkeys() const {
    std::vector<std::wstring> names;
    wchar_t name[kMaxKeyName];
    for (DWORD i = 0;; ++i) {
      DWORD len = kMaxKeyName;
      const LONG r = ::RegEnumKeyExW(key_, i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r == ERROR_SUCCESS) names.emplace_back(name, len);
    }
    return names;
  }
  // A string value as UTF-8; empty when it is missing or no string.
  std::string Text(const wchar_t* name) const {
    DWORD type = 0;
    DWORD bytes = 0;
    if (::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes > kMaxValueBytes) {
      return "";
    }
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
        ERROR_SUCCESS) {
      return "";
    }
    std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
    return Narrow(text.substr(0, text.find(L'\0')));
  }

 private:
  HKEY key_ = nullptr;
};

// Every USB device instance with a COM port, by its COM name, from
// HKLM\SYSTEM\CurrentControlSet\Enum\USB\VID_xxxx&PID_xxxx[&MI_xx]\<instance>
// and its "Device Parameters"\PortName.
std::map<std::string, PortIdentity> UsbPortsByName() {
  std::map<std::string, PortIdentity> ports;
  const Key usb(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\USB");
  if (!usb) return ports;
  // A composite device's interfaces are instances of their own
  // ("6&2c1d5b0&0&0000"): the serial number is the name of the parent
  // device's instance, whose ParentIdPrefix begins theirs.
  struct Parent {
    std::string vid, pid, prefix, serial;
  };
  std::vector<Parent> parents;
  std::vector<std::pair<UsbInstance, std::wstring>> withPorts;
  for (const std::wstring& ids : usb.Subkeys()) {
    const Key idsKey(usb.get(), ids);
    if (!idsKey) continue;
    for (const std::wstring& instance : idsKey.Subkeys()) {
      const std::optional<UsbInstance> u = ParseUsbInstance(Narrow(ids) + "\\" + Narrow(instance));
      if (!u) continue;
      const Key instanceKey(idsKey.get(), instance);
      if (!instanceKey) continue;
      const std::string prefix = instanceKey.Text(L"ParentIdPrefix");
      if (!prefix.empty() && !u->interfaceNumber) parents.push_back({u->vid, u->pid, prefix, u->serial()});
      const Key parameters(instanceKey.get(), L"Device Parameters");
      if (parameters && !parameters.Text(L"PortName").empty()) withPorts.emplace_back(*u, ids + L"\\" + instance);
    }
  }
  for (const auto& [u, path] : withPorts) {
    const Key key(usb.get(), path);
    const Key parameters(key.get(), L"Device Parameters");
    PortIdentity id;
    id.vid = u.vid;
    id.pid = u.pid;
    id.serial = u.serial();
    if (u.interfaceNumber && id.serial.empty()) {
      for (const Parent& p : parents) {
        if (p.vid == u.vid && p.pid == u.pid && u.instance.starts_with(p.prefix + "&")) id.serial = p.serial;
      }
    }
    id.manufacturer = RegistryDeviceText(key.Text(L"Mfg"));
    id.product = RegistryDeviceText(key.Text(L"DeviceDesc"));
    id.interfaceNumber = u.interfaceNumber;
    id.location = key.Text(L"LocationInformation");
    ports.emplace(parameters.Text(L"PortName"), std::move(id));
  }
  return ports;
}

}  // namespace

PortNaming SystemPortNaming() { return PortNaming::kComNames; }

std::vector<PortName> ListSerialPorts() {
  std::vector<PortName> ports;
  std::vector<SerialMapEntry> map = ReadSerialMap();
  const std::map<std::string, PortIdentity> usb = map.empty() ? std::map<std::string, PortIdentity>() : UsbPortsByName();
  for (SerialMapEntry& e : map) {
    const auto it = usb.find(e.portName);
    std::optional<PortIdentity> id;
    if (it != usb.end()) id = it->second;
    ports.push_back({std::move(e.deviceName), std::move(e.portName), std::move(id)});
  }
  return ports;
}

}  // namespace kyt::platform
