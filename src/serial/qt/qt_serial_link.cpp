#include "serial/qt/qt_serial_link.h"

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <QMetaObject>

#include <cerrno>
#include <cstring>

namespace kyt {
namespace {

std::string SystemPath(const std::string& portName) {
  // QSerialPort takes a bare name to mean a node under /dev.
  if (!portName.empty() && portName.front() == '/') return portName;
  return "/dev/" + portName;
}

}  // namespace

QtSerialLink::QtSerialLink(QObject* parent) : QObject(parent) {
  connect(&port_, &QSerialPort::readyRead, this, &QtSerialLink::OnReadyRead);
  connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialLink::OnError);
}

QtSerialLink::~QtSerialLink() {
  // Closing from the destructor must not reach a half-destroyed owner.
  disconnect(&port_, nullptr, this, nullptr);
  if (port_.isOpen()) port_.close();
}

bool QtSerialLink::Open(const std::string& portName, std::string* error) {
  Close();
  lastOpenFailure_ = OpenFailure::kNone;
  lastOpenError_.clear();
  lost_ = false;
  const std::string path = SystemPath(portName);
  port_.setPortName(QString::fromStdString(path));
  port_.setBaudRate(QSerialPort::Baud115200);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);

  auto fail = [&](OpenFailure kind, std::string reason) {
    lastOpenFailure_ = kind;
    lastOpenError_ = std::move(reason);
    if (error) *error = lastOpenError_;
    port_.clearError();
    opening_ = false;
    return false;
  };

  opening_ = true;
  if (!port_.open(QIODevice::ReadWrite)) {
    const QSerialPort::SerialPortError e = port_.error();
    if (e == QSerialPort::DeviceNotFoundError) {
      return fail(OpenFailure::kNotFound, std::strerror(ENOENT));
    }
    if (e == QSerialPort::PermissionError) {
      // QSerialPort reports both a refused open and a port locked by another
      // program as a permission error; the file's own permissions tell them
      // apart.
      if (::access(path.c_str(), R_OK | W_OK) != 0) {
        const int err = errno;
        return fail(err == ENOENT ? OpenFailure::kNotFound : OpenFailure::kPermission,
                    std::strerror(err));
      }
      return fail(OpenFailure::kBusy, std::strerror(EBUSY));
    }
    return fail(OpenFailure::kOther, port_.errorString().toStdString());
  }
  // QSerialPort's exclusive mode does not stop root, and programs that take
  // a port with flock() leave no lock file: take the flock as well.
  if (::flock(static_cast<int>(port_.handle()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    port_.close();
    return fail(OpenFailure::kBusy, std::strerror(EBUSY));
  }
  // A pseudo-terminal has no modem lines; the device does not need DTR to
  // talk, so a refusal here is not an error.
  port_.setDataTerminalReady(true);
  port_.clearError();
  opening_ = false;
  return true;
}

void QtSerialLink::Close() {
  if (port_.isOpen()) port_.close();
}

bool QtSerialLink::IsOpen() const { return port_.isOpen() && !lost_; }

bool QtSerialLink::Write(std::span<const uint8_t> bytes) {
  if (!IsOpen()) return false;
  const auto size = static_cast<qint64>(bytes.size());
  if (port_.write(reinterpret_cast<const char*>(bytes.data()), size) != size) return false;
  // Hand it to the driver now rather than on the next pass of the event
  // loop: the device waits for this answer before it asks for more.
  port_.flush();
  return true;
}

void QtSerialLink::OnReadyRead() {
  // Everything waiting, in order, however the driver split it.
  while (port_.isOpen() && !lost_) {
    const qint64 n =
        port_.read(reinterpret_cast<char*>(readBuffer_.data()), static_cast<qint64>(readBuffer_.size()));
    if (n <= 0) break;
    if (receive_) receive_({readBuffer_.data(), static_cast<std::size_t>(n)});
  }
}

void QtSerialLink::OnError(QSerialPort::SerialPortError error) {
  if (opening_ || error == QSerialPort::NoError) return;
  if (error == QSerialPort::ResourceError) {
    Lost(port_.errorString());
    return;
  }
  // A line that was hung up (the far end of a pseudo-terminal closed, some
  // USB drivers on removal) reads as end of file, which QSerialPort reports
  // as a read error over and over: it is the device going away.
  if ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && HungUp()) {
    Lost(QStringLiteral("the device hung up the line"));
    return;
  }
  // Line errors and lost bytes are left to the protocol, which recovers from
  // them on its own.
  port_.clearError();
}

bool QtSerialLink::HungUp() const {
  if (!port_.isOpen()) return false;
  pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtSerialLink::Lost(const QString& reason) {
  if (lost_) return;
  lost_ = true;
  // Closed from the event loop, not from inside QSerialPort's own signal.
  QMetaObject::invokeMethod(
      this,
      [this, reason] {
        if (port_.isOpen()) port_.close();
        emit deviceLost(reason);
      },
      Qt::QueuedConnection);
}

}  // namespace kyt
