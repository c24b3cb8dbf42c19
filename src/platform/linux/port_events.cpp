#include "platform/posix/udev_event_source.h"

#include <libudev.h>

#include <utility>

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
  std::optional<Event> event = ReadEvent();
  if (!event || event->action.empty()) return std::nullopt;
  return std::move(event->action);
}

std::optional<UdevEventSource::Event> UdevEventSource::ReadEvent() {
  if (monitor_ == nullptr) return std::nullopt;
  udev_device* dev = udev_monitor_receive_device(monitor_);
  if (dev == nullptr) return std::nullopt;
  Event event;
  if (const char* action = udev_device_get_action(dev); action != nullptr) event.action = action;
  event.device = static_cast<uint64_t>(udev_device_get_devnum(dev));
  event.sequence = udev_device_get_seqnum(dev);
  udev_device_unref(dev);
  return event;
}

}  // namespace kyt
