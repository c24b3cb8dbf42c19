// The serial line to one device, as the core sees it. Received bytes are
// pushed into the core by whoever owns the link (FrameReceiver::Receive).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/open_failure.h"

namespace kyt {

// Why an open failed, for callers that give advice (the dialout group for
// kPermission, closing the other program for kBusy): the platform's kinds.
using OpenFailure = platform::OpenFailure;

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // Opens `portName` (e.g. "/dev/ttyACM0") at 115200 baud, 8N1, no flow
  // control, closing any port open before. On failure returns false and puts
  // the system's reason in *error.
  [[nodiscard]] virtual bool Open(const std::string& portName, std::string* error) = 0;
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsOpen() const = 0;
  // Queues the whole frame for sending, in order. False when closed or the
  // write fails; nothing is then sent.
  virtual bool Write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace kyt
