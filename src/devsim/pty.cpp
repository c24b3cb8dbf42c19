#include "devsim/pty.h"

#include <fcntl.h>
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

bool Pty::Open(std::string* error) {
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
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
}

int Pty::Unread() const {
  int n = 0;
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
