// SerialLink over QSerialPort: 115200 baud, 8N1, no flow control, DTR set
// after open. Works on USB serial ports and on pseudo-terminals alike.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "serial/serial_link.h"

namespace kyt {

// Why the last Open failed, for callers that give advice (the dialout group
// for kPermission, closing the other program for kBusy).
enum class OpenFailure : int {
  kNone = 0,
  kNotFound = 1,    // no such device
  kPermission = 2,  // the user may not open it
  kBusy = 3,        // another program holds it
  kOther = 4,
};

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

  [[nodiscard]] OpenFailure lastOpenFailure() const { return lastOpenFailure_; }
  // The system's reason for the last failed Open, e.g. "Permission denied".
  [[nodiscard]] const std::string& lastOpenError() const { return lastOpenError_; }

 signals:
  // The device went away (unplugged, or the far end of a pseudo-terminal
  // closed). The link is already closed when this is emitted.
  void deviceLost(const QString& reason);

 private:
  void OnReadyRead();
  void OnError(QSerialPort::SerialPortError error);
  [[nodiscard]] bool HungUp() const;
  void Lost(const QString& reason);

  QSerialPort port_;
  ReceiveFn receive_;
  OpenFailure lastOpenFailure_ = OpenFailure::kNone;
  std::string lastOpenError_;
  bool opening_ = false;
  bool lost_ = false;
  std::array<uint8_t, 4096> readBuffer_{};
};

}  // namespace kyt
