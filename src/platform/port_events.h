#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

  // One event as udev tells it: what happened to which device node.
  struct Event {
    std::string action;   // "add", "remove", ...; empty when udev gave none
    uint64_t device = 0;  // the node's device number (st_rdev); 0 for none
    uint64_t sequence = 0;  // the kernel's SEQNUM: later events have larger ones
  };
  // Takes one waiting event; nullopt when nothing could be read.
  std::optional<Event> ReadEvent();

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

}  // namespace kyt
