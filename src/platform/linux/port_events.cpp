/*
 * Delivers tty device events from libudev through a descriptor the caller can wait on. The
 * constructor makes a context, then a monitor on it, and the monitor pointer alone marks success:
 * the other methods test it first. A caller waits on waitable(), then takes one event per Read().
 */
#include "platform/port_events.h"

#include <libudev.h>

namespace kyt::platform {

struct PortEvents::Source {
  struct udev* context = nullptr;
  udev_monitor* monitor = nullptr;
};

PortEvents::PortEvents() : source_(std::make_unique<Source>()) {
  Source& s = *source_;
  s.context = udev_new();
  if (s.context == nullptr) return;
  // "udev" events come after the rules ran, so the device node exists (and
  // has its permissions) by the time we look at the port list.
  s.monitor = udev_monitor_new_from_netlink(s.context, "udev");
  if (s.monitor == nullptr) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(s.monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(s.monitor) < 0) {
    // Nulling the pointer makes valid() false and keeps the destructor from dropping this
    // reference twice.
    udev_monitor_unref(s.monitor);
    s.monitor = nullptr;
  }
}

PortEvents::~PortEvents() {
  // Either pointer may be null here, since construction can stop after any step.
  if (source_->monitor != nullptr) udev_monitor_unref(source_->monitor);
  if (source_->context != nullptr) udev_unref(source_->context);
}

bool PortEvents::valid() const { return source_->monitor != nullptr; }

Waitable PortEvents::waitable() const {
  return source_->monitor != nullptr ? udev_monitor_get_fd(source_->monitor) : kNoWaitable;
}

std::optional<PortEvent> PortEvents::Read() {
  if (source_->monitor == nullptr) return std::nullopt;
  udev_device* dev = udev_monitor_receive_device(source_->monitor);
  if (dev == nullptr) return std::nullopt;
  PortEvent event;
  if (const char* action = udev_device_get_action(dev); action != nullptr) event.action = action;
  event.device = static_cast<uint64_t>(udev_device_get_devnum(dev));
  event.sequence = udev_device_get_seqnum(dev);
  udev_device_unref(dev);
  return event;
}

}  // namespace kyt::platform
