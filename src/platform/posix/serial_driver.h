// What a serial port's driver offers beyond POSIX termios, one
// implementation per system (linux/serial_driver.cpp).
#pragma once

namespace kyt::platform {

// Tells the driver of the open port `fd` not to wait, on close, for what it
// still holds to be sent (the driver's closing_wait). False where the
// driver or the system has no such setting, or the user may not change it.
[[nodiscard]] bool StopClosingWait(int fd);

// The calling thread's id, as ThreadSleeps takes it; 0 where the system
// has none to give.
[[nodiscard]] int CurrentThreadId();
// Whether thread `id` of this process sleeps in the system (in a call that
// waits). False for an id of 0, a thread that has ended, and where the
// system cannot tell.
[[nodiscard]] bool ThreadSleeps(int id);

}  // namespace kyt::platform
