// SerialLink for the window: the platform serial port, waited on by the
// event loop, every received byte handed on in order.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/serial_port.h"
#include "serial/serial_link.h"

class QSocketNotifier;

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

  // Opens `portName` (a device node such as /dev/ttyACM0 or /dev/pts/3).
  // Fails, with the system's reason in *error, when the port is missing,
  // not permitted, held by another program or no serial port.
  [[nodiscard]] bool Open(const std::string& portName, std::string* error) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override { return port_.IsOpen(); }
  // Sends the frame whole: what the driver has no room for goes out from
  // the event loop as the line drains. False when closed, when too much is
  // still waiting (nothing of it sent), or when the line went away (then
  // deviceLost follows from the event loop).
  bool Write(std::span<const uint8_t> bytes) override;

  [[nodiscard]] OpenFailure lastOpenFailure() const { return port_.openFailure(); }
  // The system's reason for the last failed Open, e.g. "Permission denied".
  [[nodiscard]] const std::string& lastOpenError() const { return port_.openError(); }

 signals:
  // The device went away (unplugged, or the far end of a pseudo-terminal
  // closed). The link is already closed when this is emitted. Not emitted
  // when the owner closed or reopened the port before the loss was handled.
  void deviceLost(const QString& reason);

 private:
  void OnReadable();
  void OnWritable();
  void Watch();
  void Unwatch();
  // The port closed itself on a loss noticed outside the event loop's own
  // call (a write): reported from the event loop, for this port only.
  void QueueLoss();

  platform::SerialPort port_;
  ReceiveFn receive_;
  QSocketNotifier* readable_ = nullptr;
  QSocketNotifier* writable_ = nullptr;
  // Counts opens and closes: a queued loss acts only on the port it was for.
  uint64_t generation_ = 0;
  std::array<uint8_t, 4096> buffer_{};
};

}  // namespace kyt
