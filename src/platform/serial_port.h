// A serial port (a USB serial device or a pseudo-terminal), as the device
// needs it, waited on by the front end's own loop: a Waiter in kytflash, a
// socket notifier in the window. One contract for every system; the
// implementation is the system's own (posix/serial_port.cpp; on Windows
// win32/serial_port.cpp over the COM stream, whose threads do the port's
// blocking work: waitable() is its news event, a frame is queued whole or
// refused, so nothing is ever kept for Flush, and the bytes that came
// before a loss are read before the loss is told).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/open_failure.h"
#include "platform/waiter.h"

namespace kyt::platform {

// One port, opened exclusively (TIOCEXCL and flock) and raw at 115200 baud,
// 8 data bits, no parity, 1 stop bit, no flow control, DTR on. Nothing of it
// waits but ReadWithin, for a bounded time and for bytes only: reads take
// what is there, and what the driver has no room for of a frame is kept and
// sent as the line drains (Flush, when waitable() is writable). Not
// thread-safe.
class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens `portName` (a device node such as /dev/ttyACM0 or a path to one;
  // a bare name such as ttyACM0, without any '/', means one under /dev),
  // closing any port open before. On failure returns false, with the
  // system's reason in *error and its kind in openFailure(). A file, FIFO
  // or device that is no terminal is refused as "not a serial port", and a
  // FIFO is never opened. A port whose lock file (LCK..NAME in /run/lock)
  // names a living process is busy, as is one opened exclusively or locked
  // with flock by another program. The reason for a busy port names the
  // program that holds it, where this user may see it (BusyReason in
  // posix/port_holders.h). The program's own terminal (the device of its
  // standard input, output or error, or its controlling terminal, /dev/tty
  // by any name) is refused before anything is written to it.
  [[nodiscard]] bool Open(const std::string& portName, std::string* error);
  // Lets the port go at once: what the device has not taken yet (kept here
  // or in the driver) is dropped, and the close never waits for the device.
  // The line is left as it was found, before its descriptor closes: its
  // settings as they were at open, and exclusive no longer, for whoever
  // opens it next. A close that would still wait (a driver that cannot drop
  // what it holds) is handed to the program's PendingCloses, whose end
  // waits for it no longer than it must (pending_closes.h); with none, it
  // is made here. The destructor closes as Close does.
  void Close();
  [[nodiscard]] bool IsOpen() const;
  // What to wait on for bytes, a lost line or room to write; kNoWaitable
  // while closed.
  [[nodiscard]] Waitable waitable() const;

  // Takes what is waiting: how many bytes were read, 0 when none are, or
  // -1 when the line went away (the device was unplugged, the far end of a
  // pseudo-terminal closed): the port is then closed and lossReason() says
  // why.
  [[nodiscard]] std::ptrdiff_t Read(std::span<uint8_t> buffer);

  // Whether ReadWithin can wait here: on POSIX while open (it reads a
  // second, blocking descriptor of the same terminal); never on Windows,
  // where the COM stream's threads wait and waitable() carries their news.
  [[nodiscard]] bool CanWaitToRead() const;
  // How long ReadWithin waits at most for a first byte.
  static constexpr std::chrono::milliseconds kReadWithin{100};
  struct WaitedRead {
    std::ptrdiff_t count = 0;  // as Read: bytes read, 0 for none, -1 for a lost line
    bool interrupted = false;  // none came because a signal was caught meanwhile
  };
  // Waits until bytes come, the line goes away, a signal is caught (one
  // whose handler restarts no system call, as StopSignals') or
  // kReadWithin is over, then reads as Read does. A signal caught just
  // before the wait begins ends it only at the bound: look at what could
  // end it first. Where CanWaitToRead is false, the same as Read.
  [[nodiscard]] WaitedRead ReadWithin(std::span<uint8_t> buffer);

  enum class WriteResult {
    kSent,     // all of it went out, or what did not is kept for Flush
    kRefused,  // closed, or too much is still waiting: none of it was sent
    kLost,     // the line went away (lossReason()); part of it may have gone
  };
  // Sends a frame whole: what the driver takes now goes now, the rest is
  // kept and goes out, in order, on Flush. A frame is refused while more
  // than kMaxWaiting bytes of earlier ones wait, so nothing piles up behind
  // a device that takes nothing; once part of a frame has gone out, only
  // the loss of the line stops the rest. A lost line closes the port.
  [[nodiscard]] WriteResult Write(std::span<const uint8_t> frame);
  // Whether bytes wait for room: wait for waitable() to be writable, then
  // Flush.
  [[nodiscard]] bool WantsWrite() const;
  // Sends what the line has room for of the waiting bytes. False when the
  // line went away (the port is then closed; lossReason() says why).
  [[nodiscard]] bool Flush();

  // The most that may wait for room before a new frame is refused: a
  // frame of the largest size and an answer behind it.
  static constexpr std::size_t kMaxWaiting = 96 * 1024;

  [[nodiscard]] OpenFailure openFailure() const;
  [[nodiscard]] const std::string& openError() const;
  // Why the line went away; empty while it has not.
  [[nodiscard]] const std::string& lossReason() const;

 private:
  struct State;  // the system's own (posix/serial_port.cpp)
  std::unique_ptr<State> s_;
};

}  // namespace kyt::platform
