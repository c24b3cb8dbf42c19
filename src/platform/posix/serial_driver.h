// What a serial port's driver offers beyond POSIX termios, one
// implementation per system (linux/serial_driver.cpp).
#pragma once

namespace kyt::platform {

// Tells the driver of the open port `fd` not to wait, on close, for what it
// still holds to be sent (the driver's closing_wait). False where the
// driver or the system has no such setting, or the user may not change it.
[[nodiscard]] bool StopClosingWait(int fd);

}  // namespace kyt::platform
