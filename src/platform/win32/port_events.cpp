// Port events on Windows: a change of the registry's serial device map
// (platform/win32/serial_map.h), which the driver changes as a port comes
// and goes. The map says nothing of which port changed: each change is one
// event with no action and no device number, and the owner looks at the
// port list again.
#include "platform/port_events.h"

#include "platform/win32/serial_map.h"
#include "platform/win32/wait.h"

namespace kyt::platform {

struct PortEvents::Source {
  SerialMapWatch watch;
  uint64_t sequence = 0;
};

PortEvents::PortEvents() : source_(std::make_unique<Source>()) {}

PortEvents::~PortEvents() = default;

bool PortEvents::valid() const { return source_->watch.event() != nullptr; }

Waitable PortEvents::waitable() const {
  void* const event = source_->watch.event();
  return event != nullptr ? reinterpret_cast<Waitable>(event) : kNoWaitable;
}

std::optional<PortEvent> PortEvents::Read() {
  if (!IsSignalled(source_->watch.event())) return std::nullopt;
  source_->watch.Arm();
  return PortEvent{"", 0, ++source_->sequence};
}

}  // namespace kyt::platform
