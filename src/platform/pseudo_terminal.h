// Pseudo-terminals, which open as a serial port opens, and the device's end
// of a serial line, which the emulated device (kyt-devsim) serves: a
// pseudo-terminal of its own whose other end a host opens as its port, or a
// serial device it is given (the device side of a USB gadget, one end of a
// null-modem pair). The line is implemented for POSIX systems
// (posix/pseudo_terminal.cpp); Windows has no pseudo-terminals, and
// kyt-devsim is not built there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/waiter.h"

namespace kyt::platform {

[[nodiscard]] bool HasPseudoTerminals();

// The device's end of a line. Nothing of it ever waits: reads take what is
// there, writes what the line has room for. Not thread-safe.
class DeviceLine {
 public:
  DeviceLine() = default;
  ~DeviceLine() { Close(); }
  DeviceLine(const DeviceLine&) = delete;
  DeviceLine& operator=(const DeviceLine&) = delete;

  // Opens a raw 115200-baud pseudo-terminal and holds its host end too, so
  // that the device's end never reads a failure while no host has the port
  // open, nor when a host closes it. path() is the host's end.
  [[nodiscard]] bool OpenPseudoTerminal(std::string* error);
  // Serves on the serial device `path` instead: set raw, 115200 baud, 8N1,
  // no flow control, and locked (flock) while served, so that a second
  // device on the line, or a host opening the device's side by mistake,
  // finds it busy. Refuses what is no terminal and a line that another
  // program has locked; drops what an earlier user left in the line.
  [[nodiscard]] bool OpenDevice(const std::string& path, std::string* error);
  // Both ends of a pseudo-terminal go: a host holding the port sees it
  // vanish. A serial device is only let go; what it still had to send is
  // dropped, so that closing never waits for a host that reads no more.
  void Close();

  [[nodiscard]] bool IsOpen() const { return device_end_ >= 0; }
  // What to wait on for bytes from the host, room to write, or a hang-up;
  // kNoWaitable while closed.
  [[nodiscard]] Waitable waitable() const { return device_end_ >= 0 ? device_end_ : kNoWaitable; }
  // The pseudo-terminal's host end, or the serial device given.
  [[nodiscard]] const std::string& path() const { return path_; }

  // What the host sent: the number of bytes read, 0 when none wait, -1
  // when the line failed.
  [[nodiscard]] std::ptrdiff_t Read(std::span<uint8_t> buffer);
  // Sends what the line has room for: the number of bytes taken (0 when it
  // is full), -1 when the line failed.
  [[nodiscard]] std::ptrdiff_t Write(std::span<const uint8_t> bytes);
  // Bytes written to the host that it has not read yet (of a serial
  // device: that have not left it yet).
  [[nodiscard]] int Unread() const;

 private:
  bool Fail(const std::string& message, std::string* error);
  int device_end_ = -1;
  int host_end_ = -1;   // of our own pseudo-terminal, held open
  bool device_ = false;  // device_end_ is a serial device given to us
  std::string path_;
};

// Points the symbolic link `link` at `target` in one step, replacing an
// earlier link but never anything else.
[[nodiscard]] bool PointLink(const std::string& link, const std::string& target, std::string* error);
// Removes `link` if it still points at `target` (someone may have reused it).
void RemoveLinkTo(const std::string& link, const std::string& target);

}  // namespace kyt::platform
