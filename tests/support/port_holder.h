// A stand-in for another program that holds a serial port: a child process
// under a name of the test's choosing (ModemManager, minicom) that opens the
// port exclusively (TIOCEXCL and flock, as a terminal program or ModemManager
// would) and keeps it until the test ends it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kyt::test {

class PortHolderProcess {
 public:
  // Returns once the child holds `path` (ok()), or failed to (!ok()).
  PortHolderProcess(const std::string& path, const std::string& name) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: the test may run threads.
      ::close(ready[0]);
      ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      const char yes = 'y';
      if (::write(ready[1], &yes, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    pollfd p{ready[0], POLLIN, 0};
    ok_ = pid_ > 0 && ::poll(&p, 1, 10'000) == 1 && ::read(ready[0], &got, 1) == 1 && got == 'y';
    ::close(ready[0]);
  }
  ~PortHolderProcess() { End(); }
  PortHolderProcess(const PortHolderProcess&) = delete;
  PortHolderProcess& operator=(const PortHolderProcess&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Ends the child; the port is free once this returns.
  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace kyt::test
