// SIGINT, SIGTERM and SIGHUP as events for kytflash's poll loop: each one
// caught becomes readable on a descriptor, so the loop ends its runs in
// order (a final result, the port closed, the emulated device stopped)
// instead of the program dying where it stands.
#pragma once

#include <string>

namespace kyt::cli {

class StopSignals {
 public:
  // Catches the signals from now until destruction. One instance at a time.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable when a signal was caught; -1 if the pipe could not be made
  // (then the signals keep their default action).
  [[nodiscard]] int fd() const { return read_; }
  // The next signal caught, or 0 for none.
  int Take();

 private:
  int read_ = -1;
  int write_ = -1;
};

// "SIGINT", "SIGTERM", "SIGHUP", else "signal N".
[[nodiscard]] std::string SignalName(int signal);

}  // namespace kyt::cli
