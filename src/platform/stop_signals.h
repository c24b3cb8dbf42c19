// SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and the console
// closing) as events for kytflash's device loop: each one caught is queued
// and wakes the loop, so the loop ends its runs in order (a final result,
// the record written, the port closed, the emulated device stopped) instead
// of the program dying where it stands. One implementation per system
// (posix/stop_signals.cpp, win32/stop_signals.cpp). On POSIX the handler
// restarts no system call: a blocking read that a signal interrupts
// returns (EINTR), so a loop may wait in such a read instead of on
// waitable(), looking at Pending() just before it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/waiter.h"

namespace kyt::platform {

class StopSignals {
 public:
  // Catches the signals from now until destruction. One instance at a time.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // What the system's loop waits on: a descriptor that is readable (POSIX)
  // or an event handle that is set (Windows) while a signal waits;
  // kNoWaitable when none could be made (then the signals keep their
  // default action).
  [[nodiscard]] Waitable waitable() const { return waitable_; }
  // The next signal caught, or 0 for none.
  int Take();
  // Whether a signal was caught that Take has not returned yet. Costs no
  // system call: for a loop that waits on something other than waitable().
  [[nodiscard]] bool Pending() const;

 private:
  Waitable waitable_ = kNoWaitable;
  int write_ = -1;        // POSIX: the pipe's end the handler writes to
  unsigned taken_ = 0;    // POSIX: how many signals Take returned
};

// "SIGINT", "SIGTERM", "SIGHUP" ("Ctrl-C", "Ctrl-Break" and "the console
// closing" on Windows), else "signal N".
[[nodiscard]] std::string SignalName(int signal);

}  // namespace kyt::platform
