#include "platform/serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/posix/handed_close.h"
#include "platform/posix/port_holders.h"
#include "platform/posix/port_lock.h"
#include "platform/posix/raw_line.h"
#include "platform/posix/serial_driver.h"

namespace kyt::platform {
namespace {

constexpr const char* kNotSerialPort = "not a serial port";
constexpr const char* kOwnTerminal = "it is this program's own terminal, not a device";

// Whether the node `port` is where this program talks to its user: the
// device of its standard input, output or error (a terminal), or its
// controlling terminal by the name /dev/tty. Frames written there land on
// the user's screen, and the raw, exclusive line would be left to the
// shell, sudo and ssh.
bool IsOwnTerminalNode(const struct stat& port) {
  const auto same = [&port](const struct stat& other) {
    return (S_ISCHR(other.st_mode) && other.st_rdev == port.st_rdev) ||
           (other.st_dev == port.st_dev && other.st_ino == port.st_ino);
  };
  struct stat other {};
  if (::stat("/dev/tty", &other) == 0 && same(other)) return true;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::isatty(fd) && ::fstat(fd, &other) == 0 && same(other)) return true;
  }
  return false;
}

OpenFailure KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return OpenFailure::kNotFound;
    case EACCES:
    case EPERM:
      return OpenFailure::kPermission;
    case EBUSY:
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

// How long a blocking read waits for its first byte, in tenths of a second
// (VTIME): SerialPort::kReadWithin. The port's own descriptor never
// blocks; the reader, which does, returns bytes, or 0 once the time is over
// or the line hung up (SetRawLine).
constexpr unsigned char kReadWithinTenths = 1;
static_assert(SerialPort::kReadWithin == std::chrono::milliseconds(kReadWithinTenths * 100));

// How the line was found at open, for the close to leave it so: its
// settings, and whether another program had made it exclusive.
struct FoundLine {
  bool known = false;  // the settings could be read
  termios settings{};
  bool exclusive = false;
};

// Leaves the line as it was found, before the descriptor closes: the
// exclusive mode and the settings belong to the terminal, not to the
// descriptor, and stay after the close while another program keeps the
// line open (the far end of a pseudo-terminal, a null-modem partner), so
// that no other user could open it, and the next program would meet a raw
// line.
void LeaveAsFound(int fd, const FoundLine& found) {
  if (!found.exclusive) (void)::ioctl(fd, TIOCNXCL);
  if (found.known) (void)::tcsetattr(fd, TCSANOW, &found.settings);
}

// Whether closing `fd` would wait for the device. The close of a serial
// port waits until the driver has sent what it still holds, for as long as
// the driver's closing_wait (30 s on a USB serial port): a device that
// stopped reading, yet stays plugged in, would hold the program that long.
// What is unsent when the port is closed is of no use to anyone: the device
// answers each frame it takes, and the port is closed only once the device
// has answered the last one, or when the program gives up on it. So it is
// dropped before this is asked (which is all a pseudo-terminal needs). A
// driver that cannot drop it (cdc_acm before Linux 6.6) is told here not to
// wait where the user may (as root; it then stays so while the device is
// plugged in).
bool CloseWouldWait(int fd) {
  int unsent = 0;
  if (::ioctl(fd, TIOCOUTQ, &unsent) != 0 || unsent == 0) return false;
  return !StopClosingWait(fd);
}

// Every close of an open port: the line left as found, what the device
// never took dropped, then the descriptor closed at once, or, where that
// would wait for the device, handed to the program's PendingCloses, whose
// thread closes it while the program goes on and whose end waits for it no
// longer than it must (pending_closes.h).
void LetGo(int fd, const FoundLine& found) {
  (void)::tcflush(fd, TCOFLUSH);
  LeaveAsFound(fd, found);
  if (!CloseWouldWait(fd) || !HandClose(fd, ::close)) ::close(fd);
}

// A second open file description of the port at `path`, which blocks on
// reads (O_NONBLOCK belongs to the description, not to the terminal); -1
// when it cannot be had or is not the same device as `fd`. Opened before
// TIOCEXCL, which would refuse it.
int OpenReader(const std::string& path, int fd) {
  const int reader = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return -1;
  struct stat a {}, b {};
  const int flags = ::fcntl(reader, F_GETFL);
  if (::fstat(fd, &a) != 0 || ::fstat(reader, &b) != 0 || a.st_rdev != b.st_rdev || flags < 0 ||
      ::fcntl(reader, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(reader);
    return -1;
  }
  return reader;
}

}  // namespace

struct SerialPort::State {
  int fd = -1;
  int reader = -1;  // the same terminal, blocking: ReadWithin's
  FoundLine found;  // how the line was at open
  std::vector<uint8_t> waiting;
  std::size_t waitingFrom = 0;  // waiting[waitingFrom..] is still to go
  OpenFailure openFailure = OpenFailure::kNone;
  std::string openError;
  std::string lossReason;

  bool Fail(OpenFailure kind, std::string reason, std::string* error) {
    openFailure = kind;
    openError = std::move(reason);
    if (error) *error = openError;
    return false;
  }

  void Close() {
    // The reader first, at once: only the last close of a terminal waits
    // for what the driver holds, and LetGo sees to that one.
    if (reader >= 0) ::close(reader);
    reader = -1;
    if (fd >= 0) LetGo(fd, found);
    fd = -1;
    found = {};
    waiting.clear();
    waitingFrom = 0;
  }

  // The line went away: the port is closed, and lossReason says why.
  void Lose(int err) {
    lossReason = err == EIO ? "the device hung up the line" : std::strerror(err);
    Close();
  }

  // Writes as much of waiting as the driver takes; false when the line
  // failed.
  bool Drain() {
    while (waitingFrom < waiting.size()) {
      const ssize_t n = ::write(fd, waiting.data() + waitingFrom, waiting.size() - waitingFrom);
      if (n > 0) {
        waitingFrom += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      Lose(n < 0 ? errno : EIO);
      return false;
    }
    waiting.clear();
    waitingFrom = 0;
    return true;
  }
};

SerialPort::SerialPort() : s_(std::make_unique<State>()) {}

SerialPort::~SerialPort() { Close(); }

void SerialPort::Close() { s_->Close(); }

bool SerialPort::IsOpen() const { return s_->fd >= 0; }

Waitable SerialPort::waitable() const { return s_->fd; }

bool SerialPort::WantsWrite() const { return !s_->waiting.empty(); }

OpenFailure SerialPort::openFailure() const { return s_->openFailure; }

const std::string& SerialPort::openError() const { return s_->openError; }

const std::string& SerialPort::lossReason() const { return s_->lossReason; }

bool SerialPort::Open(const std::string& name, std::string* error) {
  Close();
  // A bare name means a node under /dev; a name with a '/' anywhere is a
  // path as it stands (./kyt0 is in the working folder, not under /dev).
  const std::string portName = name.empty() || name.find('/') != std::string::npos ? name : "/dev/" + name;
  s_->openFailure = OpenFailure::kNone;
  s_->openError.clear();
  s_->lossReason.clear();
  // A regular file, a FIFO or a folder is no serial port: said plainly, and
  // never opened (opening a FIFO would disturb whoever else uses it).
  struct stat info {};
  const bool exists = ::stat(portName.c_str(), &info) == 0;
  if (exists && !S_ISCHR(info.st_mode)) return s_->Fail(OpenFailure::kNotSerial, kNotSerialPort, error);
  if (exists && IsOwnTerminalNode(info)) return s_->Fail(OpenFailure::kNotSerial, kOwnTerminal, error);
  // Serial terminals take a port by a lock file and may open it without
  // TIOCEXCL or flock, so the open below would succeed beside them: a lock
  // file whose process lives means busy.
  if (const std::optional<PortLockHolder> holder =
          exists ? FindPortLock(portName, DefaultLockFolders()) : std::nullopt) {
    std::string reason = "held by process " + std::to_string(holder->pid);
    if (!holder->program.empty()) reason += " (" + holder->program + ")";
    return s_->Fail(OpenFailure::kBusy, reason + ", whose lock file is " + holder->lockFile, error);
  }
  const int fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // A busy port names who holds it (ModemManager, a terminal, ...).
    if (err == EBUSY) return s_->Fail(OpenFailure::kBusy, BusyReasonFor(portName), error);
    return s_->Fail(KindOf(err), std::strerror(err), error);
  }
  // A character device that is no terminal (/dev/null).
  if (!::isatty(fd)) {
    ::close(fd);
    return s_->Fail(OpenFailure::kNotSerial, kNotSerialPort, error);
  }
  // The controlling terminal, by /dev/tty or its own name (/dev/pts/3):
  // the terminal of this program's session.
  if (const pid_t session = ::tcgetsid(fd); session >= 0 && session == ::getsid(0)) {
    ::close(fd);
    return s_->Fail(OpenFailure::kNotSerial, kOwnTerminal, error);
  }
  // TIOCEXCL keeps other programs out (a port another program holds so
  // refuses the open above with EBUSY), but not root, and programs that
  // take a port with flock() leave no other mark: take the flock as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return s_->Fail(OpenFailure::kBusy, BusyReasonFor(portName), error);
    }
    return s_->Fail(OpenFailure::kOther, std::strerror(err), error);
  }
  // How the line is found, for the close to leave it so.
  FoundLine found;
  found.known = ::tcgetattr(fd, &found.settings) == 0;
#ifdef TIOCGEXCL
  int exclusive = 0;
  found.exclusive = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#endif
  if (!SetRawLine(fd, kReadWithinTenths)) {
    const int err = errno;
    LetGo(fd, found);
    return s_->Fail(OpenFailure::kOther, std::strerror(err), error);
  }
  s_->reader = OpenReader(portName, fd);
  (void)::ioctl(fd, TIOCEXCL);
  s_->found = found;
  // A pseudo-terminal has no modem lines; the device does not need DTR to
  // talk, so a refusal here is not an error.
  int dtr = TIOCM_DTR;
  (void)::ioctl(fd, TIOCMBIS, &dtr);
  s_->fd = fd;
  return true;
}

std::ptrdiff_t SerialPort::Read(std::span<uint8_t> buffer) {
  if (s_->fd < 0) return s_->lossReason.empty() ? 0 : -1;
  for (;;) {
    const ssize_t n = ::read(s_->fd, buffer.data(), buffer.size());
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    s_->Lose(n < 0 ? errno : EIO);
    return -1;
  }
}

bool SerialPort::CanWaitToRead() const { return s_->reader >= 0; }

SerialPort::WaitedRead SerialPort::ReadWithin(std::span<uint8_t> buffer) {
  if (s_->reader < 0) return {Read(buffer), false};
  const ssize_t n = ::read(s_->reader, buffer.data(), buffer.size());
  if (n > 0) return {n, false};
  if (n < 0 && errno == EINTR) return {0, true};
  // 0 is the time over or a hung-up line; an error, a failed line. The
  // port's own descriptor tells them apart at no cost to the bytes: bytes
  // that came just now, none (EAGAIN), or the loss.
  return {Read(buffer), false};
}

SerialPort::WriteResult SerialPort::Write(std::span<const uint8_t> frame) {
  if (s_->fd < 0) return WriteResult::kRefused;
  if (!s_->waiting.empty()) {
    // Behind the bytes still waiting, in order.
    if (s_->waiting.size() - s_->waitingFrom + frame.size() > kMaxWaiting) return WriteResult::kRefused;
    s_->waiting.insert(s_->waiting.end(), frame.begin(), frame.end());
    return s_->Drain() ? WriteResult::kSent : WriteResult::kLost;
  }
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(s_->fd, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    s_->Lose(n < 0 ? errno : EIO);
    return WriteResult::kLost;
  }
  if (done < frame.size()) {
    s_->waiting.assign(frame.begin() + static_cast<std::ptrdiff_t>(done), frame.end());
    s_->waitingFrom = 0;
  }
  return WriteResult::kSent;
}

bool SerialPort::Flush() {
  if (s_->fd < 0) return s_->lossReason.empty();
  return s_->Drain();
}

}  // namespace kyt::platform
