#include "app/qt_serial_link.h"

#include <QMetaObject>
#include <QSocketNotifier>

namespace kyt {

QtSerialLink::QtSerialLink(QObject* parent) : QObject(parent) {}

QtSerialLink::~QtSerialLink() {
  // Closing from the destructor must not reach a half-destroyed owner.
  Unwatch();
  port_.Close();
}

bool QtSerialLink::Open(const std::string& portName, std::string* error) {
  Close();
  if (!port_.Open(portName, error)) return false;
  Watch();
  return true;
}

void QtSerialLink::Close() {
  // A loss still queued is about this port, which the owner has closed.
  ++generation_;
  Unwatch();
  port_.Close();
}

bool QtSerialLink::Write(std::span<const uint8_t> bytes) {
  switch (port_.Write(bytes)) {
    case platform::SerialPort::WriteResult::kSent:
      if (port_.WantsWrite() && writable_ != nullptr) writable_->setEnabled(true);
      return true;
    case platform::SerialPort::WriteResult::kRefused:
      return false;
    case platform::SerialPort::WriteResult::kLost:
      QueueLoss();
      return false;
  }
  return false;
}

void QtSerialLink::Watch() {
  readable_ = new QSocketNotifier(static_cast<qintptr>(port_.waitable()), QSocketNotifier::Read, this);
  connect(readable_, &QSocketNotifier::activated, this, &QtSerialLink::OnReadable);
  writable_ = new QSocketNotifier(static_cast<qintptr>(port_.waitable()), QSocketNotifier::Write, this);
  writable_->setEnabled(false);
  connect(writable_, &QSocketNotifier::activated, this, &QtSerialLink::OnWritable);
}

void QtSerialLink::Unwatch() {
  // Possibly from inside a notifier's own signal: deleted later.
  for (QSocketNotifier** n : {&readable_, &writable_}) {
    if (*n == nullptr) continue;
    (*n)->setEnabled(false);
    (*n)->disconnect(this);
    (*n)->deleteLater();
    *n = nullptr;
  }
}

void QtSerialLink::OnReadable() {
  // Everything waiting, in order, however the driver split it.
  const uint64_t generation = generation_;
  for (;;) {
    const std::ptrdiff_t n = port_.Read(buffer_);
    if (n < 0) {
      Unwatch();
      emit deviceLost(QString::fromStdString(port_.lossReason()));
      return;
    }
    if (n == 0) return;
    if (receive_) receive_({buffer_.data(), static_cast<std::size_t>(n)});
    // The receiver closed the port, or opened another.
    if (generation != generation_ || !port_.IsOpen()) return;
    // A short read took all there was: no read more just to hear "none".
    if (static_cast<std::size_t>(n) < buffer_.size()) return;
  }
}

void QtSerialLink::OnWritable() {
  if (!port_.Flush()) {
    Unwatch();
    emit deviceLost(QString::fromStdString(port_.lossReason()));
    return;
  }
  if (!port_.WantsWrite() && writable_ != nullptr) writable_->setEnabled(false);
}

void QtSerialLink::QueueLoss() {
  Unwatch();
  // Reported from the event loop, not from inside the write's caller; by
  // then the owner may have closed this port and opened another (in the
  // same pass), which is not the one that was lost: nothing is reported.
  const uint64_t lostPort = generation_;
  const QString reason = QString::fromStdString(port_.lossReason());
  QMetaObject::invokeMethod(
      this,
      [this, reason, lostPort] {
        if (lostPort == generation_) emit deviceLost(reason);
      },
      Qt::QueuedConnection);
}

}  // namespace kyt
