#include "devsim/pty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kyt::devsim {

std::string SysError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

namespace {

// Raw bytes at 115200 baud, 8N1, no flow control of either kind, a read
// waiting for no byte (the descriptor never blocks anyway).
bool SetRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0) return false;
  return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

bool Pty::OpenDevice(const std::string& path, std::string* error) {
  device_ = true;
  path_ = path;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
    return Fail(path + " is not a serial port", error);
  }
  master_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) return Fail(SysError("cannot open " + path), error);
  if (!isatty(master_)) return Fail(path + " is not a serial port", error);
  // One device per line: a second kyt-devsim, or a host opening the
  // device's side by mistake, finds it busy (and kytflash names us).
  if (flock(master_, LOCK_EX | LOCK_NB) != 0) {
    return Fail(errno == EWOULDBLOCK ? path + " is busy: another program holds it"
                                     : SysError("cannot lock " + path),
                error);
  }
  if (!SetRaw(master_)) return Fail(SysError("cannot set up " + path), error);
  // Whatever an earlier user of the line left in it is no part of this run.
  tcflush(master_, TCIOFLUSH);
  return true;
}

bool Pty::Open(std::string* error) {
  device_ = false;
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return Fail(SysError("posix_openpt"), error);
  if (grantpt(master_) != 0) return Fail(SysError("grantpt"), error);
  if (unlockpt(master_) != 0) return Fail(SysError("unlockpt"), error);
  char name[256];
  if (ptsname_r(master_, name, sizeof name) != 0) return Fail(SysError("ptsname"), error);
  path_ = name;
  // Holding the slave open ourselves keeps the master from reading EIO
  // while no host has the port open, and across a host closing it.
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return Fail(SysError("open " + path_), error);
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) return Fail(SysError("tcgetattr"), error);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) return Fail(SysError("tcsetattr"), error);
  const int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
    return Fail(SysError("fcntl"), error);
  return true;
}

void Pty::Close() {
  // A host that stopped reading would hold the close of a serial device
  // until its driver gives up (seconds): what it did not take is dropped.
  if (device_ && master_ >= 0) tcflush(master_, TCOFLUSH);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
}

int Pty::Unread() const {
  int n = 0;
  if (device_) return master_ >= 0 && ioctl(master_, TIOCOUTQ, &n) == 0 ? n : 0;
  if (slave_ < 0 || ioctl(slave_, TIOCINQ, &n) != 0) return 0;
  return n;
}

bool Pty::Fail(const std::string& message, std::string* error) {
  *error = message;
  Close();
  return false;
}

bool MakeLink(const std::string& link, const std::string& target, std::string* error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *error = link + " exists and is not a symbolic link";
    return false;
  }
  const std::string tmp = link + ".kyt-devsim." + std::to_string(getpid());
  unlink(tmp.c_str());
  if (symlink(target.c_str(), tmp.c_str()) != 0) {
    *error = SysError("cannot create link " + link);
    return false;
  }
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    *error = SysError("cannot create link " + link);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  if (link.empty()) return;
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(link.c_str());
}

}  // namespace kyt::devsim
