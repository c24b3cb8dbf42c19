// Which ports are the device's: by the USB identity asked for with
// `--match KEY=VALUE`, else by the name the system's USB serial driver gives
// them ("ttyACM", "USBSER").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/port_list.h"

namespace kyt {

using platform::PortIdentity;

// The identity a device port must have. Different keys must all hold; the
// same key given again means any of its values. Empty: no rule by identity.
class PortMatch {
 public:
  // Adds one "KEY=VALUE" (keys vid, pid, serial, manufacturer, product,
  // location). vid and pid take 1-4 hex digits, "0x" before them allowed, in
  // any case; the others are compared as they are. False, with why, for a
  // bad key or form.
  bool Add(std::string_view rule, std::string* why);
  [[nodiscard]] bool empty() const { return rules_.empty(); }
  // True when `usb` holds every key asked for. A port without an identity
  // holds none.
  [[nodiscard]] bool Matches(const std::optional<PortIdentity>& usb) const;
  // "vid=2e8a, serial=A1 or serial=A2": what is asked for, for messages.
  [[nodiscard]] std::string Describe() const;

 private:
  std::vector<std::pair<std::string, std::string>> rules_;  // key, value as compared
};

// The device's ports by the system's naming: with a match, the ports whose
// identity it holds; without one, those whose device name (as the list
// shows it) contains `marker`.
[[nodiscard]] bool IsDevicePort(std::string_view shownDeviceName, std::string_view marker,
                                const std::optional<PortIdentity>& usb, const PortMatch* match);

// The identity as a JSON object ({"vid":"2e8a",...}), or null.
[[nodiscard]] std::string UsbJson(const std::optional<PortIdentity>& usb);

}  // namespace kyt
