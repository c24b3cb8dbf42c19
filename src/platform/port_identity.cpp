// The pure half of the port list: a port's USB identity from what udev or
// the Windows registry says of it. The same code on every system, so that
// each form is tested everywhere.
#include <cctype>
#include <cstddef>

#include "platform/port_list.h"

namespace kyt::platform {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 4 hex digits as 4 lower-case ones; nullopt for anything else.
std::optional<std::string> UsbId(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::string id;
  for (const char c : text) {
    if (!IsHex(c)) return std::nullopt;
    id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return id;
}

// An interface number as USB writes it: 1 or 2 hex digits.
std::optional<int> InterfaceNumber(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (!IsHex(c)) return std::nullopt;
    n = n * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return n;
}

// A value without the white space sysfs and drivers leave around it.
std::string Trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string Attr(const std::map<std::string, std::string>& attrs, const std::string& name) {
  const auto it = attrs.find(name);
  return it == attrs.end() ? "" : Trimmed(it->second);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<PortIdentity> IdentityFromUsbSysfs(const UsbSysfs& sysfs) {
  const std::optional<std::string> vid = UsbId(Attr(sysfs.deviceAttrs, "idVendor"));
  const std::optional<std::string> pid = UsbId(Attr(sysfs.deviceAttrs, "idProduct"));
  if (!vid || !pid) return std::nullopt;
  PortIdentity id;
  id.vid = *vid;
  id.pid = *pid;
  id.serial = Attr(sysfs.deviceAttrs, "serial");
  id.manufacturer = Attr(sysfs.deviceAttrs, "manufacturer");
  id.product = Attr(sysfs.deviceAttrs, "product");
  id.interfaceNumber = InterfaceNumber(Attr(sysfs.interfaceAttrs, "bInterfaceNumber"));
  id.location = sysfs.deviceName;
  if (id.location.empty()) {
    // The interface is named after its device: "1-1.4:1.0".
    id.location = sysfs.interfaceName.substr(0, sysfs.interfaceName.find(':'));
  }
  return id;
}

std::string UsbInstance::serial() const {
  return instance.find('&') == std::string::npos ? instance : std::string();
}

std::optional<UsbInstance> ParseUsbInstance(std::string_view path) {
  if (StartsWithNoCase(path, "USB\\")) path.remove_prefix(4);
  const std::size_t slash = path.find('\\');
  if (slash == std::string_view::npos || slash + 1 >= path.size()) return std::nullopt;
  std::string_view ids = path.substr(0, slash);
  UsbInstance u;
  u.instance = std::string(path.substr(slash + 1));
  if (u.instance.find('\\') != std::string::npos) return std::nullopt;
  // "VID_xxxx&PID_xxxx" and perhaps "&MI_xx", in that order.
  bool haveVid = false, havePid = false;
  while (!ids.empty()) {
    const std::size_t amp = ids.find('&');
    const std::string_view part = ids.substr(0, amp);
    ids = amp == std::string_view::npos ? std::string_view() : ids.substr(amp + 1);
    if (amp != std::string_view::npos && ids.empty()) return std::nullopt;
    if (!haveVid && StartsWithNoCase(part, "VID_")) {
      const std::optional<std::string> v = UsbId(part.substr(4));
      if (!v) return std::nullopt;
      u.vid = *v;
      haveVid = true;
    } else if (haveVid && !havePid && StartsWithNoCase(part, "PID_")) {
      const std::optional<std::string> p = UsbId(part.substr(4));
      if (!p) return std::nullopt;
      u.pid = *p;
      havePid = true;
    } else if (havePid && !u.interfaceNumber && StartsWithNoCase(part, "MI_")) {
      u.interfaceNumber = InterfaceNumber(part.substr(3));
      if (!u.interfaceNumber || part.size() != 5) return std::nullopt;
    } else if (havePid) {
      continue;  // a later part this program has no use for (REV_xxxx)
    } else {
      return std::nullopt;
    }
  }
  if (!haveVid || !havePid) return std::nullopt;
  return u;
}

std::string RegistryDeviceText(std::string_view value) {
  const std::size_t semicolon = value.rfind(';');
  return Trimmed(semicolon == std::string_view::npos ? value : value.substr(semicolon + 1));
}

}  // namespace kyt::platform
