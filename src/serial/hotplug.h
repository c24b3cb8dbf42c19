// Device hot-plug events, as the core sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyt {

// A source of device events with a descriptor that becomes readable when an
// event waits (a udev monitor's netlink socket; a pipe in tests).
class DeviceEventSource {
 public:
  virtual ~DeviceEventSource() = default;
  [[nodiscard]] virtual int fd() const = 0;
  // Takes one waiting event and returns its action ("add", "remove", "change",
  // ...), or nullopt when nothing could be read.
  virtual std::optional<std::string> ReadAction() = 0;
};

// Plugging a port in or taking it away changes the port list; other actions
// (a changed attribute, a bound driver) do not.
[[nodiscard]] inline bool IsPortListChange(std::string_view action) {
  return action == "add" || action == "remove";
}

}  // namespace kyt
