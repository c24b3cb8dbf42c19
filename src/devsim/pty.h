// The emulated device's end of the line: a pseudo-terminal whose other end
// a host opens as its serial port, or a serial device given by the user
// (--tty), and an optional symbolic link to a pseudo-terminal.
#pragma once

#include <string>

namespace kyt::devsim {

// `what`: the system's message for errno.
[[nodiscard]] std::string SysError(const std::string& what);

class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { Close(); }

  // Opens a raw 115200-baud terminal and holds its slave end, so that the
  // master never reads EIO while no host has the port open. The master is
  // non-blocking.
  bool Open(std::string* error);
  // Serves on the serial device `path` instead (the device side of a USB
  // gadget, one end of a null-modem pair, a pseudo-terminal's slave): set
  // raw, 115200 baud, 8N1, no flow control, non-blocking, and locked
  // (flock) while served. Refuses what is no terminal, and a line that
  // another program has locked.
  bool OpenDevice(const std::string& path, std::string* error);
  // Both ends go: a host holding the port sees it vanish. A serial device
  // is only let go; what it still had to send is dropped, so that closing
  // never waits for a host that reads no more.
  void Close();
  // Bytes written to the host that it has not read yet (of a serial
  // device: that have not left it yet).
  [[nodiscard]] int Unread() const;

  // The device's end: the pseudo-terminal's master, or the serial device.
  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  bool Fail(const std::string& message, std::string* error);
  int master_ = -1;
  int slave_ = -1;
  bool device_ = false;  // master_ is a serial device given by the user
  std::string path_;
};

// Points `link` at `target`, replacing an earlier link but never a file.
bool MakeLink(const std::string& link, const std::string& target, std::string* error);
// Removes `link` if it still points at `target` (someone may have reused it).
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace kyt::devsim
