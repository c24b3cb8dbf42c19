#include "platform/posix/udev_event_source.h"

#include <libudev.h>

namespace kyt {

UdevEventSource::UdevEventSource() {
  udev_ = udev_new();
  if (udev_ == nullptr) return;
  // "udev" events come after the rules ran, so the device node exists (and
  // has its permissions) by the time we look at the port list.
  monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
}

UdevEventSource::~UdevEventSource() {
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

int UdevEventSource::fd() const { return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1; }

std::optional<std::string> UdevEventSource::ReadAction() {
  if (monitor_ == nullptr) return std::nullopt;
  udev_device* dev = udev_monitor_receive_device(monitor_);
  if (dev == nullptr) return std::nullopt;
  const char* action = udev_device_get_action(dev);
  std::optional<std::string> result;
  if (action != nullptr) result = action;
  udev_device_unref(dev);
  return result;
}

}  // namespace kyt
