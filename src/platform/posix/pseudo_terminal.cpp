/*
 * Plays the device's end of a serial line, either on an existing terminal node or on the master of
 * a new pseudo-terminal whose other end it also holds open. Both kinds of open first close what
 * was open and go through Fail on error, so a failed one leaves no descriptor behind. Read and
 * Write do not block: 0 means nothing moved now, -1 that the line failed. PointLink and
 * RemoveLinkTo maintain a symbolic link to a path.
 */
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/raw_line.h"

namespace kyt::platform {
namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool HasPseudoTerminals() { return true; }

bool DeviceLine::OpenDevice(const std::string& path, std::string* error) {
  Close();
  device_ = true;
  path_ = path;
  struct stat st {};
  // A missing node passes this test and is reported by the open below, with the system's own
  // reason.
  if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
    return Fail(path + " is not a serial port", error);
  }
  device_end_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (device_end_ < 0) return Fail(SystemError("cannot open " + path), error);
  if (!::isatty(device_end_)) return Fail(path + " is not a serial port", error);
  if (::flock(device_end_, LOCK_EX | LOCK_NB) != 0) {
    return Fail(errno == EWOULDBLOCK ? path + " is busy: another program holds it"
                                     : SystemError("cannot lock " + path),
                error);
  }
  if (!SetRawLine(device_end_)) return Fail(SystemError("cannot set up " + path), error);
  (void)::tcflush(device_end_, TCIOFLUSH);
  return true;
}

bool DeviceLine::OpenPseudoTerminal(std::string* error) {
  Close();
  device_ = false;
  device_end_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device_end_ < 0) return Fail(SystemError("posix_openpt"), error);
  if (::grantpt(device_end_) != 0) return Fail(SystemError("grantpt"), error);
  if (::unlockpt(device_end_) != 0) return Fail(SystemError("unlockpt"), error);
  char name[256];
  if (::ptsname_r(device_end_, name, sizeof name) != 0) return Fail(SystemError("ptsname"), error);
  path_ = name;
  // Held open so that the master keeps a partner: on Linux, reading the master fails with EIO once
  // the last open slave has been closed.
  host_end_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (host_end_ < 0) return Fail(SystemError("open " + path_), error);
  if (!SetRawLine(host_end_)) return Fail(SystemError("cannot set up " + path_), error);
  const int flags = ::fcntl(device_end_, F_GETFL);
  if (flags < 0 || ::fcntl(device_end_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return Fail(SystemError("fcntl"), error);
  }
  return true;
}

void DeviceLine::Close() {
  // Unsent output is dropped first, as closing a serial port may wait for it to drain.
  if (device_ && device_end_ >= 0) (void)::tcflush(device_end_, TCOFLUSH);
  if (device_end_ >= 0) ::close(device_end_);
  if (host_end_ >= 0) ::close(host_end_);
  device_end_ = host_end_ = -1;
}

std::ptrdiff_t DeviceLine::Read(std::span<uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(device_end_, buffer.data(), buffer.size());
    if (n >= 0 || errno == EAGAIN) return n > 0 ? n : 0;
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t DeviceLine::Write(std::span<const uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(device_end_, bytes.data(), bytes.size());
    if (n >= 0) return n;
    if (errno == EAGAIN) return 0;
    if (errno != EINTR) return -1;
  }
}

int DeviceLine::Unread() const {
  int n = 0;
  // On a real port this counts bytes the driver has yet to send; on a pseudo-terminal, those
  // waiting at the host end for a program to read.
  if (device_) return device_end_ >= 0 && ::ioctl(device_end_, TIOCOUTQ, &n) == 0 ? n : 0;
  if (host_end_ < 0 || ::ioctl(host_end_, TIOCINQ, &n) != 0) return 0;
  return n;
}

bool DeviceLine::Fail(const std::string& message, std::string* error) {
  *error = message;
  // `message` is already built by now, so Close may change errno freely.
  Close();
  return false;
}

bool PointLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  // The link is made under a name of this process's own and renamed over the old one, so `link`
  // does not vanish in between.
  const std::string tmp = link + ".kyt-devsim." + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0) {
    *error = SystemError("cannot create link " + link);
    return false;
  }
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    *error = SystemError("cannot create link " + link);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

void RemoveLinkTo(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[4096];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  // A link that has since been pointed elsewhere is left alone.
  if (target == buf) ::unlink(link.c_str());
}

}  // namespace kyt::platform
