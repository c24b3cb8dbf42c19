// SerialLink over QSerialPort: 115200 baud, 8N1, no flow control, DTR set
// after open. Works on USB serial ports and on pseudo-terminals alike.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "serial/serial_link.h"

namespace kyt {

// Lives on the thread of its event loop; not thread-safe.
class QtSerialLink final : public QObject, public SerialLink {
  Q_OBJECT

 public:
  // Every received byte, in order; called from the event loop, once per
  // batch of bytes waiting. The callback may write and may close the link.
  using ReceiveFn = std::function<void(std::span<const uint8_t>)>;

  explicit QtSerialLink(QObject* parent = nullptr);
  ~QtSerialLink() override;

  void SetReceiver(ReceiveFn receive) { receive_ = std::move(receive); }

  // Opens `portName` (a path such as /dev/ttyACM0 or /dev/pts/3). Fails, with
  // the system's reason in *error, when the port is missing, not permitted,
  // or held by another program.
  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override;
  // Queues the whole frame; QSerialPort sends it from the event loop.
  bool Write(std::span<const uint8_t> bytes) override;

  // Direct mode, for a caller that drives a long exchange itself without
  // the event loop, sleeping in read as a plain blocking program does:
  // sends what is still queued and moves the bytes that QSerialPort has
  // already read into *buffered. False (the link unchanged) when the link
  // is not open, the queue does not drain within writeTimeoutMs or the
  // port refuses the settings. From then on the caller reads with
  // ReadDirect, Write goes straight to the port, waiting at most
  // writeTimeoutMs for room in the driver, and the receiver and deviceLost
  // are not called: a line gone away shows in directLoss().
  bool BeginDirect(int writeTimeoutMs, std::string* buffered);
  // Back to the event loop's way (Close does it as well).
  void EndDirect();
  // Waits up to 0.1 s for bytes. Returns how many were read, 0 for none,
  // or -1 when the line went away (directLoss() says why).
  ptrdiff_t ReadDirect(std::span<uint8_t> buffer);
  // As much of `bytes` as the driver takes now, never waiting: how many it
  // took (0 when it has no room), or -1 when the line went away.
  ptrdiff_t WriteDirectSome(std::span<const uint8_t> bytes);
  // The port's descriptor in direct mode, for the caller's poll; else -1.
  [[nodiscard]] int directFd() const { return direct_ ? directFd_ : -1; }
  // Why the line went away in direct mode; empty while it is fine.
  [[nodiscard]] const std::string& directLoss() const { return directLoss_; }

  [[nodiscard]] OpenFailure lastOpenFailure() const { return lastOpenFailure_; }
  // The system's reason for the last failed Open, e.g. "Permission denied".
  [[nodiscard]] const std::string& lastOpenError() const { return lastOpenError_; }

 signals:
  // The device went away (unplugged, or the far end of a pseudo-terminal
  // closed). The link is already closed when this is emitted. Not emitted
  // when the owner closed or reopened the port before the loss was handled.
  void deviceLost(const QString& reason);

 private:
  void OnReadyRead();
  void OnError(QSerialPort::SerialPortError error);
  [[nodiscard]] bool HungUp() const;
  void Lost(const QString& reason);
  bool WriteDirect(std::span<const uint8_t> bytes);
  bool WriteAll(std::span<const uint8_t> bytes);

  QSerialPort port_;
  ReceiveFn receive_;
  OpenFailure lastOpenFailure_ = OpenFailure::kNone;
  std::string lastOpenError_;
  bool opening_ = false;
  bool lost_ = false;
  // Counts opens and closes: a queued loss acts only on the port it was for.
  uint64_t generation_ = 0;
  bool direct_ = false;
  int directFd_ = -1;
  int writeTimeoutMs_ = 0;
  int savedFlags_ = 0;
  termios savedTermios_{};
  std::string directLoss_;
  std::array<uint8_t, 4096> readBuffer_{};
};

}  // namespace kyt
