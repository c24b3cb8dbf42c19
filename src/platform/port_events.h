// The system's news of serial ports coming and going (udev's "tty" events
// on Linux; on Windows each change of the registry's serial device map, one
// event with no action and no device), to wait on beside the ports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/waiter.h"

namespace kyt::platform {

// One event as the system tells it: what happened to which device node.
struct PortEvent {
  std::string action;     // "add", "remove", ...; empty when the system gave none
  uint64_t device = 0;    // the node's device number (st_rdev); 0 for none
  uint64_t sequence = 0;  // the system's sequence number: later events have larger ones
};

// The port events from now on. valid() is false when the system's source
// is not reachable (udev in a container); the program then works without
// them.
class PortEvents {
 public:
  PortEvents();
  ~PortEvents();
  PortEvents(const PortEvents&) = delete;
  PortEvents& operator=(const PortEvents&) = delete;

  [[nodiscard]] bool valid() const;
  // Readable while an event waits; kNoWaitable when not valid.
  [[nodiscard]] Waitable waitable() const;
  // Takes one waiting event; nullopt when nothing could be read.
  std::optional<PortEvent> Read();

 private:
  struct Source;  // the system's own (linux/port_events.cpp)
  std::unique_ptr<Source> source_;
};

}  // namespace kyt::platform
