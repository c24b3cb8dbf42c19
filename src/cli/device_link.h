// The serial port of one run, as the system provides it.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_link.h"

namespace kyt::platform {
class SerialPort;
}  // namespace kyt::platform

namespace kyt::cli {

// A SerialLink that also says why its last Open failed. Received bytes and
// a lost line do not come through it: the system's loop reads the port and
// hands them to the run (DeviceRun::OnBytes, DeviceRun::OnLinkLost).
class DeviceLink : public SerialLink {
 public:
  // Of the last Open that failed; kNone after one that succeeded.
  [[nodiscard]] virtual OpenFailure openFailure() const = 0;
  // The system's reason for it, e.g. "Permission denied".
  [[nodiscard]] virtual const std::string& openError() const = 0;
  // The platform's port under the link, which the system's loop waits on
  // and reads; null for a link of another kind (a test's), whose run is
  // then served by its deadline alone.
  [[nodiscard]] virtual platform::SerialPort* serialPort() { return nullptr; }
};

// The system's link, the kind its device loop waits on.
[[nodiscard]] std::unique_ptr<DeviceLink> MakeDeviceLink();

}  // namespace kyt::cli
