#include "serial/qt/qt_serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>

#include <cerrno>
#include <cstring>

namespace kyt {
namespace {

constexpr const char* kNotSerialPort = "not a serial port";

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
  ++generation_;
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

  // A regular file, a FIFO or a folder is no serial port: said plainly, and
  // never opened (opening a FIFO would disturb whoever else uses it).
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISCHR(info.st_mode)) {
    return fail(OpenFailure::kNotSerial, kNotSerialPort);
  }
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
    // A character device that is no terminal (/dev/null) refuses the line
    // settings with ENOTTY.
    if (port_.errorString() == QString::fromLocal8Bit(std::strerror(ENOTTY))) {
      return fail(OpenFailure::kNotSerial, kNotSerialPort);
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
  EndDirect();
  // A loss still queued is about this port, which the owner has closed.
  ++generation_;
  if (port_.isOpen()) port_.close();
}

bool QtSerialLink::IsOpen() const { return port_.isOpen() && !lost_; }

bool QtSerialLink::Write(std::span<const uint8_t> bytes) {
  if (!IsOpen()) return false;
  if (direct_) return WriteDirect(bytes);
  const auto size = static_cast<qint64>(bytes.size());
  if (port_.write(reinterpret_cast<const char*>(bytes.data()), size) != size) return false;
  // Hand it to the driver now rather than on the next pass of the event
  // loop: the device waits for this answer before it asks for more.
  port_.flush();
  return true;
}

bool QtSerialLink::BeginDirect(int writeTimeoutMs, std::string* buffered) {
  if (!IsOpen() || direct_) return false;
  while (port_.bytesToWrite() > 0) {
    if (!port_.waitForBytesWritten(writeTimeoutMs)) return false;
  }
  const int fd = static_cast<int>(port_.handle());
  // Reads block, returning at the first byte or after 0.1 s without any
  // (VMIN 0, VTIME 1), so that the caller can keep its own timeouts.
  savedFlags_ = ::fcntl(fd, F_GETFL);
  if (savedFlags_ < 0 || ::tcgetattr(fd, &savedTermios_) != 0) return false;
  termios t = savedTermios_;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 1;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  if (::fcntl(fd, F_SETFL, savedFlags_ & ~O_NONBLOCK) != 0) {
    (void)::tcsetattr(fd, TCSANOW, &savedTermios_);
    return false;
  }
  const QByteArray pending = port_.readAll();
  buffered->assign(pending.constData(), static_cast<std::size_t>(pending.size()));
  direct_ = true;
  directFd_ = fd;
  writeTimeoutMs_ = writeTimeoutMs;
  directLoss_.clear();
  return true;
}

void QtSerialLink::EndDirect() {
  if (!direct_) return;
  direct_ = false;
  if (!port_.isOpen()) return;
  (void)::tcsetattr(directFd_, TCSANOW, &savedTermios_);
  (void)::fcntl(directFd_, F_SETFL, savedFlags_);
}

ptrdiff_t QtSerialLink::ReadDirect(std::span<uint8_t> buffer) {
  if (!direct_ || !directLoss_.empty()) return -1;
  const ssize_t n = ::read(directFd_, buffer.data(), buffer.size());
  if (n > 0) return n;
  const int err = errno;
  if (n < 0 && (err == EINTR || err == EAGAIN)) return 0;
  if (n == 0) {
    // Nothing within the 0.1 s, or end of file: a hung-up line tells.
    pollfd p{directFd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return 0;
  }
  directLoss_ = n < 0 && err != EIO ? std::strerror(err) : "the device hung up the line";
  return -1;
}

bool QtSerialLink::WriteDirect(std::span<const uint8_t> bytes) {
  // Without blocking, so that a device that takes nothing cannot hold the
  // program past its timeout: a full driver buffer means waiting for room,
  // a frame may go out in pieces.
  if (!directLoss_.empty()) return false;
  (void)::fcntl(directFd_, F_SETFL, savedFlags_ | O_NONBLOCK);
  const bool sent = WriteAll(bytes);
  (void)::fcntl(directFd_, F_SETFL, savedFlags_ & ~O_NONBLOCK);
  return sent;
}

ptrdiff_t QtSerialLink::WriteDirectSome(std::span<const uint8_t> bytes) {
  if (!direct_ || !directLoss_.empty()) return -1;
  (void)::fcntl(directFd_, F_SETFL, savedFlags_ | O_NONBLOCK);
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(directFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    err = n < 0 ? errno : EIO;
    if (err == EINTR) continue;
    break;
  }
  (void)::fcntl(directFd_, F_SETFL, savedFlags_ & ~O_NONBLOCK);
  if (done == bytes.size() || err == EAGAIN) return static_cast<ptrdiff_t>(done);
  directLoss_ = err != EIO ? std::strerror(err) : "the device hung up the line";
  return -1;
}

bool QtSerialLink::WriteAll(std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(directFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{directFd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, writeTimeoutMs_);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return false;  // the device takes nothing: left to the stall timeout
      if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
      directLoss_ = "the device hung up the line";
      return false;
    }
    directLoss_ = n < 0 && errno != EIO ? std::strerror(errno) : "the device hung up the line";
    return false;
  }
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
  // Closed from the event loop, not from inside QSerialPort's own signal;
  // by then the owner may have closed this port and opened another (in the
  // same pass), which is not the one that was lost: it is left alone, and
  // nothing is reported for a port the owner has closed itself.
  const uint64_t lostPort = generation_;
  QMetaObject::invokeMethod(
      this,
      [this, reason, lostPort] {
        if (lostPort != generation_) return;
        if (port_.isOpen()) port_.close();
        emit deviceLost(reason);
      },
      Qt::QueuedConnection);
}

}  // namespace kyt
