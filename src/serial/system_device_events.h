// The system's port events as the core's hot-plug seam sees them.
#pragma once

#include <optional>
#include <string>

#include "platform/port_events.h"
#include "serial/hotplug.h"

namespace kyt {

// The platform's port events (udev's "tty" events on Linux). valid() is
// false when the system's source is not reachable (e.g. in a container);
// the program then works without hot-plug.
class SystemDeviceEvents final : public DeviceEventSource {
 public:
  [[nodiscard]] bool valid() const { return events_.valid(); }
  [[nodiscard]] int fd() const override { return static_cast<int>(events_.waitable()); }
  std::optional<std::string> ReadAction() override {
    std::optional<platform::PortEvent> event = events_.Read();
    if (!event || event->action.empty()) return std::nullopt;
    return std::move(event->action);
  }

 private:
  platform::PortEvents events_;
};

}  // namespace kyt
