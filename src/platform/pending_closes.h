// The closes of serial ports that could not be made at once, and the
// program's end, which waits for them as long as it must and no longer. One
// contract for every system; the implementation is the system's own
// (posix/pending_closes.cpp; win32/pending_closes.cpp, where every close is
// made at once and nothing is ever pending).
#pragma once

#include <memory>

namespace kyt::platform {

// Each program's main makes one before any port opens and holds it while it
// runs; while it lives it is the program's, and every SerialPort reaches it
// when it closes. A port closes at once where the close cannot wait for the
// device: what the device never took is dropped first, or the driver is
// told not to wait for it. Where neither can be done (cdc_acm before Linux
// 6.6, run by a user who may not change the driver's closing_wait), the
// close of the port's descriptor would wait the driver's closing_wait (30 s)
// for a device that stopped reading: it is handed here and made on a thread
// of its own, which holds up neither the program's loop nor its other ports.
//
// What is guaranteed:
// - a close is handed here only once the line is left as found (exclusive
//   mode cleared, settings restored: SerialPort::Close), so the port is as
//   the next program expects while its descriptor is still closing;
// - the end (the destructor) waits until every close handed here is under
//   way in the system, for 1 s at most, and then returns: the system cuts a
//   close under way short when the process ends, where a close not yet
//   begun would be made by the process's end itself, which waits the whole
//   closing_wait. So a deaf device's close never holds the program's end
//   for the driver's 30 s;
// - with no PendingCloses alive (a test, a tool that made none), such a
//   close is made at once by the port itself and may wait the driver's
//   closing_wait.
// Made and ended on the thread that runs the ports. A second one made while
// one lives is the program's until it ends, then the first is again.
class PendingCloses {
 public:
  PendingCloses();
  ~PendingCloses();
  PendingCloses(const PendingCloses&) = delete;
  PendingCloses& operator=(const PendingCloses&) = delete;

  struct State;  // the system's own

 private:
  std::shared_ptr<State> s_;
  std::shared_ptr<State> before_;  // the program's when this one was made
};

}  // namespace kyt::platform
