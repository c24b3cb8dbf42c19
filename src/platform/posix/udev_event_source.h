#pragma once

#include <memory>

#include "serial/hotplug.h"

struct udev;
struct udev_monitor;

namespace kyt {

// Events of the "tty" subsystem from udev. valid() is false when udev is not
// reachable (e.g. in a container); the program then works without hot-plug.
class UdevEventSource final : public DeviceEventSource {
 public:
  UdevEventSource();
  ~UdevEventSource() override;
  UdevEventSource(const UdevEventSource&) = delete;
  UdevEventSource& operator=(const UdevEventSource&) = delete;

  [[nodiscard]] bool valid() const { return monitor_ != nullptr; }
  [[nodiscard]] int fd() const override;
  std::optional<std::string> ReadAction() override;

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace kyt
