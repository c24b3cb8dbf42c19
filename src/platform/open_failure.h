// Why a serial port did not open, as the system tells it.
#pragma once

namespace kyt::platform {

// For callers that give advice: the dialout group for kPermission, closing
// the other program for kBusy.
enum class OpenFailure : int {
  kNone = 0,
  kNotFound = 1,    // no such device
  kPermission = 2,  // the user may not open it
  kBusy = 3,        // another program holds it
  kOther = 4,
  kNotSerial = 5,   // a file, FIFO or device that is no serial port (/dev/null)
};

}  // namespace kyt::platform
